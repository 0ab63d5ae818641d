/*
 * Builds the message boxes on QMessageBox: ShowBox does the work, and the other functions choose
 * the icon, caption, buttons and results.
 */
#include "platform/ui/application.h"
#include "platform/ui/messagebox_p.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QPushButton>

int ShowBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
            std::initializer_list<std::pair<QString, int>> buttons, int defaultResult, int escapeResult) {
  QMessageBox box(icon, caption, text, QMessageBox::NoButton, QApplication::activeWindow());
  // Otherwise Qt would guess the format and render a text that looks like HTML as markup.
  box.setTextFormat(Qt::PlainText);
  QHash<QAbstractButton*, int> results;
  for (const auto& [label, result] : buttons) {
    // AcceptRole for all: the box itself attaches no meaning to them.
    QPushButton* button = box.addButton(label, QMessageBox::AcceptRole);
    results.insert(button, result);
    // One button may match both tests: the single OK of MessageError answers Enter and Esc alike.
    if (result == defaultResult) box.setDefaultButton(button);
    if (result == escapeResult) box.setEscapeButton(button);
  }
  box.exec();
  // If no button of the box was clicked, the lookup misses and gives escapeResult, so ConfirmYesNo
  // then answers mrNo.
  return results.value(box.clickedButton(), escapeResult);
}

int MessageError(const QString& text) {
  return ShowBox(QMessageBox::Critical, QStringLiteral("Ошибка"), text, {{QStringLiteral("OK"), mrOk}}, mrOk, mrOk);
}

int ConfirmYesNo(const QString& text) {
  return ShowBox(QMessageBox::Question, QStringLiteral("Подтверждение"), text,
                 {{QStringLiteral("&Да"), mrYes}, {QStringLiteral("&Нет"), mrNo}}, mrYes, mrNo);
}

int ConfirmOkCancel(const QString& text) {
  return ShowBox(QMessageBox::Question, QStringLiteral("Подтверждение"), text,
                 {{QStringLiteral("OK"), mrOk}, {QStringLiteral("Отмена"), mrCancel}}, mrOk, mrCancel);
}

void ShowMessage(const QString& text) {
  ShowBox(QMessageBox::NoIcon, ApplicationTitle(), text, {{QStringLiteral("OK"), mrOk}}, mrOk, mrOk);
}
