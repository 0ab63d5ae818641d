#include "platform/ui/tdatetimepicker.h"

#include <QLocale>
#include <QRegularExpression>

TDateTimePicker::TDateTimePicker(QWidget* parent) : QDateEdit(QDate::currentDate(), parent) {
  setDisplayFormat(ShortDateFormat());
  setCalendarPopup(true);
}

QString TDateTimePicker::ShortDateFormat() {
  QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
  static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
  format.replace(shortYear, QStringLiteral("yyyy"));
  return format;
}
