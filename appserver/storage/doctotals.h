#pragma once
// The documents of a period with the totals of their lines, for the document
// list and the in/out report. A line's amount is rounded exactly as the client
// rounds it (Currency multiplication), then the amounts are added.

#include "platform/data/currency.h"

#include <QDate>
#include <QString>
#include <functional>

namespace tavrel {

class TStorage;

struct TDocTotal {
  int DocId = 0;
  QString DocNum;
  QDate DocDate;
  int FromId = 0, ToId = 0;
  QString FromName, ToName;
  Currency Sum;
};

// Calls "visit" once per document dated from "first" to "last", both days
// included, in no particular order. A first day after the last gives none.
void ForEachDocument(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocTotal&)>& visit);

// The total of one document's stored lines.
Currency DocumentTotal(TStorage& storage, int docId);

}  // namespace tavrel
