/*
 * Runs the client dialog over the shared client dataset, which is open only while the form is
 * shown. FormShow opens it, bbOKClick posts and sends the changes and records the chosen id, and
 * FormClose closes it and keeps that id only if the dialog ended with mrOk.
 */
#include "forms/FClient.h"

#include "forms/anchors.h"
#include "modules/DCommon.h"
#include "platform/data/dataset.h"
#include "platform/net/remotemodules.h"
#include "platform/ui/messagebox.h"

TFormClients* FormClients = nullptr;

namespace {
constexpr int kDesignedWidth = 352;
constexpr const char* kClientId = RemoteModules::ColumnName(RemoteModules::rdmCommon::dspClient, "CLIENT_ID");
constexpr const char* kClientName = RemoteModules::ColumnName(RemoteModules::rdmCommon::dspClient, "NAME");
}  // namespace

TFormClients::TFormClients() {
  ui.setupUi(this);
  SetPosition(TFormPosition::ScreenCenter);
  AnchorTopRight(ui.bbCancel, kDesignedWidth);
  AnchorTopRight(ui.bbOK, kDesignedWidth);
  ui.DBGrid->SetOptions(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgConfirmDelete |
                        dgCancelOnExit);
  ui.DBNav->SetVisibleButtons(nbInsert | nbDelete | nbEdit | nbPost | nbCancel);
  ui.DBNav->SetFlat(true);
  ui.bbOK->OnClick = [this] { bbOKClick(); };
  OnShow = [this] { FormShow(); };
  OnClose = [this] { FormClose(); };
  ui.DBGrid->setFocus();
}

void TFormClients::SetChoice(TClientChoice choice) {
  // A picker looks a client up by typing its name's first letters; F2 edits.
  TDBGridOptions options = ui.DBGrid->Options();
  // Only this flag changes; the grid's other options stay as the constructor set them.
  options.setFlag(dgIncrementalSearch, choice != TClientChoice::None);
  ui.DBGrid->SetOptions(options);
  ui.DBGrid->SetSearchFieldName(QLatin1StringView(kClientName));
  switch (choice) {
    case TClientChoice::None: SetCaption(QStringLiteral("Клиенты")); break;
    case TClientChoice::Supplier: SetCaption(QStringLiteral("Клиенты — выбор поставщика")); break;
    case TClientChoice::Recipient: SetCaption(QStringLiteral("Клиенты — выбор получателя")); break;
  }
}

void TFormClients::FormShow() { DMCommon->cdsClient.Open(); }

void TFormClients::bbOKClick() {
  TClientDataSet& clients = DMCommon->cdsClient;
  // A row still being edited is posted first, so that the id and the change count below include
  // it.
  if (IsEditing(clients.State())) clients.Post();
  FClientID = clients.FieldByName(QLatin1StringView(kClientId))->AsInteger();
  int errors = 0;
  // Every record is tried; the reconcile handler has shown and undone each refusal.
  if (clients.ChangeCount() > 0) errors = clients.ApplyUpdates(-1);
  // With nothing to send, errors stays 0 and the dialog ends at once. After a refusal it stays
  // open for another try.
  if (errors == 0) SetModalResult(mrOk);
}

void TFormClients::FormClose() {
  DMCommon->cdsClient.Close();
  // An earlier OK that met refusals has already set the id, so cancelling afterwards must reset it
  // to 0.
  if (ModalResult() != mrOk) FClientID = 0;
}
