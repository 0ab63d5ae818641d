#pragma once
// Waiting for the program to get past a point, instead of sleeping: a marker
// posted behind everything already queued runs only after all of it has, so an
// assertion that something did NOT happen cannot pass by looking too early.

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

// Runs the event loop until every event and zero-timer queued so far, and what
// they queued in turn (up to "rounds" generations), has been handled.
inline void DrainEvents(int rounds = 3) {
  for (int i = 0; i < rounds; ++i) {
    bool reached = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&reached] { reached = true; });
    if (!QTest::qWaitFor([&reached] { return reached; }, 5000)) qWarning("DrainEvents: the marker did not run");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
