/*
 * Runs a handler and turns whatever it raises into a report and a false result. Anything not
 * derived from std::exception is reported as an Exception with a general text.
 */
#include "platform/ui/handler.h"

#include "platform/data/errors.h"
#include "platform/ui/application.h"
#include "platform/ui/messagebox_p.h"

namespace {

void Report(const std::exception& error) {
  if (Application)
    Application->HandleException(error);
  else
    ShowDefaultError(error);
}

}  // namespace

bool CallHandler(const std::function<void()>& handler) {
  if (!handler) return true;
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    Report(error);
  } catch (...) {
    Report(Exception(QStringLiteral("Неизвестная ошибка")));
  }
  return false;
}
