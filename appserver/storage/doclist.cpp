#include "appserver/storage/doclist.h"

#include "appserver/storage/backend_p.h"
#include "appserver/storage/doclist_p.h"
#include "appserver/storage/doctotals.h"
#include "appserver/storage/storage.h"

#include <QByteArray>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrel {

const char kDocListStatement[] =
    "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID, s.TOTAL"
    " FROM documents d"
    " LEFT JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
    " WHERE d.DOC_DATE BETWEEN ? AND ?";

const char kClientNamesStatement[] = "SELECT CLIENT_ID, NAME FROM clients";

namespace {

// The directory's names by identifier, as UTF-8, all in one buffer: no
// allocation per client.
class TClientNames {
 public:
  explicit TClientNames(TStorage& storage) : FStorage(storage) {
    TCursor& c = storage.Select(QString::fromLatin1(kClientNamesStatement));
    const TCursorScope finish(c);
    while (c.Next()) {
      const int id = int(c.Integer(0));
      Add(id, c.Utf8(1));
    }
  }

  // False when the client is not in the directory as it was read.
  bool Find(int id, QByteArrayView& name) const {
    const auto it = FSpans.find(id);
    if (it == FSpans.end()) return false;
    name = QByteArrayView(FText.data() + it->second.first, qsizetype(it->second.second));
    return true;
  }

  // The same, also for a client stored after the directory was read (the
  // list's statement sees a later state than the names'); no cursor may be
  // open.
  bool Look(int id, QByteArrayView& name) {
    if (Find(id, name)) return true;
    const QVariant stored = FStorage.Scalar(QStringLiteral("SELECT NAME FROM clients WHERE CLIENT_ID = ?"), {id});
    if (!stored.isValid()) return false;
    Add(id, stored.toString().toUtf8());
    return Find(id, name);
  }

 private:
  void Add(int id, QByteArrayView name) {
    FSpans.emplace(id, std::pair<size_t, size_t>(FText.size(), size_t(name.size())));
    FText.append(name.data(), size_t(name.size()));
  }

  TStorage& FStorage;
  std::string FText;
  std::unordered_map<int, std::pair<size_t, size_t>> FSpans;  // offset and length in FText
};

// A document read with a total whose clients were not among the names read.
struct TUnnamedDoc {
  TUnsummedDoc Doc;
  Currency Sum;
};

}  // namespace

void ReadDocList(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocListRow&)>& visit) {
  if (first > last) return;
  TClientNames names(storage);
  std::vector<TUnsummedDoc> unsummed;
  std::vector<TUnnamedDoc> unnamed;
  TDocListRow row;
  const TDocListVisit named = [&](const TDocListRecord& r) {
    if (!names.Find(r.FromId, row.FromName) || !names.Find(r.ToId, row.ToName)) {
      unnamed.push_back({{r.DocId, CopyText(r.DocNum), r.DocDate, r.FromId, r.ToId}, r.Sum});
      return;
    }
    row.DocId = r.DocId;
    row.DocNum = r.DocNum;
    row.DocDate = r.DocDate;
    row.Sum = r.Sum;
    visit(row);
  };
  if (!storage.Backend().ReadDocList(first, last, named, unsummed)) {
    const TStorage::TBulkRead bulk(storage);
    TCursor& c =
        storage.Select(QString::fromLatin1(kDocListStatement), {storage.DateParam(first), storage.DateParam(last)});
    const TCursorScope finish(c);
    TDocListRecord r;
    while (c.Next()) {
      r.DocId = int(c.Integer(0));
      r.DocDate = c.Date(2);
      r.FromId = int(c.Integer(3));
      r.ToId = int(c.Integer(4));
      if (c.IsNull(5)) {
        unsummed.push_back({r.DocId, CopyText(c.Utf8(1)), r.DocDate, r.FromId, r.ToId});
        continue;
      }
      r.Sum = Currency::FromRaw(c.Integer(5));
      r.DocNum = c.Utf8(1);  // read last: valid until the cursor's next call
      named(r);
    }
  }
  // The documents whose names or totals take statements of their own; one
  // whose client is gone is left out, as a join of the directory leaves it.
  const auto visitLater = [&](const TUnsummedDoc& doc, const Currency* sum) {
    // Both looked up before either is used: a lookup may move the names.
    QByteArrayView from, to;
    if (!names.Look(doc.FromId, from) || !names.Look(doc.ToId, to) || !names.Find(doc.FromId, from)) return;
    row.DocId = doc.DocId;
    row.DocNum = doc.DocNum;
    row.DocDate = doc.DocDate;
    row.FromName = from;
    row.ToName = to;
    row.Sum = sum ? *sum : DocumentTotal(storage, doc.DocId);
    visit(row);
  };
  for (const TUnnamedDoc& doc : unnamed) visitLater(doc.Doc, &doc.Sum);
  for (const TUnsummedDoc& doc : unsummed) visitLater(doc, nullptr);
}

}  // namespace tavrel
