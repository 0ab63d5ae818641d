#pragma once
// Runs a test's script inside a modal dialog: once the dialog is the active
// modal window (after any box its opening raised), the script gets it and
// must end it.

#include <QApplication>
#include <QTimer>
#include <functional>

template <class TDialog>
class WhenDialogActive {
 public:
  using TScript = std::function<void(TDialog&)>;
  // "instance" is the dialog's instance reference, set while it is shown.
  WhenDialogActive(TDialog*& instance, TScript script) : FInstance(instance), FScript(std::move(script)) {
    QObject::connect(&FPoll, &QTimer::timeout, [this] {
      if (!FInstance || QApplication::activeModalWidget() != FInstance || FRan) return;
      FRan = true;
      FPoll.stop();
      FScript(*FInstance);
    });
    FPoll.start(5);
  }
  bool Ran() const { return FRan; }

 private:
  TDialog*& FInstance;
  TScript FScript;
  QTimer FPoll;
  bool FRan = false;
};
