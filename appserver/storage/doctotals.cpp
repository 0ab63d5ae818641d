#include "appserver/storage/doctotals.h"

#include "appserver/storage/storage.h"

#include <unordered_map>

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

void ForEachDocument(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocTotal&)>& visit) {
  if (first > last) return;
  // One row per line (or one for a document without lines), a document's rows
  // together; the amounts are added here, each rounded as the client rounds.
  TCursor& c =
      storage.Select(QStringLiteral("SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID, f.NAME, t.NAME,"
                                    " l.COUNT_NUM, l.PRICE"
                                    " FROM documents d"
                                    " JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
                                    " JOIN clients t ON t.CLIENT_ID = d.TO_ID"
                                    " LEFT JOIN lines l ON l.DOC_ID = d.DOC_ID"
                                    " WHERE d.DOC_DATE BETWEEN ? AND ?"
                                    " ORDER BY d.DOC_ID"),
                     {storage.DateParam(first), storage.DateParam(last)});
  struct TDone {
    TCursor& C;
    ~TDone() { C.Finish(); }  // a visitor that throws leaves no statement open
  } done{c};
  TNames names;
  TDocTotal doc;
  bool open = false;
  while (c.Next()) {
    const int docId = int(c.Integer(0));
    if (!open || docId != doc.DocId) {
      if (open) visit(doc);
      open = true;
      doc.DocId = docId;
      doc.DocNum = c.Text(1);
      doc.DocDate = c.Date(2);
      doc.FromId = int(c.Integer(3));
      doc.ToId = int(c.Integer(4));
      doc.FromName = names.Name(c, 3, 5);
      doc.ToName = names.Name(c, 4, 6);
      doc.Sum = Currency();
    }
    if (!c.IsNull(7)) doc.Sum += Currency::FromRaw(c.Integer(7)) * Currency::FromRaw(c.Integer(8));
  }
  if (open) visit(doc);
}

Currency DocumentTotal(TStorage& storage, int docId) {
  TCursor& c = storage.Select(QStringLiteral("SELECT COUNT_NUM, PRICE FROM lines WHERE DOC_ID = ?"), {docId});
  Currency total;
  while (c.Next()) total += Currency::FromRaw(c.Integer(0)) * Currency::FromRaw(c.Integer(1));
  return total;
}

}  // namespace tavrel
