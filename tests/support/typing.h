#pragma once
// Keys and text sent as a user types them: to whatever has the focus, so that
// a grid's in-place editor gets the keys once typing has opened it.

#include <QApplication>
#include <QString>
#include <QTest>

inline void Key(QWidget* fallback, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
  QTest::keyClick(target, key, mods);
  QApplication::processEvents();  // an editor commits on Enter a moment later
}

inline void Type(QWidget* fallback, const QString& text) {
  for (const QChar c : text) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
    QTest::keyClicks(target, QString(c));
  }
}
