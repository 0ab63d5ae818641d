#pragma once
// A push button. A click, by the user or by Click(), first gives the button's
// window its ModalResult (when not mrNone), then runs OnClick, or executes the
// linked action, through CallHandler. Cancel: Esc in its window clicks it.
// Default (QPushButton's): Enter in its window clicks it. Enter on a focused
// button clicks that button. "&" in the caption marks the accelerator.
//
// Designer files may set "modalResult" and "cancel" as properties and link an
// action with the dynamic property "action" ("DMCommon.actShowClients").

#include "platform/ui/dataaware.h"
#include "platform/ui/taction.h"

#include <QPointer>
#include <QPushButton>
#include <functional>

class TButton : public QPushButton, public IActionLink {
  Q_OBJECT
  Q_PROPERTY(int modalResult READ ModalResult WRITE setModalResult)
  Q_PROPERTY(bool cancel READ Cancel WRITE setCancel)
 public:
  explicit TButton(QWidget* parent = nullptr);

  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  int ModalResult() const { return FModalResult; }
  void SetModalResult(int result) { FModalResult = result; }
  bool Cancel() const { return FCancel; }
  void SetCancel(bool cancel) { FCancel = cancel; }
  bool Default() const { return isDefault(); }
  void SetDefault(bool isDefaultButton) { setDefault(isDefaultButton); }

  std::function<void()> OnClick;
  // A click exactly as the user's press (nothing when disabled).
  void Click() { click(); }

  // Shows the action's caption (following its changes) and executes it on
  // click instead of OnClick. Null unlinks.
  void SetAction(TAction* action) override;
  TAction* Action() const { return FAction; }

  // For the setters uic generates from Designer files.
  void setModalResult(int result) { SetModalResult(result); }
  void setCancel(bool cancel) { SetCancel(cancel); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // What a click does after the modal result is passed on; TBitBtn's close
  // kind overrides it.
  virtual void DoClick();

 private:
  void Clicked();
  void ActionChanged();

  int FModalResult = 0;
  bool FCancel = false;
  QPointer<TAction> FAction;
  QMetaObject::Connection FActionConnection;
};
