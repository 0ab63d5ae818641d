#include "modules/DDoc.h"

#include "modules/DCommon.h"
#include "modules/dialoginterfaces.h"
#include "platform/ui/messagebox.h"
#include "server/ProviderFields.h"
#include "server/ServerSettings.h"
#include "server/Tavrel_TLB.h"

#include <QScopeGuard>
#include <algorithm>

TDMDoc* DMDoc = nullptr;

namespace {

// A field the client computes itself, declared after the provider's.
struct TCalcFieldDecl {
  const char* Name;
  TFieldType Type;
  int Size;
  const char* DisplayFormat;
  int DisplayWidth;
};

TField* DeclareCalc(TClientDataSet& dataSet, const TCalcFieldDecl& decl) {
  TFieldDef def;
  def.Name = QLatin1String(decl.Name);
  def.DataType = decl.Type;
  def.Size = decl.Size;
  TField* field = dataSet.AddField(def, TFieldKind::InternalCalc);
  field->SetDisplayFormat(QLatin1String(decl.DisplayFormat));
  field->SetDisplayWidth(decl.DisplayWidth);
  return field;
}

constexpr const RemoteModules::TProviderDecl& dspTitle = RemoteModules::rdmDoc::dspTitle;
constexpr const RemoteModules::TProviderDecl& dspBody = RemoteModules::rdmDoc::dspBody;

}  // namespace

TDMDoc::TDMDoc() : TDataModule(QStringLiteral("DMDoc")) {
  ServerSettings::Configure(scDoc, ServerSettings::scDoc);

  cdsTitle.SetRemoteServer(&scDoc);
  cdsTitle.SetProviderName(ServerSettings::dspTitle);
  DeclareProviderFields(cdsTitle, dspTitle);
  cdsTitleDOC_NUM = ProviderField<dspTitle>(cdsTitle, "DOC_NUM");
  cdsTitleDOC_DATE = ProviderField<dspTitle>(cdsTitle, "DOC_DATE");
  cdsTitleFROM_ID = ProviderField<dspTitle>(cdsTitle, "FROM_ID");
  cdsTitleTO_ID = ProviderField<dspTitle>(cdsTitle, "TO_ID");
  cdsTitleSumma = DeclareCalc(cdsTitle, {"Summa", TFieldType::Currency, 0, "# ##0.00", 0});
  // The total is the server's; it never travels back nor locates the header.
  cdsTitleSumma->SetProviderFlags({});
  cdsTitleToName = DeclareCalc(cdsTitle, {"ToName", TFieldType::String, 224, "", 40});
  cdsTitleFromName = DeclareCalc(cdsTitle, {"FromName", TFieldType::String, 224, "", 40});

  cdsBody.SetRemoteServer(&scDoc);
  cdsBody.SetProviderName(ServerSettings::dspBody);
  DeclareProviderFields(cdsBody, dspBody);
  cdsBodyLINE_NUM = ProviderField<dspBody>(cdsBody, "LINE_NUM");
  cdsBodyCONTENT = ProviderField<dspBody>(cdsBody, "CONTENT");
  cdsBodyCOUNT_NUM = ProviderField<dspBody>(cdsBody, "COUNT_NUM");
  cdsBodyPRICE = ProviderField<dspBody>(cdsBody, "PRICE");
  // A quantity is a number, with the decimals it has; only the price is money.
  cdsBodyCOUNT_NUM->SetDisplayFormat(QStringLiteral("# ##0.####"));
  cdsBodyRowSum = DeclareCalc(cdsBody, {"RowSum", TFieldType::Currency, 0, "# ##0.00", 0});
  cdsBodyRowSum->SetDisplayLabel(QStringLiteral("Сумма"));

  cdsBody.OnCalcFields = [this](TClientDataSet& ds) { cdsBodyCalcFields(ds); };
  cdsBody.AfterPost = [this](TClientDataSet& ds) { cdsBodyAfterPost(ds); };
  cdsBody.AfterDelete = [this](TClientDataSet& ds) { cdsBodyAfterDelete(ds); };
  cdsBody.OnNewRecord = [this](TClientDataSet& ds) { cdsBodyNewRecord(ds); };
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
  // Checked in the client before anything is sent: the header, then a line
  // being edited, whose post sends it.
  if (IsEditing(cdsTitle.State())) cdsTitle.Post();
  if (IsEditing(cdsBody.State())) {
    cdsBody.Post();
    // Refused and shown: the line stays to be mended, and the header unsent.
    if (cdsBody.ChangeCount() > 0) return false;
  }
  if (IsEditing(cdsTitle.State())) cdsTitle.Post();  // the fresh total the line's post wrote
  int refused = 0;
  if (cdsTitle.ChangeCount() > 0) {
    const int titleRefused = cdsTitle.ApplyUpdates(0);
    if (titleRefused == 0 && FEdit.IsNew) FEdit.HeaderStored = true;
    refused += titleRefused;
  }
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
  // The document as stored, with its parties and total as the dialog showed them.
  UpdateSumma();
  SetFromClient(cdsTitleFROM_ID->AsInteger());
  SetToClient(cdsTitleTO_ID->AsInteger());
  return false;
}

void TDMDoc::UpdateSumma() {
  ResumeServerDocument();
  const int refused = cdsBody.ChangeCount() > 0 ? cdsBody.ApplyUpdates(-1) : 0;
  if (!IsEditing(cdsTitle.State())) cdsTitle.Edit();
  cdsTitleSumma->SetAsCurrency(GetDocSumma());
  if (refused > 0) ShowServerErrors(refused);
}

void TDMDoc::ShowServerErrors(int refused) {
  QString errors = IrdmDocDisp(scDoc.AppServer()).GetErrors();
  if (errors.isEmpty()) errors = QStringLiteral("Сервер не принял записей: %1").arg(refused);
  MessageError(QStringLiteral("Произошли следующие ошибки:\r\n") + errors);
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

void TDMDoc::cdsBodyAfterDelete(TClientDataSet&) { UpdateSumma(); }

// The lines stand as the server sends them, by number: the last is the greatest.
void TDMDoc::cdsBodyNewRecord(TClientDataSet& dataSet) {
  int last = 0;
  const int field = cdsBodyLINE_NUM->Index();
  for (int row = 0; row < dataSet.RowCount(); ++row) {
    const Variant number = dataSet.ValueAt(row, field);
    if (!number.IsNull()) last = std::max(last, number.AsInteger());
  }
  cdsBodyLINE_NUM->SetAsInteger(last + 1);
}

// An empty number is left to the required check, which names the field.
void TDMDoc::cdsBodyLINE_NUMValidate(TField& field) {
  if (!field.IsNull() && field.AsInteger() <= 0)
    throw Exception(QStringLiteral("Только положительные номера, пожалуйста"));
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
