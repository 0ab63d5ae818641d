#pragma once
// Runs a test's script inside a modal dialog: once the dialog is the active
// modal window (after any box its opening raised), the script gets it and
// must end it. What the script raises fails the test and cancels the dialog.

#include "platform/ui/form.h"
#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QTimer>
#include <exception>
#include <functional>
#include <gtest/gtest.h>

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
      // Nothing may cross Qt's event loop (Qt aborts, and the reason is lost):
      // what the script raises, a control not found say, fails the test, and
      // the dialog is cancelled so that the test goes on.
      try {
        FScript(*FInstance);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the script in the dialog raised: " << e.what();
        FInstance->SetModalResult(mrCancel);
      }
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
