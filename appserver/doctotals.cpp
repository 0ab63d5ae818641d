#include "doctotals.h"

#include "storage.h"

#include <QHash>

void ForEachDocument(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocTotal&)>& visit) {
  if (first > last) return;
  const QVariant from = storage.DateParam(first), to = storage.DateParam(last);
  storage.BeginRead();
  try {
    QHash<int, Currency> sums;
    {
      QSqlQuery& q = storage.Run(QStringLiteral("SELECT l.DOC_ID, l.COUNT_NUM, l.PRICE FROM lines l"
                                                " JOIN documents d ON d.DOC_ID = l.DOC_ID"
                                                " WHERE d.DOC_DATE BETWEEN ? AND ?"),
                                 {from, to});
      while (q.next())
        sums[q.value(0).toInt()] += Currency::FromRaw(q.value(1).toLongLong()) * Currency::FromRaw(q.value(2).toLongLong());
      q.finish();
    }
    QSqlQuery& q = storage.Run(QStringLiteral("SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID, f.NAME, t.NAME"
                                              " FROM documents d"
                                              " JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
                                              " JOIN clients t ON t.CLIENT_ID = d.TO_ID"
                                              " WHERE d.DOC_DATE BETWEEN ? AND ?"),
                               {from, to});
    TDocTotal doc;
    while (q.next()) {
      doc.DocId = q.value(0).toInt();
      doc.DocNum = q.value(1).toString();
      doc.DocDate = TStorage::DateValue(q.value(2));
      doc.FromId = q.value(3).toInt();
      doc.ToId = q.value(4).toInt();
      doc.FromName = q.value(5).toString();
      doc.ToName = q.value(6).toString();
      doc.Sum = sums.value(doc.DocId);
      visit(doc);
    }
    q.finish();
    storage.Commit();
  } catch (...) {
    storage.Rollback();
    throw;
  }
}

Currency DocumentTotal(TStorage& storage, int docId) {
  QSqlQuery& q = storage.Run(QStringLiteral("SELECT COUNT_NUM, PRICE FROM lines WHERE DOC_ID = ?"), {docId});
  Currency total;
  while (q.next()) total += Currency::FromRaw(q.value(0).toLongLong()) * Currency::FromRaw(q.value(1).toLongLong());
  q.finish();
  return total;
}
