/*
 * Converts between calendar dates, ISO text and the day count that TDateTime holds. ISO date text
 * goes through ParseCivil, which lets only real dates pass, and then DaysOfCivil, which counts
 * days by integer arithmetic. DaysOfDate and DateOfDays reach the same count through Julian days,
 * so both ways must agree on day 0. FromDateTime and ToDateTime share one sign rule for the time
 * of day and must change together.
 */
#include "platform/data/datetime.h"

#include <QRegularExpression>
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

// Days since 1899-12-30 of a valid proleptic Gregorian date with a year above 0.
int32_t DaysOfCivil(int y, int m, int d) {
  // Years from March on, so that the leap day ends the year; eras of 400 years.
  y -= m <= 2;
  // Plain division is enough, as y is not negative here: January of year 1 becomes year 0.
  const int era = y / 400;
  const int yearOfEra = y - era * 400;
  // March is month 0, and (153 * month + 2) / 5 gives the days before a month: 275 for December.
  // So 1899-12-30 is day 304 of its year and day 109511 of era 4, and 584388 + 109511 - 693899 is
  // 0.
  const int dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 693899;  // 0000-03-01 is day -693899
}

// "YYYY-MM-DD" in units of any width: the year, month and day of a real date.
template <class Unit>
bool ParseCivil(const Unit* t, qsizetype n, int& y, int& m, int& d) {
  // The length is tested first, so that the fixed positions read here and below exist.
  if (n != 10 || t[4] != '-' || t[7] != '-') return false;
  // A character below '0' wraps to a huge unsigned number, so the one test against 9 refuses both
  // sides.
  const auto digit = [t](int i) { return unsigned(t[i]) - unsigned('0'); };
  const unsigned y0 = digit(0), y1 = digit(1), y2 = digit(2), y3 = digit(3);
  const unsigned m0 = digit(5), m1 = digit(6), d0 = digit(8), d1 = digit(9);
  if ((y0 > 9) | (y1 > 9) | (y2 > 9) | (y3 > 9) | (m0 > 9) | (m1 > 9) | (d0 > 9) | (d1 > 9)) return false;
  y = int(y0 * 1000 + y1 * 100 + y2 * 10 + y3);
  m = int(m0 * 10 + m1);
  d = int(d0 * 10 + d1);
  // The month is checked before DaysInMonth uses it as a table index.
  return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

template <class Unit>
QDate ParseDate(const Unit* t, qsizetype n) {
  int y = 0, m = 0, d = 0;
  if (!ParseCivil(t, n, y, m, d)) return {};
  return DateOfDays(DaysOfCivil(y, m, d));
}

}  // namespace

int64_t DaysOfDate(QDate date) { return date.isValid() ? date.toJulianDay() - kEpochJulianDay : 0; }

QDate DateOfDays(int64_t days) { return QDate::fromJulianDay(kEpochJulianDay + days); }

QDate ParseIsoDate(const char* text, qsizetype length) { return ParseDate(text, length); }

QDate ParseIsoDate(QStringView text) { return ParseDate(text.utf16(), text.size()); }

bool ParseIsoDays(const char* text, qsizetype length, int32_t& days) {
  int y = 0, m = 0, d = 0;
  if (!ParseCivil(text, length, y, m, d)) return false;
  days = DaysOfCivil(y, m, d);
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
  // Adding the fraction on day -1 would make 06:00 into -0.75, which truncates to day 0, the wrong
  // date.
  return TDateTime(days < 0 ? days - fraction : days + fraction);
}

TDateTime TDateTime::Today() { return FromDate(QDate::currentDate()); }
TDateTime TDateTime::Now() { return FromDateTime(QDateTime::currentDateTime()); }

TDateTime TDateTime::DateOnly() const { return TDateTime(std::trunc(FDays)); }

QDate TDateTime::ToDate() const { return DateOfDays(int64_t(std::trunc(FDays))); }

QDateTime TDateTime::ToDateTime() const {
  const double fraction = std::fabs(FDays - std::trunc(FDays));
  const int ms = int(std::llround(fraction * kMsPerDay));
  // A fraction that rounds up to a whole day stays at its last millisecond, so the date does not
  // move on.
  return QDateTime(ToDate(), QTime(0, 0)).addMSecs(std::min(ms, int(kMsPerDay) - 1));
}

QDate PartialDate(QStringView text, QDate today, const QLocale& locale) {
  static const QRegularExpression partial(QStringLiteral("^(\\d{1,2})(?:[./-](\\d{1,2}))?$"));
  const QRegularExpressionMatch match = partial.match(text.trimmed());
  if (!match.hasMatch()) return {};
  const int first = match.captured(1).toInt();
  if (!match.hasCaptured(2)) return QDate(today.year(), today.month(), first);
  const int second = match.captured(2).toInt();
  const QString format = locale.dateFormat(QLocale::ShortFormat);
  // With a format like M/d/yy "5.3" is the 3rd of May; a format without M counts as day first.
  const bool monthFirst = format.indexOf(u'M') >= 0 && format.indexOf(u'M') < format.indexOf(u'd');
  return monthFirst ? QDate(today.year(), first, second) : QDate(today.year(), second, first);
}
