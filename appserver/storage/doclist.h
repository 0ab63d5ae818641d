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

// The statement that reads the list: the document, its clients' identifiers
// and its stored total (null when none is stored); bound to the first and last
// day. A database may read it a way of its own (TBackend::ReadDocList), as
// long as its cost follows the period and not the table.
extern const char kDocListStatement[];
// The clients' names, read once per list, before the list's statement, and
// attached to its rows in the server: the directory is small, and joining it
// per row cost more than reading the documents.
extern const char kClientNamesStatement[];

struct TDocListRow {
  int DocId = 0;
  QByteArrayView DocNum;  // UTF-8, valid during the call only, as are the names
  QDate DocDate;
  QByteArrayView FromName, ToName;
  Currency Sum;
};

// Calls "visit" once per document dated from "first" to "last", both days
// included, whose two clients exist: in the order the statement gives them,
// and after them those whose client came after the names were read, then
// those that have no stored total, with theirs computed from their lines. A
// name is the client's as the names were read, or as it is after the
// statement for a client that came later. A first day after the last gives
// none. EOverflow when such a total leaves the currency range; whatever
// "visit" raises stops the reading.
void ReadDocList(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocListRow&)>& visit);

}  // namespace tavrel
