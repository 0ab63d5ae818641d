/*
 * Adds up what documents come to: ForEachDocument for every document of a period, with its header
 * and client names, DocumentTotal for a single one. Both read the raw counts and prices through
 * the storage and multiply and add them as Currency in code, not in SQL, so the two follow the
 * same arithmetic.
 */
#include "doctotals.h"

#include "storage.h"


void ForEachDocument(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocTotal&)>& visit) {
  // An inverted period holds no documents, so no query is run.
  if (first > last) return;
  // One row per line (or one for a document without lines), a document's rows
  // together; the amounts are added here, each rounded as the client rounds.
  QSqlQuery& q = storage.Run(QStringLiteral("SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID, f.NAME, t.NAME,"
                                            " l.COUNT_NUM, l.PRICE"
                                            " FROM documents d"
                                            " JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
                                            " JOIN clients t ON t.CLIENT_ID = d.TO_ID"
                                            " LEFT JOIN lines l ON l.DOC_ID = d.DOC_ID"
                                            " WHERE d.DOC_DATE BETWEEN ? AND ?"
                                            " ORDER BY d.DOC_ID"),
                             {storage.DateParam(first), storage.DateParam(last)});
  TDocTotal doc;
  bool open = false;
  while (q.next()) {
    const int docId = q.value(0).toInt();
    if (!open || docId != doc.DocId) {
      // A new DOC_ID closes the document before it: lines of 2 x 10.00 and 1 x 5.50 for document 7
      // are visited as 25.50 when the first row of document 8 comes.
      if (open) visit(doc);
      open = true;
      doc.DocId = docId;
      doc.DocNum = q.value(1).toString();
      doc.DocDate = TStorage::DateValue(q.value(2));
      doc.FromId = q.value(3).toInt();
      doc.ToId = q.value(4).toInt();
      doc.FromName = q.value(5).toString();
      doc.ToName = q.value(6).toString();
      doc.Sum = Currency();
    }
    const QVariant count = q.value(7);
    // A document without lines has one row with nulls from the LEFT JOIN and keeps the sum zero.
    if (!count.isNull()) doc.Sum += Currency::FromRaw(count.toLongLong()) * Currency::FromRaw(q.value(8).toLongLong());
  }
  q.finish();
  // No later row closes the last document; with no rows at all nothing is visited.
  if (open) visit(doc);
}

Currency DocumentTotal(TStorage& storage, int docId) {
  QSqlQuery& q = storage.Run(QStringLiteral("SELECT COUNT_NUM, PRICE FROM lines WHERE DOC_ID = ?"), {docId});
  Currency total;
  while (q.next()) total += Currency::FromRaw(q.value(0).toLongLong()) * Currency::FromRaw(q.value(1).toLongLong());
  q.finish();
  return total;
}
