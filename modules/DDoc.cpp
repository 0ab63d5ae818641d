#include "modules/DDoc.h"

#include "modules/DCommon.h"
#include "modules/dialoginterfaces.h"
#include "platform/ui/messagebox.h"
#include "server/ServerSettings.h"
#include "server/Tavrel_TLB.h"

#include <QScopeGuard>

TDMDoc* DMDoc = nullptr;

namespace {

struct TFieldDecl {
  const char* Name;
  TFieldKind Kind;
  TFieldType Type;
  int Size;
  bool Required;
  const char* DisplayFormat;
  int DisplayWidth;
};

TField* Declare(TClientDataSet& dataSet, const TFieldDecl& decl) {
  TFieldDef def;
  def.Name = QLatin1String(decl.Name);
  def.DataType = decl.Type;
  def.Size = decl.Size;
  def.Required = decl.Required;
  TField* field = dataSet.AddField(def, decl.Kind);
  field->SetDisplayFormat(QLatin1String(decl.DisplayFormat));
  field->SetDisplayWidth(decl.DisplayWidth);
  return field;
}

constexpr auto kData = TFieldKind::Data;
constexpr auto kCalc = TFieldKind::InternalCalc;

}  // namespace

TDMDoc::TDMDoc() : TDataModule(QStringLiteral("DMDoc")) {
  ServerSettings::Configure(scDoc, ServerSettings::scDoc);

  cdsTitle.SetRemoteServer(&scDoc);
  cdsTitle.SetProviderName(ServerSettings::dspTitle);
  cdsTitleDOC_NUM = Declare(cdsTitle, {"DOC_NUM", kData, TFieldType::String, 40, true, "", 0});
  cdsTitleDOC_DATE = Declare(cdsTitle, {"DOC_DATE", kData, TFieldType::DateTime, 0, true, "", 0});
  cdsTitleFROM_ID = Declare(cdsTitle, {"FROM_ID", kData, TFieldType::Integer, 0, true, "", 0});
  cdsTitleTO_ID = Declare(cdsTitle, {"TO_ID", kData, TFieldType::Integer, 0, true, "", 0});
  cdsTitleSumma = Declare(cdsTitle, {"Summa", kCalc, TFieldType::Currency, 0, false, "# ##0.00", 0});
  // The total is the server's; it never travels back nor locates the header.
  cdsTitleSumma->SetProviderFlags({});
  cdsTitleToName = Declare(cdsTitle, {"ToName", kCalc, TFieldType::String, 224, false, "", 40});
  cdsTitleFromName = Declare(cdsTitle, {"FromName", kCalc, TFieldType::String, 224, false, "", 40});

  cdsBody.SetRemoteServer(&scDoc);
  cdsBody.SetProviderName(ServerSettings::dspBody);
  cdsBodyLINE_NUM = Declare(cdsBody, {"LINE_NUM", kData, TFieldType::Integer, 0, true, "", 0});
  cdsBodyCONTENT = Declare(cdsBody, {"CONTENT", kData, TFieldType::String, 250, true, "", 0});
  cdsBodyCOUNT_NUM = Declare(cdsBody, {"COUNT_NUM", kData, TFieldType::Currency, 0, true, "", 0});
  cdsBodyPRICE = Declare(cdsBody, {"PRICE", kData, TFieldType::Currency, 0, true, "", 0});
  cdsBodyRowSum = Declare(cdsBody, {"RowSum", kCalc, TFieldType::Currency, 0, false, "# ##0.00", 0});
  cdsBodyRowSum->SetDisplayLabel(QStringLiteral("Сумма"));

  cdsBody.OnCalcFields = [this](TClientDataSet& ds) { cdsBodyCalcFields(ds); };
  cdsBody.AfterPost = [this](TClientDataSet& ds) { cdsBodyAfterPost(ds); };
  cdsBodyLINE_NUM->OnValidate = [this](TField& field) { cdsBodyLINE_NUMValidate(field); };

  dsTitle.SetDataSet(&cdsTitle);
  dsBody.SetDataSet(&cdsBody);

  scDoc.BeforeDisconnect = [this](TSocketConnection&) {
    if (FEdit.Active) FEdit.ServerLost = true;
  };
}

// The connection goes first: its last BeforeDisconnect still finds the module whole.
TDMDoc::~TDMDoc() { scDoc.BeforeDisconnect = nullptr; }

bool TDMDoc::EditDoc(int docId, bool isNew) {
  IrdmDocDisp server(scDoc.AppServer());
  if (isNew)
    server.NewDoc();
  else
    server.SetDocID(docId);
  FEdit = TEdit{.Active = true, .DocId = docId, .IsNew = isNew};
  bool ok = false;
  try {
    cdsTitle.Open();
    cdsBody.Open();
    UpdateSumma();
    ok = ShowDocForm();
  } catch (...) {
    EndEdit();
    try {
      IrdmDocDisp(scDoc.AppServer()).SetDocID(0);
    } catch (...) {
      // The first failure is the one the user must hear of.
    }
    throw;
  }
  EndEdit();
  IrdmDocDisp(scDoc.AppServer()).SetDocID(0);
  return ok;
}

// Also after a failure: left open, the datasets would be taken as they are by
// the next edit.
void TDMDoc::EndEdit() {
  cdsTitle.Close();
  cdsBody.Close();
  FEdit = TEdit{};
}

bool TDMDoc::ShowDocForm() {
  TForm* dialog = Dialogs::Create(Dialogs::Doc);
  const auto release = qScopeGuard([] { Dialogs::Doc.Release(); });
  return dialog->ShowModal() == mrOk;
}

bool TDMDoc::SaveDoc() {
  ResumeServerDocument();
  if (IsEditing(cdsTitle.State())) cdsTitle.Post();
  int refused = 0;
  if (cdsTitle.ChangeCount() > 0) {
    const int titleRefused = cdsTitle.ApplyUpdates(0);
    if (titleRefused == 0 && FEdit.IsNew) FEdit.HeaderStored = true;
    refused += titleRefused;
  }
  if (IsEditing(cdsBody.State())) cdsBody.Post();  // sends the lines and refreshes the total
  if (cdsBody.ChangeCount() > 0) refused += cdsBody.ApplyUpdates(-1);
  QString errors = IrdmDocDisp(scDoc.AppServer()).GetErrors();
  if (errors.isEmpty() && refused == 0) return true;
  // A refusal without a text is a refusal all the same: closing now would drop
  // the refused changes with the datasets.
  if (errors.isEmpty()) errors = QStringLiteral("Сервер не принял записей: %1").arg(refused);
  MessageError(QStringLiteral("Произошли следующие ошибки:\r\n") + errors);
  cdsBody.Close();
  cdsTitle.Close();
  cdsTitle.Open();
  cdsBody.Open();
  return false;
}

void TDMDoc::UpdateSumma() {
  ResumeServerDocument();
  if (cdsBody.ChangeCount() > 0) cdsBody.ApplyUpdates(-1);
  if (!IsEditing(cdsTitle.State())) cdsTitle.Edit();
  cdsTitleSumma->SetAsCurrency(GetDocSumma());
}

Currency TDMDoc::GetDocSumma() { return IrdmDocDisp(scDoc.AppServer()).DocSumma(); }

void TDMDoc::SetFromClient(int clientId) { SetParty(clientId, *cdsTitleFROM_ID, *cdsTitleFromName); }
void TDMDoc::SetToClient(int clientId) { SetParty(clientId, *cdsTitleTO_ID, *cdsTitleToName); }

void TDMDoc::SetParty(int clientId, TField& idField, TField& nameField) {
  // The name first: a failed lookup must not leave the new identifier under the old name.
  const QString name = DMCommon->GetClientName(clientId);
  if (!IsEditing(cdsTitle.State())) cdsTitle.Edit();
  if (clientId != 0)
    idField.SetAsInteger(clientId);
  else
    idField.Clear();
  nameField.SetAsString(name);
}

void TDMDoc::cdsBodyCalcFields(TClientDataSet& dataSet) {
  if (dataSet.State() != TDataSetState::InternalCalc) return;
  // Exact: the scaled product rounded half to even (a null counts as 0).
  cdsBodyRowSum->SetAsCurrency(cdsBodyCOUNT_NUM->AsCurrency() * cdsBodyPRICE->AsCurrency());
}

void TDMDoc::cdsBodyAfterPost(TClientDataSet&) { UpdateSumma(); }

void TDMDoc::cdsBodyLINE_NUMValidate(TField& field) {
  if (field.AsInteger() < 0) throw Exception(QStringLiteral("Только положительные номера, пожалуйста"));
}

void TDMDoc::ResumeServerDocument() {
  if (!FEdit.Active || !FEdit.ServerLost) return;
  IrdmDocDisp server(scDoc.AppServer());
  if (!FEdit.IsNew) {
    server.SetDocID(FEdit.DocId);
  } else if (FEdit.HeaderStored) {
    // Its number is not known here, so it cannot be made current again.
    throw EServerError(
        QStringLiteral("Связь с сервером прерывалась, а документ уже сохранен на сервере. "
                       "Закройте окно и откройте документ из списка"));
  } else {
    server.NewDoc();
    cdsBody.LogRecordsAsInserts();  // the server dropped the lines it had
  }
  FEdit.ServerLost = false;
}
