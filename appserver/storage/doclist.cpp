#include "appserver/storage/doclist.h"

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

// A document without a stored total, kept until the list is read: its total
// takes statements of its own, which the open cursor would not allow.
struct TUnsummed {
  int DocId = 0;
  QByteArray DocNum, FromName, ToName;
  QDate DocDate;
};

QByteArray Copy(QByteArrayView text) { return text.isNull() ? QByteArray() : QByteArray(text.data(), text.size()); }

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
  std::vector<TUnsummed> unsummed;
  {
    TCursor& c =
        storage.Select(QString::fromLatin1(kDocListStatement), {storage.DateParam(first), storage.DateParam(last)});
    const TCursorScope finish(c);
    TDocListRow row;
    std::string numRoom, fromRoom;
    while (c.Next()) {
      row.DocId = int(c.Integer(0));
      row.DocDate = c.Date(2);
      if (c.IsNull(5)) {
        unsummed.push_back({row.DocId, Copy(c.Utf8(1)), Copy(c.Utf8(3)), Copy(c.Utf8(4)), row.DocDate});
        continue;
      }
      row.Sum = Currency::FromRaw(c.Integer(5));
      row.DocNum = Keep(c.Utf8(1), numRoom);
      row.FromName = Keep(c.Utf8(3), fromRoom);
      row.ToName = c.Utf8(4);
      visit(row);
    }
  }
  for (const TUnsummed& doc : unsummed) {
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
