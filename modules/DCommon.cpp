/*
 * Connects two client datasets, the document list and the client directory, to one server
 * connection and gives the four commands their handlers. Adding or editing a document is left to
 * DMDoc->EditDoc, and the list is reloaded when that returns true; a deletion is made on the
 * list's current row and sent at once. The list opens through DocListLoader with whatever period
 * its parameters hold, so they must be set first. The directory's window comes from
 * Dialogs::Clients, which must be registered before SelectClient runs.
 */
#include "modules/DCommon.h"

#include "modules/DDoc.h"
#include "modules/dialoginterfaces.h"
#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "server/ServerSettings.h"
#include "server/Tavrel_TLB.h"

#include <QScopeGuard>

TDMCommon* DMCommon = nullptr;

namespace {

constexpr const RemoteModules::TProviderDecl& dspDocList = RemoteModules::rdmCommon::dspDocList;
constexpr const RemoteModules::TProviderDecl& dspClient = RemoteModules::rdmCommon::dspClient;

// The list and the directory take their fields from each packet, with the
// server's labels; these are the columns the module names.
constexpr const char* kDocNum = RemoteModules::ColumnName(dspDocList, "DOC_NUM");
constexpr const char* kDocId = RemoteModules::ColumnName(dspDocList, "DOC_ID");
constexpr const char* kClientId = RemoteModules::ColumnName(dspClient, "CLIENT_ID");
constexpr const char* kClientName = RemoteModules::ColumnName(dspClient, "NAME");

}  // namespace

TDMCommon::TDMCommon() : TDataModule(QStringLiteral("DMCommon")) {
  ServerSettings::Configure(scCommon, ServerSettings::scCommon);

  cdsDocList.SetRemoteServer(&scCommon);
  cdsDocList.SetProviderName(ServerSettings::dspDocList);
  // Created here because the main window looks these parameters up by name to set the period
  // before it opens the list.
  for (const char* param : dspDocList.Params)
    cdsDocList.Params().CreateParam(TFieldType::DateTime, QLatin1StringView(param));
  // Only the starting order: a click on a column title in the main window replaces it.
  cdsDocList.SetIndexFieldNames(QLatin1StringView(kDocNum));
  cdsDocList.BeforeInsert = [this](TClientDataSet& ds) { cdsDocListBeforeInsert(ds); };
  cdsDocList.BeforeEdit = [this](TClientDataSet& ds) { cdsDocListBeforeEdit(ds); };
  cdsDocList.BeforeDelete = [this](TClientDataSet& ds) { cdsDocListBeforeDelete(ds); };
  cdsDocList.OnReconcileError = [this](TClientDataSet& ds, EReconcileError& e, TUpdateKind kind,
                                       TReconcileAction& action) { cdsDocListReconcileError(ds, e, kind, action); };
  dsDocList.SetDataSet(&cdsDocList);
  // Later parts arrive from the event loop, where no caller of OpenDocList is left to catch a
  // failure.
  DocListLoader.OnError = [](const Exception& e) {
    if (Application) Application->HandleException(e);
  };

  cdsClient.SetRemoteServer(&scCommon);
  cdsClient.SetProviderName(ServerSettings::dspClient);
  cdsClient.SetIndexFieldNames(QLatin1StringView(kClientName));
  cdsClient.OnNewRecord = [this](TClientDataSet& ds) { cdsClientNewRecord(ds); };
  cdsClient.OnReconcileError = [this](TClientDataSet& ds, EReconcileError& e, TUpdateKind kind,
                                      TReconcileAction& action) { cdsClientReconcileError(ds, e, kind, action); };
  dsClient.SetDataSet(&cdsClient);

  const struct {
    TAction& Action;
    const char* Category;
    QString Caption;
    void (TDMCommon::*Execute)();
  } actions[] = {
      {actNewDoc, "Doc", QStringLiteral("&Добавить"), &TDMCommon::actNewDocExecute},
      {actEditDoc, "Doc", QStringLiteral("&Изменить"), &TDMCommon::actEditDocExecute},
      {actDelDoc, "Doc", QStringLiteral("&Удалить"), &TDMCommon::actDelDocExecute},
      {actShowClients, "Client", QStringLiteral("&Клиенты"), &TDMCommon::actShowClientsExecute},
  };
  for (const auto& a : actions) {
    a.Action.SetCategory(QLatin1String(a.Category));
    a.Action.SetCaption(a.Caption);
    // The member pointer is copied into the handler, since the table is gone once the constructor
    // returns.
    a.Action.OnExecute = [this, execute = a.Execute] { (this->*execute)(); };
  }
}

void TDMCommon::actNewDocExecute() {
  if (DMDoc->EditDoc(0, true)) ReloadDocList();
}

void TDMCommon::actEditDocExecute() {
  // A closed or empty list, or one without this column, gives 0 below and so ends in the same
  // error as a bad identifier.
  const TField* id =
      cdsDocList.Active() && !cdsDocList.IsEmpty() ? cdsDocList.FindField(QLatin1StringView(kDocId)) : nullptr;
  const int docId = id ? id->AsInteger() : 0;  // a null reads as 0
  if (docId <= 0) throw Exception(QStringLiteral("Неправильный идентификатор документа"));
  if (DMDoc->EditDoc(docId, false)) ReloadDocList();
}

// The server's state for the period and the order the list was loaded with.
void TDMCommon::ReloadDocList() {
  cdsDocList.Close();
  OpenDocList();
}

void TDMCommon::OpenDocList() { DocListLoader.Open(); }
void TDMCommon::StopDocList() { DocListLoader.Stop(); }
// From the main window the dialog only maintains the directory: the row chosen does not matter.
void TDMCommon::actShowClientsExecute() { SelectClient(); }

QString TDMCommon::GetClientName(int clientId) {
  if (clientId == 0) return {};
  return IrdmCommonDisp(scCommon.AppServer()).ClientName(clientId);
}

int TDMCommon::SelectClient(TClientChoice choice) {
  TClientsDialog* dialog = Dialogs::Create(Dialogs::Clients);
  // Set up only after Create has succeeded, so a failed creation releases nothing here.
  const auto release = qScopeGuard([] { Dialogs::Clients.Release(); });  // also when the showing raises
  dialog->SetChoice(choice);
  // The identifier is read before the guard releases the dialog. Choosing client 17 with "OK"
  // gives 17; closing in another way gives 0, which the document dialog takes as "leave the party
  // alone".
  return dialog->ShowModal() == mrOk ? dialog->GetClientID() : 0;
}

// The request goes out as the row is started, not when it is posted, so adding a client needs the
// server from the first moment.
void TDMCommon::cdsClientNewRecord(TClientDataSet& dataSet) {
  const int32_t id = IrdmCommonDisp(scCommon.AppServer()).NewClientID();
  dataSet.FieldByName(QLatin1StringView(kClientId))->SetAsInteger(id);
}

void TDMCommon::cdsClientReconcileError(TClientDataSet&, EReconcileError& e, TUpdateKind, TReconcileAction& action) {
  action = TReconcileAction::Cancel;
  ShowMessage(e.Message());
}

// Delete runs cdsDocListBeforeDelete, which asks the user; a refusal throws EAbort out of Delete,
// so ApplyUpdates is not reached.
void TDMCommon::actDelDocExecute() {
  cdsDocList.Delete();
  // At once, all or nothing; the count of refusals is not needed, the
  // reconcile handler has shown them.
  cdsDocList.ApplyUpdates(0);
}

// Documents are created and changed through DMDoc->EditDoc, not in the rows of this list.
void TDMCommon::cdsDocListBeforeInsert(TClientDataSet&) { throw EAbort(); }
void TDMCommon::cdsDocListBeforeEdit(TClientDataSet&) { throw EAbort(); }

void TDMCommon::cdsDocListBeforeDelete(TClientDataSet&) {
  if (ConfirmYesNo(QStringLiteral("Вы действительно хотите удалить документ?")) != mrYes) throw EAbort();
}

// Inserts and edits are aborted above, so what the server refuses here is a deletion.
void TDMCommon::cdsDocListReconcileError(TClientDataSet&, EReconcileError& e, TUpdateKind, TReconcileAction& action) {
  action = TReconcileAction::Cancel;
  ShowMessage(e.Message());
}
