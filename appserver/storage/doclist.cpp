#include "appserver/storage/doclist.h"

#include "appserver/storage/backend_p.h"
#include "appserver/storage/doclist_p.h"
#include "appserver/storage/doctotals.h"
#include "appserver/storage/storage.h"

#include <QByteArray>
#include <string>
#include <vector>

namespace tavrel {

const char kDocListStatement[] =
    "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, f.NAME, t.NAME, s.TOTAL"
    " FROM documents d"
    " JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
    " JOIN clients t ON t.CLIENT_ID = d.TO_ID"
    " LEFT JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
    " WHERE d.DOC_DATE BETWEEN ? AND ?";

namespace {

// A text kept past the cursor's next call (a driver may hand out each text in
// the same buffer), in room of its own that is reused from row to row.
QByteArrayView Keep(QByteArrayView text, std::string& room) {
  if (text.isNull()) return {};
  room.assign(text.data(), size_t(text.size()));
  return QByteArrayView(room.data(), text.size());
}

}  // namespace

void ReadDocList(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocListRow&)>& visit) {
  if (first > last) return;
  std::vector<TUnsummedDoc> unsummed;
  if (!storage.Backend().ReadDocList(first, last, visit, unsummed)) {
    const TStorage::TBulkRead bulk(storage);
    TCursor& c =
        storage.Select(QString::fromLatin1(kDocListStatement), {storage.DateParam(first), storage.DateParam(last)});
    const TCursorScope finish(c);
    TDocListRow row;
    std::string numRoom, fromRoom;
    while (c.Next()) {
      row.DocId = int(c.Integer(0));
      row.DocDate = c.Date(2);
      if (c.IsNull(5)) {
        unsummed.push_back({row.DocId, CopyText(c.Utf8(1)), CopyText(c.Utf8(3)), CopyText(c.Utf8(4)), row.DocDate});
        continue;
      }
      row.Sum = Currency::FromRaw(c.Integer(5));
      row.DocNum = Keep(c.Utf8(1), numRoom);
      row.FromName = Keep(c.Utf8(3), fromRoom);
      row.ToName = c.Utf8(4);
      visit(row);
    }
  }
  for (const TUnsummedDoc& doc : unsummed) {
    TDocListRow row;
    row.DocId = doc.DocId;
    row.DocNum = doc.DocNum;
    row.DocDate = doc.DocDate;
    row.FromName = doc.FromName;
    row.ToName = doc.ToName;
    row.Sum = DocumentTotal(storage, doc.DocId);
    visit(row);
  }
}

}  // namespace tavrel
