#include "appserver/storage/doctotals.h"

#include "appserver/storage/storage.h"
#include "platform/data/errors.h"

#include <unordered_map>
#include <vector>

namespace tavrel {

namespace {

// A client's name, read once per list: a list names few clients many times,
// and every row then shares one text.
class TNames {
 public:
  const QString& Name(TCursor& c, int idColumn, int nameColumn) {
    const int id = int(c.Integer(idColumn));
    auto it = FNames.find(id);
    if (it == FNames.end()) it = FNames.emplace(id, c.Text(nameColumn)).first;
    return it->second;
  }

 private:
  std::unordered_map<int, QString> FNames;
};

}  // namespace

Currency LineAmount(Currency count, Currency price) { return count * price; }

Currency LinesTotal(TStorage& storage, int docId) {
  TCursor& c = storage.Select(QStringLiteral("SELECT COUNT_NUM, PRICE FROM lines WHERE DOC_ID = ?"), {docId});
  const TCursorScope finish(c);
  Currency total;
  while (c.Next()) total += LineAmount(Currency::FromRaw(c.Integer(0)), Currency::FromRaw(c.Integer(1)));
  return total;
}

void ForEachDocument(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocTotal&)>& visit) {
  if (first > last) return;
  std::vector<TDocTotal> unsummed;  // no stored total: computed once the list is read
  {
    TCursor& c =
        storage.Select(QStringLiteral("SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID, f.NAME, t.NAME,"
                                      " s.TOTAL"
                                      " FROM documents d"
                                      " JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
                                      " JOIN clients t ON t.CLIENT_ID = d.TO_ID"
                                      " LEFT JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
                                      " WHERE d.DOC_DATE BETWEEN ? AND ?"),
                       {storage.DateParam(first), storage.DateParam(last)});
    const TCursorScope finish(c);
    TNames names;
    TDocTotal doc;
    while (c.Next()) {
      doc.DocId = int(c.Integer(0));
      doc.DocNum = c.Text(1);
      doc.DocDate = c.Date(2);
      doc.FromId = int(c.Integer(3));
      doc.ToId = int(c.Integer(4));
      doc.FromName = names.Name(c, 3, 5);
      doc.ToName = names.Name(c, 4, 6);
      if (c.IsNull(7)) {
        unsummed.push_back(doc);
        continue;
      }
      doc.Sum = Currency::FromRaw(c.Integer(7));
      visit(doc);
    }
  }
  for (TDocTotal& doc : unsummed) {
    doc.Sum = LinesTotal(storage, doc.DocId);
    visit(doc);
  }
}

Currency DocumentTotal(TStorage& storage, int docId) {
  const QVariant stored = storage.Scalar(QStringLiteral("SELECT TOTAL FROM doc_totals WHERE DOC_ID = ?"), {docId});
  return stored.isValid() ? Currency::FromRaw(stored.toLongLong()) : LinesTotal(storage, docId);
}

void DropDocumentTotal(TStorage& storage, int docId) {
  storage.Run(QStringLiteral("DELETE FROM doc_totals WHERE DOC_ID = ?"), {docId});
}

int RestoreTotals(TStorage& storage) {
  std::vector<int> missing;
  {
    TCursor& c =
        storage.Select(QStringLiteral("SELECT DISTINCT l.DOC_ID FROM lines l"
                                      " WHERE NOT EXISTS (SELECT 1 FROM doc_totals s WHERE s.DOC_ID = l.DOC_ID)"));
    const TCursorScope finish(c);
    while (c.Next()) missing.push_back(int(c.Integer(0)));
  }
  if (missing.empty()) return 0;
  TWriteTransaction tx(storage);
  int stored = 0;
  for (const int docId : missing) {
    try {
      const Currency total = LinesTotal(storage, docId);
      storage.Run(QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (?, ?)"), {docId, qint64(total.Raw())});
      ++stored;
    } catch (const EOverflow&) {
      // Left to be computed, and refused, when asked for.
    }
  }
  tx.Commit();
  return stored;
}

}  // namespace tavrel
