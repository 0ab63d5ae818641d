#include "platform/ui/tbutton.h"

#include "platform/ui/form.h"
#include "platform/ui/handler.h"
#include "platform/ui/taction.h"

#include <QKeyEvent>

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  // Qt's auto-default juggling would clear a Default button's state when it
  // loses the focus outside a QDialog; Enter on the focused button is handled
  // in keyPressEvent instead.
  setAutoDefault(false);
  connect(this, &QAbstractButton::clicked, this, &TButton::Clicked);
}

void TButton::Clicked() {
  if (FModalResult != 0)
    if (auto* form = qobject_cast<TForm*>(window())) form->SetModalResult(FModalResult);
  DoClick();
}

void TButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    event->accept();
    Click();
    return;
  }
  QPushButton::keyPressEvent(event);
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
