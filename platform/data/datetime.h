#pragma once
// Date-time values as a count of days since 1899-12-30 with the time of day as
// the fraction. Before day 0 the fraction still counts forward within the day
// (-1.25 is 1899-12-29 06:00), so truncating toward zero drops the time of day.

#include <QDate>
#include <QDateTime>
#include <compare>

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
