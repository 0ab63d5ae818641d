#pragma once
// The program's message boxes. Each is modal and returns the modal result of
// the button pressed; Esc and the close box give the cancel button's result.

#include <QString>

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// Error kind: caption "Ошибка", error icon, one "OK" button. Returns mrOk.
int MessageError(const QString& text);
// Confirmation kind: caption "Подтверждение", question-mark icon, "&Да" (default,
// Enter) and "&Нет" (cancel, Esc). Returns mrYes or mrNo.
int ConfirmYesNo(const QString& text);
// Confirmation kind with "OK" (default) and "Отмена" (cancel). Returns mrOk or mrCancel.
int ConfirmOkCancel(const QString& text);
// Plain message: the application's title as caption, no icon, one "OK" button.
void ShowMessage(const QString& text);
