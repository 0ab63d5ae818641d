#pragma once
// What an Alt chord does in every window of the program: it presses the
// accelerator it names ("&" in a caption) or does nothing at all. It never
// types its letter into a box or a grid.
//
// Qt matches an accelerator by the character the active layout gives, so
// Alt+Д would work only while the Russian layout is active. A chord Qt found
// no accelerator for is tried again here with the letter the other layout has
// on the same key (KeyboardLayouts): Alt+L presses "&Добавить" too.
//
// Installed on the application object for the lifetime of this object.

#include <QObject>

class QKeyEvent;
class QWidget;

class TAltChords : public QObject {
 public:
  TAltChords();
  ~TAltChords() override;

  // The visible, enabled control of "window" whose accelerator is Alt+"letter"
  // (a button, or a label that names a control), or nullptr.
  static QWidget* AcceleratorOf(QWidget* window, QChar letter);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Presses the button, or moves the focus to the control the label names, as
  // Qt does for an accelerator of the active layout.
  static void Activate(QWidget* control);
};
