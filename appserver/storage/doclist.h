#pragma once
// The document list of a period, read row by row for a writer of packets: each
// row's values as the database hands them out, texts as UTF-8 views, with no
// copy kept of the rows read.

#include "platform/data/currency.h"

#include <QByteArrayView>
#include <QDate>
#include <functional>

namespace tavrel {

class TStorage;

// The statement that reads the list: the document, its clients' names and its
// stored total (null when none is stored); bound to the first and last day.
// A database may read it a way of its own (TBackend::ReadDocList).
extern const char kDocListStatement[];

struct TDocListRow {
  int DocId = 0;
  QByteArrayView DocNum;  // UTF-8, valid during the call only, as are the names
  QDate DocDate;
  QByteArrayView FromName, ToName;
  Currency Sum;
};

// Calls "visit" once per document dated from "first" to "last", both days
// included: in the order the statement gives them, and after them those that
// have no stored total, with theirs computed from their lines. A first day
// after the last gives none. EOverflow when such a total leaves the currency
// range; whatever "visit" raises stops the reading.
void ReadDocList(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocListRow&)>& visit);

}  // namespace tavrel
