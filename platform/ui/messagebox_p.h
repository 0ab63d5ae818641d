#pragma once
// Internals of the message boxes, shared with the default error display.

#include "platform/ui/messagebox.h"

#include <QMessageBox>
#include <exception>
#include <initializer_list>
#include <utility>

// Shows a modal box with the given buttons (text, modal result), in order;
// Enter presses "defaultResult", Esc and the close box give "escapeResult".
// Returns the result of the button pressed.
int ShowBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
            std::initializer_list<std::pair<QString, int>> buttons, int defaultResult, int escapeResult);

// The default error box for "error" (nothing for EAbort), with or without an
// application object.
void ShowDefaultError(const std::exception& error);
