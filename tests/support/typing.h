#pragma once
// Keys and text sent as a user types them: to whatever has the focus, so that
// a grid's in-place editor gets the keys once typing has opened it.

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QTest>

inline void Key(QWidget* fallback, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
  QTest::keyClick(target, key, mods);
  QApplication::processEvents();  // an editor commits on Enter a moment later
}

// Any text, Cyrillic and emoji included: each character (a surrogate pair as
// one) is a key press and release that carries it as its text.
inline void Type(QWidget* fallback, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString character = text.mid(i, length);
    i += length - 1;
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
    QTest::sendKeyEvent(QTest::Press, target, Qt::Key_unknown, character, Qt::NoModifier);
    target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
    QTest::sendKeyEvent(QTest::Release, target, Qt::Key_unknown, character, Qt::NoModifier);
  }
}

// Alt with the key that types "typed" in the active layout, as the window
// system reports it: Alt+Д while the Russian layout is active, Alt+L for the
// same key while the Latin one is.
inline void AltKey(QWidget* fallback, QChar typed) {
  const QChar upper = typed.toUpper();
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
  QTest::sendKeyEvent(QTest::Press, target, Qt::Key(upper.unicode()), QString(typed.toLower()), Qt::AltModifier);
  target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
  QTest::sendKeyEvent(QTest::Release, target, Qt::Key(upper.unicode()), QString(typed.toLower()), Qt::AltModifier);
  QApplication::processEvents();
}
