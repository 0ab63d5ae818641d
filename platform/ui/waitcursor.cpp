/*
 * Turns the socket connections' wait hook into pushes and pops on Qt's override-cursor stack, so
 * true and false calls must pair.
 */
#include "platform/ui/waitcursor.h"

#include "platform/net/socketconnection.h"

#include <QCursor>
#include <QGuiApplication>

TWaitCursor::TWaitCursor() {
  TSocketConnection::SetWaitHook([](bool waiting) {
    if (!qGuiApp) return;
    if (waiting)
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
      QGuiApplication::restoreOverrideCursor();
  });
}

TWaitCursor::~TWaitCursor() { TSocketConnection::SetWaitHook(nullptr); }
