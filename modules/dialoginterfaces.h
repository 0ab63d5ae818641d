#pragma once
// The dialogs the data modules show. Their windows are built in the forms layer,
// above the modules, so a module knows each dialog only by the interface
// declared here, and the program registers once how each one is created into
// its instance reference and released again (RegisterDialogs, forms/dialogs.h).

#include "platform/data/datetime.h"
#include "platform/data/errors.h"
#include "platform/ui/form.h"

// What the client directory is shown for: maintaining the directory, or
// picking one of a document's parties.
enum class TClientChoice { None, Supplier, Recipient };

// The client directory, also the client picker (TFormClients).
class TClientsDialog : public TForm {
 public:
  using TForm::TForm;
  // The identifier chosen with "OK"; 0 for none.
  virtual int GetClientID() const = 0;
  // Set before the showing: a picker says in its caption what it picks.
  virtual void SetChoice(TClientChoice choice) = 0;
};

// The in/out report window (TFormInOut): it loads the report when shown.
class TInOutDialog : public TForm {
 public:
  using TForm::TForm;
  // The period its pickers show, whole days.
  virtual void SetPeriod(TDateTime firstDay, TDateTime lastDay) = 0;
};

// How a dialog is created into its instance reference and released from it.
template <class TDialog>
struct TDialogClass {
  TDialog* (*Create)() = nullptr;
  void (*Release)() = nullptr;
};

namespace Dialogs {

inline TDialogClass<TClientsDialog> Clients;
// The document dialog (TFormDoc): everything it shows lives in DMDoc.
inline TDialogClass<TForm> Doc;
inline TDialogClass<TInOutDialog> InOut;

// Creates the dialog; raises when the program registered none of that class.
template <class TDialog>
TDialog* Create(const TDialogClass<TDialog>& dialogClass) {
  if (!dialogClass.Create || !dialogClass.Release)
    throw Exception(QStringLiteral("Окно не зарегистрировано в программе"));
  return dialogClass.Create();
}

}  // namespace Dialogs
