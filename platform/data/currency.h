#pragma once
// Money: fixed point, an int64 scaled by 10000 (four decimals). Arithmetic is
// exact; a result outside the int64 range raises EOverflow instead of wrapping.

#include <QLocale>
#include <QString>
#include <compare>
#include <cstdint>

class Currency {
 public:
  static constexpr int64_t Scale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t raw) { return Currency(raw); }
  static Currency FromUnits(int64_t units);  // whole units; EOverflow out of range
  static Currency FromDouble(double value);  // rounded to four decimals, halves to even
  // Parses "1234,5", "-0.0001", "1 234,50" with the locale's separators (the C
  // locale's '.' is accepted as well); more than four decimals is an EConvertError.
  static Currency Parse(const QString& text, const QLocale& locale = QLocale());

  constexpr int64_t Raw() const { return FRaw; }
  double ToDouble() const { return double(FRaw) / Scale; }
  bool IsZero() const { return FRaw == 0; }
  int64_t RoundToUnits() const;  // nearest whole unit, halves to even

  // Shortest exact text: "7,5", "-0,0001", "12" (locale decimal separator, no grouping).
  QString ToString(const QLocale& locale = QLocale()) const;
  // Display formats of the "# ##0.00" family: grouping by three with U+00A0 when
  // the format has a space or ',' group mark, the given number of decimals
  // (rounded half to even; a "#" decimal shows only when it is no trailing
  // zero: "0.####" gives "3" and "0,0001"), the minus sign in front. An empty
  // format is ToString.
  QString Format(const QString& displayFormat, const QLocale& locale = QLocale()) const;
  // The user's regional money format, currency sign included.
  QString ToCurrencyString(const QLocale& locale = QLocale()) const;

  Currency operator-() const;
  Currency operator+(Currency other) const;
  Currency operator-(Currency other) const;
  Currency& operator+=(Currency other) { return *this = *this + other; }
  Currency& operator-=(Currency other) { return *this = *this - other; }
  // The line amount rule: both scaled integers multiplied exactly (128 bits),
  // divided by 10000, rounded to the nearest integer with halves to the even one.
  Currency operator*(Currency other) const;

  friend constexpr auto operator<=>(Currency, Currency) = default;

 private:
  constexpr explicit Currency(int64_t raw) : FRaw(raw) {}
  int64_t FRaw = 0;
};
