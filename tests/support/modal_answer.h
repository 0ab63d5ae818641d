#pragma once
// Answers modal windows through the real widgets: a timer polls for the
// active modal widget (QApplication::activeModalWidget) and hands it to the
// test's answer, once per answer queued.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

// What a message box showed.
struct BoxSeen {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;  // in order
  QString defaultButton;
  QString escapeButton;
};

inline BoxSeen Describe(QMessageBox* box) {
  BoxSeen seen;
  seen.caption = box->windowTitle();
  seen.text = box->text();
  seen.icon = box->icon();
  for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
  if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
  if (box->escapeButton()) seen.escapeButton = box->escapeButton()->text();
  return seen;
}

inline QAbstractButton* BoxButton(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == text) return button;
  return nullptr;
}

// Which modal widgets an answerer looks at: all, or only message boxes (when
// the test itself drives a modal dialog and answers the boxes it raises).
enum class TModalKinds { All, MessageBoxesOnly };

// Queued answers, each run on the next modal widget that is not the one the
// previous answer was given to (a window that stays open is not answered
// twice by accident). Counts the modal widgets it saw.
class ModalAnswerer : public QObject {
 public:
  using Answer = std::function<void(QWidget*)>;
  explicit ModalAnswerer(TModalKinds kinds = TModalKinds::All) : FKinds(kinds) {
    connect(&FTimer, &QTimer::timeout, this, &ModalAnswerer::Poll);
    FTimer.start(5);
  }
  // "answer" gets the modal widget; it may press a button, send a key, or
  // start another answer.
  void Then(Answer answer) { FAnswers.push_back(std::move(answer)); }
  // Presses the message box button with that text and records the box.
  void Press(const QString& buttonText, BoxSeen* seen = nullptr) {
    Then([buttonText, seen](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box) return;
      if (seen) *seen = Describe(box);
      if (QAbstractButton* button = BoxButton(box, buttonText)) button->click();
    });
  }
  int Seen() const { return FSeen; }
  bool Idle() const { return FAnswers.empty(); }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == FLast) return;
    if (FKinds == TModalKinds::MessageBoxesOnly && !qobject_cast<QMessageBox*>(modal)) return;
    FLast = modal;
    ++FSeen;
    if (FAnswers.empty()) return;
    Answer answer = std::move(FAnswers.front());
    FAnswers.pop_front();
    answer(modal);
  }

  TModalKinds FKinds;
  QTimer FTimer;
  std::deque<Answer> FAnswers;
  QPointer<QWidget> FLast;
  int FSeen = 0;
};
