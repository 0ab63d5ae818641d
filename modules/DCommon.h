#pragma once
// The common data module: the document list of one period, the client
// directory, and the program's four user commands.
//
// Components, in the order of the description (destroyed in reverse, so the
// datasets go before the connection they read through).

#include "modules/dialoginterfaces.h"
#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/net/listloader.h"
#include "platform/net/socketconnection.h"
#include "platform/ui/datamodule.h"
#include "platform/ui/taction.h"

class TDMCommon : public TDataModule {
  Q_OBJECT
 public:
  TDMCommon();

  TSocketConnection scCommon{this};
  TClientDataSet cdsDocList{QStringLiteral("cdsDocList")};
  TDataSource dsDocList{QStringLiteral("dsDocList"), this};
  // Takes the list's later parts from the event loop (OpenDocList).
  TListLoader DocListLoader{cdsDocList, scCommon};
  TClientDataSet cdsClient{QStringLiteral("cdsClient")};
  TDataSource dsClient{QStringLiteral("dsClient"), this};
  TActionList ActionList{QStringLiteral("ActionList"), this};
  TAction actNewDoc{QStringLiteral("actNewDoc"), &ActionList};
  TAction actEditDoc{QStringLiteral("actEditDoc"), &ActionList};
  TAction actDelDoc{QStringLiteral("actDelDoc"), &ActionList};
  TAction actShowClients{QStringLiteral("actShowClients"), &ActionList};

  void actNewDocExecute();
  void actEditDocExecute();
  void actDelDocExecute();
  void actShowClientsExecute();

  // Opens the list with its parameters and order as they stand: returns once
  // its first part is shown, the rest follows from the event loop. A failure
  // of the rest is shown in the default error box and leaves the list closed.
  void OpenDocList();
  // Stops a list still arriving (closing the list does too).
  void StopDocList();

  // The client's name; empty for 0, without a request. Each other identifier is
  // one request to the server; failures reach the caller.
  QString GetClientName(int clientId);
  // Shows the directory, as the picker of "choice" when one is given; the
  // identifier chosen with "OK", else 0.
  int SelectClient(TClientChoice choice = TClientChoice::None);

 private:
  // The components' events, wired in the constructor.

  // A new row of the directory gets a fresh identifier from the server.
  void cdsClientNewRecord(TClientDataSet& dataSet);
  // Cancels the refused change and shows the server's text in a plain box.
  void cdsClientReconcileError(TClientDataSet& dataSet, EReconcileError& e, TUpdateKind updateKind,
                               TReconcileAction& action);

  // The list is never changed in place: inserts and edits end in a silent abort.
  void cdsDocListBeforeInsert(TClientDataSet& dataSet);
  void cdsDocListBeforeEdit(TClientDataSet& dataSet);
  // Asks "Вы действительно хотите удалить документ?"; anything but "&Да" aborts silently.
  void cdsDocListBeforeDelete(TClientDataSet& dataSet);
  // Cancels the refused change and shows the server's text in a plain box.
  void cdsDocListReconcileError(TClientDataSet& dataSet, EReconcileError& e, TUpdateKind updateKind,
                                TReconcileAction& action);

  void ReloadDocList();
};

extern TDMCommon* DMCommon;
