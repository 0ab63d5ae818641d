/*
 * Works out money arithmetic and converts money to and from text, all on a 64-bit count of
 * ten-thousandths. Sums, products and negation widen to 128 bits first and come back through
 * Checked, which turns an unrepresentable result into EOverflow. DivRoundHalfEven rounds products,
 * whole units and the two formatters with a set number of decimals; conversion from double does
 * its own rounding.
 */
#include "platform/data/currency.h"

#include "platform/data/errors.h"

#include <limits>

namespace {

using Int128 = __int128;

[[noreturn]] void RaiseOverflow() { throw EOverflow(QStringLiteral("Переполнение денежного значения")); }

// The caller must widen before it computes: a sum made in 64 bits would have overflowed before
// this test saw it.
int64_t Checked(Int128 value) {
  if (value > std::numeric_limits<int64_t>::max() || value < std::numeric_limits<int64_t>::min()) RaiseOverflow();
  return int64_t(value);
}

// Divides by a positive divisor, rounding to nearest with halves to even.
Int128 DivRoundHalfEven(Int128 value, Int128 divisor) {
  Int128 q = value / divisor;  // truncated toward zero
  Int128 r = value % divisor;
  if (r == 0) return q;
  Int128 twice = (r < 0 ? -r : r) * 2;
  // The sign comes from the value, since q has none when it is 0: -6000 / 10000 gives q 0 and must
  // round to -1.
  int sign = value < 0 ? -1 : 1;
  // Over 10000, 25000 is a tie with q = 2 and stays 2; 35000 is a tie with q = 3 and becomes 4.
  if (twice > divisor || (twice == divisor && (q % 2 != 0))) q += sign;
  return q;
}

QString GroupDigits(const QString& digits, QChar separator) {
  QString out;
  out.reserve(digits.size() + digits.size() / 3);
  const int n = int(digits.size());
  for (int i = 0; i < n; ++i) {
    // Counts the digits still to come: "1234567" gets a separator before i = 1 (six left) and i =
    // 4 (three left).
    if (i > 0 && (n - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

}  // namespace

Currency Currency::FromUnits(int64_t units) { return Currency(Checked(Int128(units) * Scale)); }

Currency Currency::FromDouble(double value) {
  const double scaled = value * Scale;
  // Negated so that NaN, which fails both comparisons, is refused too. The bound lies just inside
  // the int64 range, which keeps the cast below defined.
  if (!(scaled > -9.2e18 && scaled < 9.2e18)) RaiseOverflow();
  double whole = double(int64_t(scaled));
  double frac = scaled - whole;
  int64_t raw = int64_t(whole);
  // The cast truncated toward zero, so frac has the sign of scaled and at most one of these two
  // lines changes raw.
  if (frac > 0.5 || (frac == 0.5 && (raw % 2 != 0))) ++raw;
  if (frac < -0.5 || (frac == -0.5 && (raw % 2 != 0))) --raw;
  return Currency(raw);
}

Currency Currency::Parse(const QString& input, const QLocale& locale) {
  const QString text = input.trimmed();
  const auto bad = [&] { return EConvertError(QStringLiteral("'%1' не является денежным значением").arg(input)); };
  if (text.isEmpty()) throw bad();
  const QChar decimal = locale.decimalPoint().isEmpty() ? QChar('.') : locale.decimalPoint().at(0);
  const QChar group = locale.groupSeparator().isEmpty() ? QChar(0xA0) : locale.groupSeparator().at(0);
  int i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+' || text[0] == QChar(0x2212)) {
    negative = text[0] != '+';
    ++i;
  }
  Int128 whole = 0;
  int fracDigits = 0;
  int64_t frac = 0;
  bool seenDigit = false, inFraction = false;
  for (; i < text.size(); ++i) {
    const QChar c = text[i];
    // isDigit also accepts digits of other scripts; the ASCII limit keeps d within 0 to 9.
    if (c.isDigit() && c.unicode() < 128) {
      seenDigit = true;
      const int d = c.unicode() - '0';
      if (inFraction) {
        if (++fracDigits > 4) throw bad();
        frac = frac * 10 + d;
      } else {
        whole = whole * 10 + d;
        // Tested at each digit, so a very long input cannot overflow the 128-bit accumulator
        // either.
        if (whole > Int128(std::numeric_limits<int64_t>::max())) throw bad();
      }
    } else if (!inFraction && (c == decimal || c == '.')) {
      inFraction = true;
    } else if (!inFraction && (c == group || c == ' ' || c == QChar(0xA0) || c == QChar(0x202F))) {
      continue;
    } else {
      throw bad();
    }
  }
  if (!seenDigit) throw bad();
  while (fracDigits++ < 4) frac *= 10;
  // "-1,5" has whole = 1 and frac padded from 5 to 5000, giving 15000, then -15000. Keeping the
  // sign apart lets "-0,5" stay negative.
  Int128 raw = whole * Scale + frac;
  if (negative) raw = -raw;
  try {
    return Currency(Checked(raw));
  } catch (const EOverflow&) {
    throw bad();
  }
}

QString Currency::ToString(const QLocale& locale) const {
  const Int128 value = FRaw;
  // Widened because the smallest int64 has no positive counterpart in 64 bits.
  const Int128 magnitude = value < 0 ? -value : value;
  QString text = QString::number(qulonglong(magnitude / Scale));
  int64_t frac = int64_t(magnitude % Scale);
  if (frac != 0) {
    QString digits = QString::number(frac).rightJustified(4, '0');
    while (digits.endsWith('0')) digits.chop(1);
    text += locale.decimalPoint() + digits;
  }
  return FRaw < 0 ? "-" + text : text;
}

QString Currency::Format(const QString& displayFormat, const QLocale& locale) const {
  if (displayFormat.isEmpty()) return ToString(locale);
  const int point = int(displayFormat.indexOf('.'));
  int decimals = 0;
  int shownDecimals = 0;  // the "0"s: always shown; a "#" only when its digit is not a trailing zero
  if (point >= 0)
    for (int i = point + 1; i < displayFormat.size() && (displayFormat[i] == '0' || displayFormat[i] == '#'); ++i) {
      ++decimals;
      // A "0" also forces the places before it: "0.0#" shows at least one decimal, "0.#0" shows
      // two.
      if (displayFormat[i] == '0') shownDecimals = decimals;
    }
  decimals = std::min(decimals, 4);
  shownDecimals = std::min(shownDecimals, decimals);
  const QString integerPart = point >= 0 ? displayFormat.left(point) : displayFormat;
  const bool grouped = integerPart.contains(' ') || integerPart.contains(',') || integerPart.contains(QChar(0xA0));

  Int128 pow = 1;
  for (int i = decimals; i < 4; ++i) pow *= 10;
  // With two decimals pow is 100: raw 12345678 becomes 123457, which unit = 100 splits into 1234
  // and 57.
  const Int128 rounded = DivRoundHalfEven(Int128(FRaw), pow);  // in units of 10^-decimals
  const Int128 magnitude = rounded < 0 ? -rounded : rounded;
  Int128 unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  QString whole = QString::number(qulonglong(magnitude / unit));
  QString text = grouped ? GroupDigits(whole, QChar(0xA0)) : whole;
  // With no decimals this yields "0", which the loop below strips, so no separator is added.
  QString fraction = QString::number(qulonglong(magnitude % unit)).rightJustified(decimals, '0');
  while (fraction.size() > shownDecimals && fraction.endsWith('0')) fraction.chop(1);
  if (!fraction.isEmpty()) text += locale.decimalPoint() + fraction;
  // The sign follows the rounded value: -0.004 with two decimals gives "0,00" without a minus.
  return rounded < 0 ? "-" + text : text;
}

QString Currency::ToCurrencyString(const QLocale& locale) const {
  // The locale places its sign and symbol around a number; its digits are
  // written here from the exact value, rounded half to even, since a double
  // would lose the last digits of large amounts.
  const QString pattern = locale.toCurrencyString(FRaw < 0 ? -1.0 : 1.0);
  const QString decimal = locale.decimalPoint();
  const QString one = locale.toString(1);
  const qsizetype at = pattern.indexOf(one);
  if (at < 0) return locale.toCurrencyString(ToDouble());  // a pattern without a plain digit one
  qsizetype end = at + one.size();
  int decimals = 0;
  const QString zero = locale.zeroDigit();
  // The zeros after the sample's separator tell how many decimals the locale's money format uses.
  if (pattern.mid(end, decimal.size()) == decimal) {
    end += decimal.size();
    while (decimals < 4 && pattern.mid(end, zero.size()) == zero) end += zero.size(), ++decimals;
  }
  Int128 pow = 1;
  for (int i = decimals; i < 4; ++i) pow *= 10;
  const Int128 rounded = DivRoundHalfEven(Int128(FRaw), pow);
  const Int128 magnitude = rounded < 0 ? -rounded : rounded;
  Int128 unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  QString number = locale.toString(qulonglong(magnitude / unit));
  if (decimals > 0) {
    QLocale plain = locale;
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    number += decimal + plain.toString(qulonglong(magnitude % unit)).rightJustified(decimals, zero.at(0));
  }
  return pattern.left(at) + number + pattern.mid(end);
}

int64_t Currency::RoundToUnits() const { return int64_t(DivRoundHalfEven(FRaw, Scale)); }

Currency Currency::operator-() const { return Currency(Checked(-Int128(FRaw))); }
Currency Currency::operator+(Currency other) const { return Currency(Checked(Int128(FRaw) + other.FRaw)); }
Currency Currency::operator-(Currency other) const { return Currency(Checked(Int128(FRaw) - other.FRaw)); }
Currency Currency::operator*(Currency other) const {
  // 1.5 * 0.0001 is 15000 * 1 / 10000 = 1.5, a tie that rounds to raw 2.
  return Currency(Checked(DivRoundHalfEven(Int128(FRaw) * Int128(other.FRaw), Scale)));
}
