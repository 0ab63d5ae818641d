#pragma once
// The client directory: every client in an editable grid, ordered by name.
// Changes stay in the directory's change log until "OK" sends them all at once;
// "OK" ends the dialog only when the server took every one, and then with the
// current row's client. Any other ending discards what was not sent.
// Shown by DMCommon->SelectClient, which owns its one showing.

#include "modules/dialoginterfaces.h"
#include "ui_FClient.h"

class TFormClients : public TClientsDialog {
  Q_OBJECT
 public:
  TFormClients();

  int GetClientID() const override { return FClientID; }
  // A picker's caption names what is picked: "Клиенты — выбор поставщика".
  void SetChoice(TClientChoice choice) override;

  void bbOKClick();
  void FormShow();
  void FormClose();

 private:
  Ui::TFormClients ui;
  int FClientID = 0;
};

// The dialog while SelectClient shows it, else nullptr.
extern TFormClients* FormClients;
