#include "tbutton.h"

#include "form.h"
#include "handler.h"
#include "taction.h"

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  // Set explicitly: outside a QDialog Qt would resolve it to false, and with
  // it Enter on the focused button clicks that button.
  setAutoDefault(true);
  connect(this, &QAbstractButton::clicked, this, &TButton::Clicked);
}

void TButton::Clicked() {
  if (FModalResult != 0)
    if (auto* form = qobject_cast<TForm*>(window())) form->SetModalResult(FModalResult);
  DoClick();
}

void TButton::DoClick() {
  if (FAction) {
    TAction* action = FAction;
    CallHandler([action] { action->Execute(); });
  } else if (OnClick) {
    CallHandler(OnClick);
  }
}

void TButton::SetAction(TAction* action) {
  disconnect(FActionConnection);
  FAction = action;
  if (!action) return;
  FActionConnection = connect(action, &TAction::Changed, this, &TButton::ActionChanged);
  ActionChanged();
}

void TButton::ActionChanged() {
  if (!FAction) return;
  setText(FAction->Caption());
  setEnabled(FAction->Enabled());
}
