#include "appserver/modules/rdmcommon.h"

#include "appserver/modules/declaredmodule.h"
#include "appserver/modules/partencoder.h"
#include "appserver/storage/applyrunner.h"
#include "appserver/storage/doclist.h"
#include "appserver/storage/doctotals.h"
#include "appserver/storage/storage.h"
#include "platform/net/remotemodules.h"

namespace tavrel {

namespace {

const RemoteModules::TProviderDecl& kDocList = RemoteModules::rdmCommon::dspDocList;
const RemoteModules::TProviderDecl& kClient = RemoteModules::rdmCommon::dspClient;

// The document list's rows are written value by value below, in this order.
constexpr const char* kDocListRowOrder[] = {"DOC_ID", "DOC_NUM", "DOC_DATE", "FROM_NAME", "TO_NAME", "DOC_SUM"};
static_assert(RemoteModules::ColumnsAre(RemoteModules::rdmCommon::kDocListColumns, kDocListRowOrder),
              "the document list's row writer and its declared columns disagree");

constexpr auto kClientColumns = StorageColumns(RemoteModules::rdmCommon::kClientColumns);
constexpr int kClientColumnCount = int(kClientColumns.size());
constexpr const TColumn& Column(const char* name) {
  return kClientColumns[size_t(RemoteModules::ColumnIndex(kClient.Columns, name))];
}
// The directory's rows are written by type: the identifier, then texts.
static_assert(
    [] {
      for (const TColumn& c : kClientColumns)
        if (c.Type != TFieldType::Integer && c.Type != TFieldType::String) return false;
      return true;
    }(),
    "the directory's row writer takes integers and texts only");

// The directory's statements that read whole rows, in its columns' order.
const QString& ClientRowSelect() {
  static const QString statement = SelectColumns(kClient.Columns, "FROM clients WHERE CLIENT_ID = ?");
  return statement;
}
const QString& ClientListSelect() {
  static const QString statement = SelectColumns(kClient.Columns, "FROM clients ORDER BY NAME");
  return statement;
}

constexpr TMemberHandler<TRdmCommon> kHandlers[] = {
    {"NewClientID", [](TRdmCommon& m, const std::vector<Variant>&) { return Variant(int32_t(m.NewClientID())); }},
    {"ClientName",
     [](TRdmCommon& m, const std::vector<Variant>& args) { return Variant(m.ClientName(args[0].AsInteger())); }},
};
static_assert(!CheckHandlers(RemoteModules::kRdmCommonModule, kHandlers),
              "rdmCommon: a declared member without its one handler, or a handler of no declared member");

constexpr auto kDocListColumns = StorageColumns(RemoteModules::rdmCommon::kDocListColumns);

// Deleting documents from the list, with their lines.
class TDocListHandler : public IChangeHandler {
 public:
  explicit TDocListHandler(TStorage& storage) : FStorage(storage) {}
  // The document is found, and locked, before anything of it is deleted.
  bool RefusesBeforeWriting() const override { return true; }
  void ApplyChange(const TChangeView& change, std::map<QString, Variant>&) override {
    if (change.Kind() != TUpdateKind::Delete)
      throw ERefusal(QStringLiteral("Список документов изменять нельзя: документ можно только удалить"));
    const int docId = change.Old("DOC_ID").AsInteger();
    Locate(change, docId);
    FStorage.Run(QStringLiteral("DELETE FROM lines WHERE DOC_ID = ?"), {docId});
    DropDocumentTotal(FStorage, docId);
    FStorage.Run(QStringLiteral("DELETE FROM documents WHERE DOC_ID = ?"), {docId});
  }

 private:
  // The document locked, then its row as the list would show it now compared
  // with the row the client read: what the user chose to delete is what is
  // deleted. The list's columns carry no "where" flag of their own (the list
  // is never modified), so every one the change carries is compared, the
  // names and the total included: a document re-partied shows other names,
  // one whose lines changed another total. ERefusal kRecordChanged when the
  // document is gone or any differs.
  void Locate(const TChangeView& change, int docId) {
    const QVariant found = FStorage.Scalar(
        QStringLiteral("SELECT DOC_ID FROM documents WHERE DOC_ID = ?") + FStorage.ForUpdate(), {docId});
    if (!found.isValid()) throw ERefusal(QString::fromUtf8(kRecordChanged));
    QSqlQuery& q = FStorage.Run(QStringLiteral("SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, f.NAME, t.NAME"
                                               " FROM documents d"
                                               " JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
                                               " JOIN clients t ON t.CLIENT_ID = d.TO_ID"
                                               " WHERE d.DOC_ID = ?"),
                                {docId});
    if (!q.next()) throw ERefusal(QString::fromUtf8(kRecordChanged));
    // In the list's order (kDocListRowOrder): the document's values, then its total.
    std::vector<Variant> current;
    for (int i = 0; i < 5; ++i) current.push_back(FromSql(q.value(i), kDocListColumns[size_t(i)].Type));
    q.finish();
    current.push_back(Variant(DocumentTotal(FStorage, docId)));
    for (size_t i = 0; i < kDocListColumns.size(); ++i) {
      const TColumn& column = kDocListColumns[i];
      if (!change.HasField(column.Name)) continue;
      bool same = false;
      try {
        same = SameValue(column.Type, change.Old(column.Name), current[i]);
      } catch (const Exception&) {
        same = false;  // an original value of the wrong kind cannot match
      }
      if (!same) throw ERefusal(QString::fromUtf8(kRecordChanged));
    }
  }

  TStorage& FStorage;
};

class TClientHandler : public IChangeHandler {
 public:
  explicit TClientHandler(TStorage& storage) : FStorage(storage) {}

  void ApplyChange(const TChangeView& change, std::map<QString, Variant>& merged) override {
    switch (change.Kind()) {
      case TUpdateKind::Insert: Insert(change, merged); break;
      case TUpdateKind::Modify: Modify(change); break;
      case TUpdateKind::Delete: Delete(change); break;
    }
  }

 private:
  struct TValues {
    QString Name, Inn, Address;
  };

  TValues Checked(const TChangeView& change) {
    TValues v;
    v.Name = CheckedText(change.New("NAME"), Column("NAME"), QStringLiteral("Наименование"));
    v.Inn = CheckedText(change.New("INN"), Column("INN"), QStringLiteral("ИНН"));
    v.Address = CheckedText(change.New("ADDRESS"), Column("ADDRESS"), QStringLiteral("Адрес"));
    if (v.Name.isEmpty()) throw ERefusal(QStringLiteral("Наименование клиента не может быть пустым"));
    return v;
  }

  // The client's own identifier is left out of the search, so that saving client 5 without
  // renaming it does not collide with itself.
  void CheckUniqueName(const QString& name, int clientId) {
    const QVariant other = FStorage.Scalar(
        QStringLiteral("SELECT CLIENT_ID FROM clients WHERE NAME = ? AND CLIENT_ID <> ?"), {name, clientId});
    if (other.isValid()) throw ERefusal(ClientNameTaken(name));
  }

  // An empty text is stored as NULL, which EncodeRecords sends as null.
  static QVariant Optional(const QString& text) { return text.isEmpty() ? QVariant() : QVariant(text); }

  // The stored row, locked for the change; ERefusal when it is gone or differs
  // from what the client read.
  void Locate(const TChangeView& change, int clientId) {
    QSqlQuery& q = FStorage.Run(ClientRowSelect() + FStorage.ForUpdate(), {clientId});
    if (!q.next()) throw ERefusal(QString::fromUtf8(kRecordChanged));
    std::vector<Variant> current;
    for (int i = 0; i < kClientColumnCount; ++i) current.push_back(FromSql(q.value(i), kClientColumns[i].Type));
    q.finish();
    CheckUnchanged(change, kClientColumns.data(), kClientColumnCount, current);
  }

  void Insert(const TChangeView& change, std::map<QString, Variant>& merged) {
    const TValues v = Checked(change);
    // An identifier above 0 is kept as sent, provided it is free. Otherwise one is drawn from the
    // sequence and put into merged, through which the caller learns it: a row sent with 0 may be
    // stored as 57 with CLIENT_ID = 57 in merged, while a row sent with 57 adds nothing there.
    int clientId = change.New("CLIENT_ID").AsInteger();
    if (clientId <= 0) {
      clientId = FStorage.NextId(TSequence::Client);
      merged[QStringLiteral("CLIENT_ID")] = Variant(int32_t(clientId));
    } else if (FStorage.Scalar(QStringLiteral("SELECT CLIENT_ID FROM clients WHERE CLIENT_ID = ?"), {clientId})
                   .isValid()) {
      throw ERefusal(QStringLiteral("Клиент с кодом %1 уже есть").arg(clientId));
    }
    CheckUniqueName(v.Name, clientId);
    FStorage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME, INN, ADDRESS) VALUES (?, ?, ?, ?)"),
                 {clientId, v.Name, Optional(v.Inn), Optional(v.Address)});
  }

  void Modify(const TChangeView& change) {
    const int clientId = change.Old("CLIENT_ID").AsInteger();
    Locate(change, clientId);
    // Documents refer to clients by this code in FROM_ID and TO_ID, so a new code would leave them
    // pointing at no client.
    if (change.Changed("CLIENT_ID") && change.New("CLIENT_ID").AsInteger() != clientId)
      throw ERefusal(QStringLiteral("Код клиента изменять нельзя"));
    const TValues v = Checked(change);
    CheckUniqueName(v.Name, clientId);
    FStorage.Run(QStringLiteral("UPDATE clients SET NAME = ?, INN = ?, ADDRESS = ? WHERE CLIENT_ID = ?"),
                 {v.Name, Optional(v.Inn), Optional(v.Address), clientId});
  }

  void Delete(const TChangeView& change) {
    const int clientId = change.Old("CLIENT_ID").AsInteger();
    Locate(change, clientId);
    // A document names clients in two columns, so both are searched: a supplier in two documents
    // and recipient in a third is refused with the count 3.
    const QVariant used = FStorage.Scalar(
        QStringLiteral("SELECT COUNT(*) FROM documents WHERE FROM_ID = ? OR TO_ID = ?"), {clientId, clientId});
    if (used.toInt() > 0)
      throw ERefusal(QStringLiteral("Клиента \"%1\" нельзя удалить: он указан в документах (%2)")
                         .arg(change.Old("NAME").AsString())
                         .arg(used.toInt()));
    FStorage.Run(QStringLiteral("DELETE FROM clients WHERE CLIENT_ID = ?"), {clientId});
  }

  TStorage& FStorage;
};

// After each row of a list in parts: a full batch goes to be written, and the
// parts written so far leave at once, not only with the next batch. Without a
// receiver of parts nothing is handed over before the end: one part.
void SendWrittenParts(TPartEncoder& encoder, const TRemoteModule::TPartSink& sendPart) {
  if (!sendPart) return;
  if (encoder.RowsInBatch() == TRdmCommon::kRowsPerPart) encoder.HandOver();
  // HandOver sets the row count back to 0, so this holds right after each full batch and once more
  // halfway: after rows 512, 1024, 1536 and so on. Asking after every row would take the encoder's
  // lock each time.
  if (encoder.RowsInBatch() % 512 == 0)
    for (QByteArray& part : encoder.TakeWritten()) sendPart(std::move(part));
}

// The last part, once the parts before it have been sent.
QByteArray FinishParts(TPartEncoder& encoder, const TRemoteModule::TPartSink& sendPart) {
  std::vector<QByteArray> parts = encoder.Finish();
  // Finish has just handed over a batch, so there is at least one part here; an empty list gives a
  // part without rows.
  QByteArray last = std::move(parts.back());
  parts.pop_back();
  for (QByteArray& part : parts) sendPart(std::move(part));
  return last;
}

}  // namespace

std::span<const TProviderHandler> TRdmCommon::Providers() const {
  static constexpr TProviderHandler kProviders[] = {
      ProviderHandler<&TRdmCommon::EncodeDocList, &TRdmCommon::ApplyDocList>("dspDocList"),
      ProviderHandler<&TRdmCommon::EncodeClients, &TRdmCommon::ApplyClients>("dspClient"),
  };
  static_assert(!CheckProviders(RemoteModules::kRdmCommonModule, kProviders),
                "rdmCommon: a declared provider without its one handler, or a handler of no declared provider");
  return kProviders;
}

QByteArray TRdmCommon::EncodeDocList(const TParamList& params, const TPartSink& sendPart) {
  const QDate first = DateParam(params, kDocList.Params[0]), last = DateParam(params, kDocList.Params[1]);
  // Every document of the period, sent in parts as the rows are read, as
  // the directory is.
  TPartEncoder encoder(RemoteModules::FieldDefs(kDocList.Columns));
  ReadDocList(Storage(), first, last, [&](const TDocListRow& d) {
    encoder.AddInteger(d.DocId);
    encoder.AddText(d.DocNum.data(), d.DocNum.size());
    encoder.AddDate(d.DocDate);
    encoder.AddText(d.FromName.data(), d.FromName.size());
    encoder.AddText(d.ToName.data(), d.ToName.size());
    encoder.AddCurrency(d.Sum);
    encoder.EndRow();
    SendWrittenParts(encoder, sendPart);
  });
  return FinishParts(encoder, sendPart);
}

QByteArray TRdmCommon::EncodeClients(const TParamList&, const TPartSink& sendPart) {
  // The whole directory at every opening of its dialog, sent in parts as the
  // rows are read: the values are copied here and written into packets on
  // the encoder's thread, so that reading, writing and the client's decoding
  // of the parts before go on at once.
  TPartEncoder encoder(RemoteModules::FieldDefs(kClient.Columns));
  const TStorage::TBulkRead bulk(Storage());
  TCursor& c = Storage().Select(ClientListSelect());
  const TCursorScope finish(c);
  while (c.Next()) {
    for (int column = 0; column < kClientColumnCount; ++column) {
      if (kClientColumns[size_t(column)].Type == TFieldType::Integer) {
        encoder.AddInteger(c.Integer(column));
        continue;
      }
      const QByteArrayView text = c.Utf8(column);
      if (text.isNull())
        encoder.AddNull();
      else
        encoder.AddText(text.data(), text.size());
    }
    encoder.EndRow();
    SendWrittenParts(encoder, sendPart);
  }
  return FinishParts(encoder, sendPart);
}

TApplyResult TRdmCommon::ApplyDocList(const TDelta& delta, int maxErrors) {
  TDocListHandler handler(Storage());
  return RunApply(Storage(), delta, maxErrors, handler);
}

TApplyResult TRdmCommon::ApplyClients(const TDelta& delta, int maxErrors) {
  TClientHandler handler(Storage());
  return RunApply(Storage(), delta, maxErrors, handler);
}

const RemoteModules::TModuleDecl& TRdmCommon::Declaration() const { return RemoteModules::kRdmCommonModule; }

Variant TRdmCommon::Run(const RemoteModules::TMemberDecl& member, const std::vector<Variant>& args) {
  return RunHandler(*this, kHandlers, member, args);
}

int TRdmCommon::NewClientID() { return Storage().NextId(TSequence::Client); }

QString TRdmCommon::ClientName(int clientId) {
  const QVariant name = Storage().Scalar(QStringLiteral("SELECT NAME FROM clients WHERE CLIENT_ID = ?"), {clientId});
  if (!name.isValid()) throw EServerError(QStringLiteral("Клиент с кодом %1 не найден").arg(clientId));
  return name.toString();
}

}  // namespace tavrel
