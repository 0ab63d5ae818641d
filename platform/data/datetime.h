#pragma once
// Date-time values as a count of days since 1899-12-30 with the time of day as
// the fraction. Before day 0 the fraction still counts forward within the day
// (-1.25 is 1899-12-29 06:00), so truncating toward zero drops the time of day.
// Below the class: the one conversion between dates and that day count, and the
// one reader of ISO 8601 dates, for every layer that meets them as text.

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringView>
#include <compare>
#include <cstdint>

class TDateTime {
 public:
  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double days) : FDays(days) {}
  static TDateTime FromDate(QDate date);
  static TDateTime FromDateTime(const QDateTime& dateTime);  // local time of day
  static TDateTime Today();
  static TDateTime Now();

  constexpr double Days() const { return FDays; }
  // The time of day dropped, truncated toward zero.
  TDateTime DateOnly() const;
  QDate ToDate() const;
  QDateTime ToDateTime() const;  // local time, millisecond resolution

  friend constexpr auto operator<=>(TDateTime, TDateTime) = default;

 private:
  double FDays = 0;
};

// Days since 1899-12-30 of a day of the proleptic Gregorian calendar (0 for an
// invalid date), and the date of such a day count.
int64_t DaysOfDate(QDate date);
QDate DateOfDays(int64_t days);

// "YYYY-MM-DD" with a year 0001..9999 and a day its month has, nothing before
// or after it: the date, or an invalid QDate for any other text.
QDate ParseIsoDate(const char* text, qsizetype length);
QDate ParseIsoDate(QStringView text);
// The same read straight into the day count of DaysOfDate; false when the text
// is not such a date.
bool ParseIsoDays(const char* text, qsizetype length, int32_t& days);
// An ISO 8601 date and time of day, with seconds, milliseconds and a UTC offset
// or "Z" where given: the date-time in the offset it states (local time without
// one), or an invalid QDateTime.
QDateTime ParseIsoDateTime(QStringView text);

// A date typed in part, as a clerk types the day of this month: "5" is the 5th
// of the month of "today", "5.3" the 5th of March of its year (day and month
// in the order of the locale's short date format, either separated by its
// date separator, ".", "/" or "-"). An invalid QDate for anything else, a
// whole date included, or for a day the month does not have.
QDate PartialDate(QStringView text, QDate today, const QLocale& locale);
