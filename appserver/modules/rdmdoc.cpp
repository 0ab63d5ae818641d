#include "appserver/modules/rdmdoc.h"

#include "appserver/modules/declaredmodule.h"
#include "appserver/storage/applyrunner.h"
#include "appserver/storage/doctotals.h"
#include "appserver/storage/drafts.h"
#include "appserver/storage/storage.h"
#include "platform/net/remotemodules.h"

#include <QDebug>
#include <optional>
#include <unordered_set>

namespace tavrel {

namespace {

const RemoteModules::TProviderDecl& kTitle = RemoteModules::rdmDoc::dspTitle;
const RemoteModules::TProviderDecl& kBody = RemoteModules::rdmDoc::dspBody;

constexpr auto kTitleColumns = StorageColumns(RemoteModules::rdmDoc::kTitleColumns);
constexpr auto kBodyColumns = StorageColumns(RemoteModules::rdmDoc::kBodyColumns);
constexpr int kColumnCount = 4;
static_assert(kTitleColumns.size() == kColumnCount && kBodyColumns.size() == kColumnCount);
constexpr const TColumn& kTitleDocNum = kTitleColumns[RemoteModules::ColumnNumber(kTitle.Columns, "DOC_NUM")];
constexpr const TColumn& kBodyContent = kBodyColumns[RemoteModules::ColumnNumber(kBody.Columns, "CONTENT")];

// The statements that read a header or lines whole, in the providers' column order.
const QString& TitleSelect() {
  static const QString statement = SelectColumns(kTitle.Columns, "FROM documents WHERE DOC_ID = ?");
  return statement;
}
const QString& LineSelect() {
  static const QString statement = SelectColumns(kBody.Columns, "FROM lines WHERE DOC_ID = ? AND LINE_NUM = ?");
  return statement;
}
const QString& LinesSelect() {
  static const QString statement = SelectColumns(kBody.Columns, "FROM lines WHERE DOC_ID = ? ORDER BY LINE_NUM");
  return statement;
}

constexpr TMemberHandler<TRdmDoc> kHandlers[] = {
    {"DocSumma", [](TRdmDoc& m, const std::vector<Variant>&) { return Variant(m.DocSumma()); }},
    {"GetErrors", [](TRdmDoc& m, const std::vector<Variant>&) { return Variant(m.GetErrors()); }},
    {"DocID",
     [](TRdmDoc& m, const std::vector<Variant>& args) {
       m.SetDocID(args[0].AsInteger());
       return Variant();
     }},
    {"NewDoc",
     [](TRdmDoc& m, const std::vector<Variant>&) {
       m.NewDoc();
       return Variant();
     }},
};
static_assert(!CheckHandlers(RemoteModules::kRdmDocModule, kHandlers),
              "rdmDoc: a declared member without its one handler, or a handler of no declared member");

std::vector<Variant> ReadRow(QSqlQuery& q, const std::array<TColumn, kColumnCount>& columns) {
  std::vector<Variant> row;
  for (int i = 0; i < kColumnCount; ++i) row.push_back(FromSql(q.value(i), columns[size_t(i)].Type));
  return row;
}

// The rows of document "docId" of a provider, as "select" reads them; none
// for no document (0).
TDataPacket DocumentRecords(TStorage& storage, int docId, const RemoteModules::TProviderDecl& provider,
                            const QString& select, const std::array<TColumn, kColumnCount>& columns) {
  TDataPacket p;
  p.Fields = RemoteModules::FieldDefs(provider.Columns);
  if (docId == 0) return p;
  QSqlQuery& q = storage.Run(select, {docId});
  while (q.next()) p.Rows.push_back(ReadRow(q, columns));
  q.finish();
  return p;
}

QStringList Messages(const TApplyResult& result) {
  QStringList list;
  for (const TApplyError& e : result.Errors) list << e.Message;
  return list;
}

// The refusal of a new document's header whose lines, posted by its client,
// were removed before it was stored.
const char kLinesRemoved[] =
    "Строки нового документа были удалены на сервере до сохранения его заголовка; документ не сохранен."
    " Создайте документ заново и введите его строки еще раз";

class TTitleHandler : public IChangeHandler {
 public:
  // "draftLines": how many lines the client's applies left under the new
  // document, -1 when they were found removed already.
  TTitleHandler(TStorage& storage, int docId, bool draft, qint64 draftLines)
      : FStorage(storage), FDocId(docId), FDraft(draft), FDraftLines(draftLines) {}

  // Whether the header was refused because the new document's lines were removed.
  bool LinesRemoved() const { return FLinesRemoved; }

  // The header is read and checked before it is written.
  bool RefusesBeforeWriting() const override { return true; }

  void ApplyChange(const TChangeView& change, std::map<QString, Variant>&) override {
    if (FDocId == 0) throw ERefusal(QStringLiteral("Документ не выбран"));
    switch (change.Kind()) {
      case TUpdateKind::Insert: {
        if (!FDraft) throw ERefusal(QStringLiteral("Заголовок можно добавить только новому документу"));
        const THeader h = Checked(change);
        CheckLinesKept();
        FStorage.Run(QStringLiteral("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID)"
                                    " VALUES (?, ?, ?, ?, ?)"),
                     {FDocId, h.Num, FStorage.DateParam(h.Date), h.FromId, h.ToId});
        break;
      }
      case TUpdateKind::Modify: {
        QSqlQuery& q = FStorage.Run(TitleSelect() + FStorage.ForUpdate(), {FDocId});
        if (!q.next()) throw ERefusal(QString::fromUtf8(kRecordChanged));
        const std::vector<Variant> current = ReadRow(q, kTitleColumns);
        q.finish();
        CheckUnchanged(change, kTitleColumns.data(), kColumnCount, current);
        const THeader h = Checked(change);
        FStorage.Run(QStringLiteral("UPDATE documents SET DOC_NUM = ?, DOC_DATE = ?, FROM_ID = ?, TO_ID = ?"
                                    " WHERE DOC_ID = ?"),
                     {h.Num, FStorage.DateParam(h.Date), h.FromId, h.ToId, FDocId});
        break;
      }
      case TUpdateKind::Delete: throw ERefusal(QStringLiteral("Документ удаляется из списка документов"));
    }
  }

 private:
  struct THeader {
    QString Num;
    QDate Date;
    int FromId = 0, ToId = 0;
  };

  THeader Checked(const TChangeView& change) {
    THeader h;
    h.Num = CheckedText(change.New("DOC_NUM"), kTitleDocNum, QStringLiteral("Номер документа"));
    if (h.Num.isEmpty()) throw ERefusal(QStringLiteral("Не указан номер документа"));
    const Variant date = change.New("DOC_DATE");
    if (!date.IsNull()) h.Date = date.AsDate();
    if (!h.Date.isValid()) throw ERefusal(QStringLiteral("Не указана дата документа"));
    h.FromId = change.New("FROM_ID").AsInteger();
    h.ToId = change.New("TO_ID").AsInteger();
    CheckClient(h.FromId, QStringLiteral("Поставщик"), QStringLiteral("Не указан поставщик"));
    CheckClient(h.ToId, QStringLiteral("Получатель"), QStringLiteral("Не указан получатель"));
    if (h.FromId == h.ToId) throw ERefusal(QStringLiteral("Поставщик и получатель не могут совпадать"));
    return h;
  }

  // A header stored over lines that were removed would be a document that
  // lost them with no one told. Checked in the header's transaction: while
  // the holding is kept, no sweep removes them before the commit.
  void CheckLinesKept() {
    if (FDraftLines == 0) return;
    const bool kept =
        FDraftLines > 0 && DraftKept(FStorage, FDocId) &&
        FStorage.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines WHERE DOC_ID = ?"), {FDocId}).toLongLong() >=
            FDraftLines;
    if (kept) return;
    FLinesRemoved = true;
    throw ERefusal(QString::fromUtf8(kLinesRemoved));
  }

  void CheckClient(int clientId, const QString& role, const QString& missing) {
    // 0 counts as not given and has its own message; any other identifier must be found in the
    // directory.
    if (clientId == 0) throw ERefusal(missing);
    if (!FStorage.Scalar(QStringLiteral("SELECT CLIENT_ID FROM clients WHERE CLIENT_ID = ?"), {clientId}).isValid())
      throw ERefusal(QStringLiteral("%1 с кодом %2 не найден в справочнике клиентов").arg(role).arg(clientId));
  }

  TStorage& FStorage;
  int FDocId;
  bool FDraft;
  qint64 FDraftLines;
  bool FLinesRemoved = false;
};

// The lines of the current document. Every refusal comes before the change
// writes anything: the document's total is kept here while the apply runs and
// written with the lines; new lines are gathered and inserted many rows per
// statement; a long change log checks line numbers against the document's
// numbers read once instead of one query per line.
class TBodyHandler : public IChangeHandler {
 public:
  // "draft": the current document is new and its header is not stored yet.
  // "changes": how many the change log holds.
  TBodyHandler(TStorage& storage, int docId, bool draft, size_t changes)
      : FStorage(storage), FDocId(docId), FDraft(draft), FSetwise(changes >= kSetwiseFrom) {}

  bool RefusesBeforeWriting() const override { return true; }

  void ApplyChange(const TChangeView& change, std::map<QString, Variant>&) override {
    if (FDocId == 0) throw ERefusal(QStringLiteral("Документ не выбран"));
    CheckDocumentExists();
    // The document's total changes first, while the lines are as it was computed from.
    switch (change.Kind()) {
      case TUpdateKind::Insert: {
        const TLine l = Checked(change);
        CheckLineFree(l.LineNum);
        // The total is worked out before the line is gathered, because NewTotal may add up the
        // lines itself and would count this one twice. With lines of 100.00 and a new one of 20.00
        // it gives 120.00, not 140.00.
        SetTotal(NewTotal(l.Amount, l.LineNum));
        FPending.insert(FPending.end(), {FDocId, l.LineNum, l.Content, qint64(l.Count.Raw()), qint64(l.Price.Raw())});
        // Keeps the set in step, so that a second new line with this number is refused before it
        // reaches the table.
        if (FLines) FLines->insert(l.LineNum);
        // In a short log each line is inserted at once, because CheckLineFree then asks the table.
        // A long one waits until 1024 lines of 5 values are gathered.
        if (!FSetwise || FPending.size() >= kPendingValues) FlushLines();
        break;
      }
      case TUpdateKind::Modify: {
        FlushLines();  // the line may be one gathered
        const TStoredLine old = Locate(change);
        const TLine l = Checked(change);
        // A line that keeps its number would find itself and be refused.
        if (l.LineNum != old.LineNum) CheckLineFree(l.LineNum);
        // Only the difference is added: a line going from 20.00 to 25.00 moves a total of 120.00
        // to 125.00. Without the old amount there is no difference to form.
        if (old.Amount)
          SetTotal(NewTotal(l.Amount - *old.Amount, l.LineNum));
        else
          DropTotal();  // computed again from the lines when asked for
        FStorage.Run(QStringLiteral("UPDATE lines SET LINE_NUM = ?, CONTENT = ?, COUNT_NUM = ?, PRICE = ?"
                                    " WHERE DOC_ID = ? AND LINE_NUM = ?"),
                     {l.LineNum, l.Content, qint64(l.Count.Raw()), qint64(l.Price.Raw()), FDocId, old.LineNum});
        // FLines is read when a number first has to be checked; until then there is no set to
        // update.
        if (FLines) {
          FLines->erase(old.LineNum);
          FLines->insert(l.LineNum);
        }
        break;
      }
      case TUpdateKind::Delete: {
        // Locate looks in the table, where gathered lines are not yet to be found.
        FlushLines();
        const TStoredLine old = Locate(change);
        if (old.Amount)
          SetTotal(NewTotal(-*old.Amount, old.LineNum));
        else
          DropTotal();
        FStorage.Run(QStringLiteral("DELETE FROM lines WHERE DOC_ID = ? AND LINE_NUM = ?"), {FDocId, old.LineNum});
        if (FLines) FLines->erase(old.LineNum);
        break;
      }
    }
  }

  // Until this runs, the gathered lines and a total kept by SetTotal may exist only in this
  // handler.
  void Flush() override {
    FlushLines();
    FlushTotal();
  }

  // Drops what was read as well as what was gathered, so the next change reads the total, the line
  // numbers and the document's row anew instead of relying on values that may no longer hold.
  void Forget() noexcept override {
    FPending.clear();
    FLines.reset();
    FTotalRead = false;
    FTotal.reset();
    FTotalStored = false;
    FTotalDirty = false;
    FDocumentChecked = false;
  }

 private:
  // From this many changes the document's line numbers are read at once.
  static constexpr size_t kSetwiseFrom = 64;
  // Must match the column list in FlushLines and the values Insert gathers for a line.
  static constexpr int kLineValues = 5;
  // New lines gathered before they are inserted.
  static constexpr size_t kPendingValues = 1024 * kLineValues;

  struct TLine {
    int LineNum = 0;
    QString Content;
    Currency Count, Price;
    Currency Amount;
  };
  struct TStoredLine {
    int LineNum = 0;
    std::optional<Currency> Amount;  // none for a line stored around the server beyond the currency range
  };

  void FlushLines() {
    if (FPending.empty()) return;
    FStorage.InsertRows(QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES "),
                        kLineValues, FPending);
    // Cleared only after the insert has succeeded.
    FPending.clear();
  }

  // The stored total, locked for the rest of the transaction, read once.
  void ReadTotal() {
    if (FTotalRead) return;
    const QVariant stored = FStorage.Scalar(
        QStringLiteral("SELECT TOTAL FROM doc_totals WHERE DOC_ID = ?") + FStorage.ForUpdate(), {FDocId});
    // An invalid value means there is no row in doc_totals: FTotal stays empty, and NewTotal adds
    // up the lines.
    FTotalStored = stored.isValid();
    FTotal.reset();
    if (FTotalStored) FTotal = Currency::FromRaw(stored.toLongLong());
    FTotalRead = true;
  }

  // The document's total after a change of "change" (a total not stored is
  // computed from the lines as they are). A document whose total would leave
  // the currency range could be neither listed nor reported: the line is
  // refused instead.
  Currency NewTotal(Currency change, int lineNum) {
    ReadTotal();
    try {
      if (FTotal) return *FTotal + change;
      // LinesTotal reads the table, so the gathered lines must be in it first.
      FlushLines();
      return LinesTotal(FStorage, FDocId) + change;
    } catch (const EOverflow&) {
      // The callers set the total only after this returns, so a refused line leaves FTotal as it
      // was.
      throw ERefusal(QStringLiteral("Строка %1: сумма документа вышла бы за пределы денежного значения").arg(lineNum));
    }
  }

  // Only remembers the total. FlushTotal writes it, so 500 changes between two flushes cost one
  // write and not 500.
  void SetTotal(Currency total) {
    FTotal = total;
    FTotalDirty = true;
  }

  // The stored total is given up at once. FTotalRead is set because its absence is now known, and
  // the next NewTotal starts from the lines.
  void DropTotal() {
    DropDocumentTotal(FStorage, FDocId);
    FTotalRead = true;
    FTotal.reset();
    FTotalStored = false;
    FTotalDirty = false;
  }

  void FlushTotal() {
    if (!FTotalDirty) return;
    // FTotal has a value whenever FTotalDirty is set: SetTotal sets both, DropTotal and Forget
    // clear both.
    const qint64 raw = FTotal->Raw();
    if (FTotalStored)
      FStorage.Run(QStringLiteral("UPDATE doc_totals SET TOTAL = ? WHERE DOC_ID = ?"), {raw, FDocId});
    else
      FStorage.Run(QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (?, ?)"), {FDocId, raw});
    // The row exists from here on, so a later flush updates it instead of inserting a second one.
    FTotalStored = true;
    FTotalDirty = false;
  }

  // The line as stored, after checking that it is as it was read.
  TStoredLine Locate(const TChangeView& change) {
    const int lineNum = change.Old("LINE_NUM").AsInteger();
    QSqlQuery& q = FStorage.Run(LineSelect() + FStorage.ForUpdate(), {FDocId, lineNum});
    if (!q.next()) throw ERefusal(QString::fromUtf8(kRecordChanged));
    const std::vector<Variant> current = ReadRow(q, kBodyColumns);
    q.finish();
    CheckUnchanged(change, kBodyColumns.data(), kColumnCount, current);
    TStoredLine stored{lineNum, std::nullopt};
    try {
      stored.Amount = LineAmount(current[2].AsCurrency(), current[3].AsCurrency());
    } catch (const EOverflow&) {
      // Such a line can still be corrected or deleted.
    }
    return stored;
  }

  TLine Checked(const TChangeView& change) {
    TLine l;
    const Variant num = change.New("LINE_NUM");
    if (num.IsNull()) throw ERefusal(QStringLiteral("Не указан номер строки"));
    l.LineNum = num.AsInteger();
    if (l.LineNum < 0) throw ERefusal(QStringLiteral("Номер строки не может быть отрицательным"));
    l.Content = CheckedText(change.New("CONTENT"), kBodyContent, QStringLiteral("Содержание строки"));
    if (l.Content.isEmpty()) throw ERefusal(QStringLiteral("Строка %1: не указано содержание").arg(l.LineNum));
    const Variant count = change.New("COUNT_NUM"), price = change.New("PRICE");
    l.Count = count.AsCurrency();
    if (count.IsNull() || l.Count <= Currency())
      throw ERefusal(QStringLiteral("Строка %1: количество должно быть больше нуля").arg(l.LineNum));
    if (price.IsNull()) throw ERefusal(QStringLiteral("Строка %1: не указана цена").arg(l.LineNum));
    l.Price = price.AsCurrency();
    if (l.Price < Currency())
      throw ERefusal(QStringLiteral("Строка %1: цена не может быть отрицательной").arg(l.LineNum));
    try {
      l.Amount = LineAmount(l.Count, l.Price);
    } catch (const EOverflow&) {
      throw ERefusal(QStringLiteral("Строка %1: сумма строки выходит за пределы денежного значения").arg(l.LineNum));
    }
    return l;
  }

  // A stored document may have been deleted by another user since it became
  // current: its lines would be left without it. Checked inside the apply's
  // transaction, the row locked, so that the deletion cannot come in between.
  void CheckDocumentExists() {
    // A draft has no row in documents yet, so there is nothing to find or lock. For a stored
    // document one successful query serves until Forget.
    if (FDraft || FDocumentChecked) return;
    if (!FStorage
             .Scalar(QStringLiteral("SELECT DOC_ID FROM documents WHERE DOC_ID = ?") + FStorage.ForUpdate(), {FDocId})
             .isValid())
      throw ERefusal(QStringLiteral("Документ удален другим пользователем"));
    FDocumentChecked = true;
  }

  // A log of 63 changes asks the table for each number to be checked; one of 64 reads all the
  // document's numbers once and looks them up in the set.
  void CheckLineFree(int lineNum) {
    bool taken = false;
    if (FSetwise) {
      if (!FLines) ReadLineNumbers();
      taken = FLines->count(lineNum) > 0;
    } else {
      taken =
          FStorage
              .Scalar(QStringLiteral("SELECT LINE_NUM FROM lines WHERE DOC_ID = ? AND LINE_NUM = ?"), {FDocId, lineNum})
              .isValid();
    }
    if (taken) throw ERefusal(QStringLiteral("Строка с номером %1 уже есть в документе").arg(lineNum));
  }

  void ReadLineNumbers() {
    // The query sees only stored lines, so those gathered are inserted first.
    FlushLines();
    std::unordered_set<int> numbers;
    TCursor& c = FStorage.Select(QStringLiteral("SELECT LINE_NUM FROM lines WHERE DOC_ID = ?"), {FDocId});
    const TCursorScope finish(c);
    while (c.Next()) numbers.insert(int(c.Integer(0)));
    // Assigned only when complete: if reading fails, FLines stays unset and is not taken for a
    // full list.
    FLines = std::move(numbers);
  }

  TStorage& FStorage;
  int FDocId;
  bool FDraft;
  const bool FSetwise;
  bool FDocumentChecked = false;
  // Rows not inserted yet, kLineValues values each.
  std::vector<QVariant> FPending;
  // Set-wise: the document's line numbers, those gathered included.
  std::optional<std::unordered_set<int>> FLines;
  // The total as it stands after the changes so far: FTotal none when no
  // total is stored; FTotalStored when doc_totals has its row, FTotalDirty
  // when that row is not yet FTotal.
  bool FTotalRead = false;
  std::optional<Currency> FTotal;
  bool FTotalStored = false;
  bool FTotalDirty = false;
};

}  // namespace

// Closing may discard a draft, so Storage() must still be usable when the module is destroyed.
TRdmDoc::~TRdmDoc() { Close(); }

void TRdmDoc::Close() noexcept {
  // Comes before the reset of FDocId, by which the draft's rows are deleted.
  DiscardDraft();
  FDocId = 0;
}

std::span<const TProviderHandler> TRdmDoc::Providers() const {
  static constexpr TProviderHandler kProviders[] = {
      ProviderHandler<&TRdmDoc::TitleRecords, &TRdmDoc::ApplyTitle>("dspTitle"),
      ProviderHandler<&TRdmDoc::BodyRecords, &TRdmDoc::ApplyBody>("dspBody"),
  };
  static_assert(!CheckProviders(RemoteModules::kRdmDocModule, kProviders),
                "rdmDoc: a declared provider without its one handler, or a handler of no declared provider");
  return kProviders;
}

TDataPacket TRdmDoc::TitleRecords(const TParamList&) {
  return DocumentRecords(Storage(), FDocId, kTitle, TitleSelect(), kTitleColumns);
}

TDataPacket TRdmDoc::BodyRecords(const TParamList&) {
  return DocumentRecords(Storage(), FDocId, kBody, LinesSelect(), kBodyColumns);
}

TApplyResult TRdmDoc::ApplyTitle(const TDelta& delta, int maxErrors) {
  TTitleHandler handler(Storage(), FDocId, FDraft, FDraftLines);
  TApplyResult result = RunApply(Storage(), delta, maxErrors, handler);
  FTitleErrors = Messages(result);
  if (handler.LinesRemoved()) FDraftLines = -1;  // for good: the client enters them anew
  if (FDraft && HeaderStored()) {
    FDraft = false;
    try {
      ReleaseDraft(Storage(), FDocId);
    } catch (const Exception& e) {
      // A stored document's drafts row is dropped by the next start, unused.
      qWarning().noquote() << "releasing a stored new document:" << e.Message();
    }
  }
  return result;
}

TApplyResult TRdmDoc::ApplyBody(const TDelta& delta, int maxErrors) {
  TBodyHandler handler(Storage(), FDocId, FDraft, delta.Changes.size());
  TApplyResult result = RunApply(Storage(), delta, maxErrors, handler);
  FBodyErrors = Messages(result);
  // What the header's save expects to find. Counted after the commit: a
  // sweep in between would have had to break the holding first, which the
  // header's save finds.
  if (FDraft && FDraftLines >= 0)
    FDraftLines =
        Storage().Scalar(QStringLiteral("SELECT COUNT(*) FROM lines WHERE DOC_ID = ?"), {FDocId}).toLongLong();
  return result;
}

const RemoteModules::TModuleDecl& TRdmDoc::Declaration() const { return RemoteModules::kRdmDocModule; }

Variant TRdmDoc::Run(const RemoteModules::TMemberDecl& member, const std::vector<Variant>& args) {
  return RunHandler(*this, kHandlers, member, args);
}

void TRdmDoc::SetDocID(int docId) {
  if (docId < 0) throw EServerError(QStringLiteral("Неправильный идентификатор документа %1").arg(docId));
  // Choosing the current document again changes nothing: a draft stays a draft with its lines, and
  // the messages are kept. 0 is accepted and leaves no document current.
  if (docId != FDocId) MakeCurrent(docId, false);
}

void TRdmDoc::NewDoc() {
  const int docId = Storage().NextId(TSequence::Document);
  HoldDraft(Storage(), docId);  // before any line, so that no other server's sweep takes them
  MakeCurrent(docId, true);
}

// Without a current document the sum is zero and no query is run.
Currency TRdmDoc::DocSumma() { return FDocId == 0 ? Currency() : DocumentTotal(Storage(), FDocId); }

QString TRdmDoc::GetErrors() {
  // Header messages come before those of the lines, one per line of text. Reading empties both
  // lists, so a second call returns nothing until another apply reports errors.
  const QString text = (FTitleErrors + FBodyErrors).join(QLatin1Char('\n'));
  FTitleErrors.clear();
  FBodyErrors.clear();
  return text;
}

void TRdmDoc::MakeCurrent(int docId, bool draft) {
  DiscardDraft();
  FDocId = docId;
  FDraft = draft;
  FDraftLines = 0;
  FTitleErrors.clear();
  FBodyErrors.clear();
}

void TRdmDoc::DiscardDraft() noexcept {
  if (!FDraft || FDocId == 0) return;
  FDraft = false;
  try {
    TWriteTransaction tx(Storage());
    Storage().Run(QStringLiteral("DELETE FROM lines WHERE DOC_ID = ? AND NOT EXISTS"
                                 " (SELECT 1 FROM documents WHERE DOC_ID = ?)"),
                  {FDocId, FDocId});
    Storage().Run(QStringLiteral("DELETE FROM doc_totals WHERE DOC_ID = ? AND NOT EXISTS"
                                 " (SELECT 1 FROM documents WHERE DOC_ID = ?)"),
                  {FDocId, FDocId});
    ReleaseDraft(Storage(), FDocId);
    tx.Commit();
  } catch (const Exception& e) {
    // The lines stay until a sweep finds their holding given up or gone.
    qWarning().noquote() << "discarding unfinished document:" << e.Message();
    try {
      ForgetDraft(Storage(), FDocId);
    } catch (const Exception&) {
      // No connection lent: what the process holds stays held until it ends.
    }
  }
}

bool TRdmDoc::HeaderStored() {
  return Storage().Scalar(QStringLiteral("SELECT DOC_ID FROM documents WHERE DOC_ID = ?"), {FDocId}).isValid();
}

}  // namespace tavrel
