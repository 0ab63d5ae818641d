#include "platform/data/datetime.h"

#include <cmath>

namespace {

constexpr double kMsPerDay = 86400000.0;
// The Julian day of 1899-12-30, day 0.
constexpr int64_t kEpochJulianDay = 2415019;

bool IsLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// The Julian day of a valid proleptic Gregorian date with a year above 0.
int64_t JulianDayOf(int y, int m, int d) {
  // Years from March on, so that the leap day ends the year.
  const int64_t a = m <= 2 ? 1 : 0;
  const int64_t year = y + 4800 - a;
  const int64_t month = m + 12 * a - 3;
  return d + (153 * month + 2) / 5 + 365 * year + year / 4 - year / 100 + year / 400 - 32045;
}

// "YYYY-MM-DD" in units of any width: the year, month and day of a real date.
template <class Unit>
bool ParseCivil(const Unit* t, qsizetype n, int& y, int& m, int& d) {
  if (n != 10 || t[4] != '-' || t[7] != '-') return false;
  int digits[8];
  int k = 0;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    const auto digit = unsigned(t[i]) - unsigned('0');
    if (digit > 9) return false;
    digits[k++] = int(digit);
  }
  y = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  m = digits[4] * 10 + digits[5];
  d = digits[6] * 10 + digits[7];
  return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

template <class Unit>
QDate ParseDate(const Unit* t, qsizetype n) {
  int y = 0, m = 0, d = 0;
  if (!ParseCivil(t, n, y, m, d)) return {};
  return QDate::fromJulianDay(JulianDayOf(y, m, d));
}

}  // namespace

int64_t DaysOfDate(QDate date) { return date.isValid() ? date.toJulianDay() - kEpochJulianDay : 0; }

QDate DateOfDays(int64_t days) { return QDate::fromJulianDay(kEpochJulianDay + days); }

QDate ParseIsoDate(const char* text, qsizetype length) { return ParseDate(text, length); }

QDate ParseIsoDate(QStringView text) { return ParseDate(text.utf16(), text.size()); }

bool ParseIsoDays(const char* text, qsizetype length, int32_t& days) {
  int y = 0, m = 0, d = 0;
  if (!ParseCivil(text, length, y, m, d)) return false;
  days = int32_t(JulianDayOf(y, m, d) - kEpochJulianDay);
  return true;
}

QDateTime ParseIsoDateTime(QStringView text) {
  // No date-time of the format is this long; a longer text is not parsed at all.
  if (text.size() > 64) return {};
  return QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
}

TDateTime TDateTime::FromDate(QDate date) { return TDateTime(double(DaysOfDate(date))); }

TDateTime TDateTime::FromDateTime(const QDateTime& dateTime) {
  const double days = double(DaysOfDate(dateTime.date()));
  const double fraction = dateTime.time().msecsSinceStartOfDay() / kMsPerDay;
  return TDateTime(days < 0 ? days - fraction : days + fraction);
}

TDateTime TDateTime::Today() { return FromDate(QDate::currentDate()); }
TDateTime TDateTime::Now() { return FromDateTime(QDateTime::currentDateTime()); }

TDateTime TDateTime::DateOnly() const { return TDateTime(std::trunc(FDays)); }

QDate TDateTime::ToDate() const { return DateOfDays(int64_t(std::trunc(FDays))); }

QDateTime TDateTime::ToDateTime() const {
  const double fraction = std::fabs(FDays - std::trunc(FDays));
  const int ms = int(std::llround(fraction * kMsPerDay));
  return QDateTime(ToDate(), QTime(0, 0)).addMSecs(std::min(ms, int(kMsPerDay) - 1));
}
