#include "platform/ui/altchords.h"

#include "platform/ui/keyboardlayouts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>

namespace {

// Alt alone with the key: Ctrl+Alt is AltGr on Windows, which types characters.
bool IsAltChord(const QKeyEvent& key) {
  const Qt::KeyboardModifiers mods = key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  return mods == Qt::AltModifier;
}

// The accelerator letter a caption marks with "&", upper case; null when none.
QChar MarkedLetter(const QString& caption) {
  const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
  if (mnemonic.isEmpty()) return {};
  const int key = mnemonic[0].key();
  return key <= 0xFFFF ? QChar(key).toUpper() : QChar();
}

QChar KeyLetter(const QKeyEvent& key) {
  if (!key.text().isEmpty()) return key.text().at(0).toUpper();
  return key.key() <= 0xFFFF ? QChar(key.key()).toUpper() : QChar();
}

}  // namespace

TAltChords::TAltChords() { qApp->installEventFilter(this); }

TAltChords::~TAltChords() {
  if (qApp) qApp->removeEventFilter(this);
}

QWidget* TAltChords::AcceleratorOf(QWidget* window, QChar letter) {
  if (!window || letter.isNull()) return nullptr;
  const QChar wanted = letter.toUpper();
  const QList<QWidget*> controls = window->findChildren<QWidget*>();
  for (QWidget* control : controls) {
    if (control->window() != window || !control->isVisible() || !control->isEnabled()) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      if (MarkedLetter(button->text()) == wanted) return button;
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
      if (label->buddy() && label->buddy()->isEnabled() && MarkedLetter(label->text()) == wanted) return label;
    }
  }
  return nullptr;
}

void TAltChords::Activate(QWidget* control) {
  if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->animateClick();  // the focus stays where it is, as with Qt's own
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->buddy()->setFocus(Qt::ShortcutFocusReason);
  }
}

bool TAltChords::eventFilter(QObject* watched, QEvent* event) {
  // A key press reaches the filter only when no shortcut took it: Qt found no
  // accelerator for the layout's own letter.
  // A menu takes its letters with or without Alt, as Qt's menus do.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || qobject_cast<QMenu*>(watched)) return false;
  const auto& key = static_cast<const QKeyEvent&>(*event);
  if (!IsAltChord(key)) return false;
  const QChar letter = KeyLetter(key);
  if (letter.isNull() || !letter.isPrint()) return false;  // Alt+Down and the like are the controls' own
  if (QWidget* control =
          AcceleratorOf(static_cast<QWidget*>(watched)->window(), KeyboardLayouts::TwinOnSameKey(letter)))
    Activate(control);
  // Taken either way: the letter must not reach a box, nor start an edit in a grid.
  return true;
}
