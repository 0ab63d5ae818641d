#include "platform/ui/closerequests.h"

#include "platform/ui/application.h"
#include "platform/ui/form.h"

#include <QApplication>
#include <QWindow>
#include <private/qwindow_p.h>
#include <qpa/qwindowsysteminterface_p.h>

namespace {

// The window's TForm when Qt would drop a close request for it.
TForm* BlockedForm(QWindow* window) {
  if (!window) return nullptr;
  const QWindowPrivate* d = QWindowPrivate::get(window);
  // Qt's own condition: a request the program makes itself (QWindow::close)
  // is let through even to a blocked window.
  if (!d->blockedByModalWindow || d->inClose) return nullptr;
  const QList<QWidget*> windows = QApplication::topLevelWidgets();
  for (QWidget* widget : windows)
    if (widget->windowHandle() == window) return qobject_cast<TForm*>(widget);
  return nullptr;
}

}  // namespace

class TCloseRequests::THandler : public QWindowSystemEventHandler {
 public:
  explicit THandler(TApplication& application) : FApplication(application) {}

  bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) override {
    if (event->type == QWindowSystemInterfacePrivate::Close) {
      // The type tag names the class (Qt's own dispatch reads it the same way).
      auto* close = static_cast<QWindowSystemInterfacePrivate::CloseEvent*>(event);
      if (TForm* form = BlockedForm(close->window.data())) {
        // Not closed by the window system: our code hides what it ends, as
        // TForm::closeEvent does.
        event->eventAccepted = false;
        FApplication.CloseBlocked(form);
        return true;
      }
    }
    return QWindowSystemEventHandler::sendEvent(event);
  }

 private:
  TApplication& FApplication;
};

TCloseRequests::TCloseRequests(TApplication& application) : FHandler(std::make_unique<THandler>(application)) {
  // Does nothing while another handler is installed.
  QWindowSystemInterfacePrivate::installWindowSystemEventHandler(FHandler.get());
}

// QWindowSystemEventHandler's destructor removes the handler when it is the installed one.
TCloseRequests::~TCloseRequests() = default;
