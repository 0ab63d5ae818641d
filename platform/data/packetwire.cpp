/*
 * Checks and adapts single decoded values against the rules for currency and field types. Failures
 * come back as text, through the refusal argument or the return value, and nothing here raises an
 * error itself; an empty result from CoerceToField means the value was accepted.
 */
#include "platform/data/packetwire.h"

#include <limits>

namespace PacketWire {

namespace {

int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

Currency CurrencyOfDecimal(int64_t exponent, int64_t mantissa, QString& refusal) {
  // Zero is exact under any exponent, so it is taken before the exponent is checked.
  if (mantissa == 0) return Currency();
  // Stored as value * 10^4.
  if (exponent > 14 || exponent < -22) {
    refusal = QStringLiteral("currency not exact with four decimals");
    return {};
  }
  // The limits above keep the shift within -18 to 18, as 10^18 is the largest power of ten an
  // int64_t holds.
  const int shift = int(exponent) + 4;
  if (shift >= 0) {
    // Mantissa 1999 with exponent -2 has shift 2 and becomes raw 199900, which is 19.99. The
    // 128-bit product cannot overflow before the range test.
    const __int128 raw = __int128(mantissa) * Pow10(shift);
    if (raw > std::numeric_limits<int64_t>::max() || raw < std::numeric_limits<int64_t>::min()) {
      refusal = QStringLiteral("currency out of range");
      return {};
    }
    return Currency::FromRaw(int64_t(raw));
  }
  const int64_t divisor = Pow10(-shift);
  // Mantissa 1250000 with exponent -6 is divided by 100 into raw 12500, which is 1.25; 1234567
  // would leave 67 and is refused.
  if (mantissa % divisor != 0) {
    refusal = QStringLiteral("currency not exact with four decimals");
    return {};
  }
  return Currency::FromRaw(mantissa / divisor);
}

// May replace v with a wider number type in place. Null passes for every field, even a required
// one.
QString CoerceToField(Variant& v, const TFieldDef& f) {
  const TVarType got = v.Type();
  if (got == TVarType::Null) return {};
  switch (f.DataType) {
    case TFieldType::Integer:
      if (got == TVarType::Integer) return {};
      if (got == TVarType::LargeInt)
        return QStringLiteral("%1 does not fit the 32-bit field '%2'").arg(v.AsLargeInt()).arg(f.Name);
      break;
    case TFieldType::LargeInt:
      if (got == TVarType::LargeInt) return {};
      if (got == TVarType::Integer) {
        v = Variant(int64_t(*v.Get<int32_t>()));
        return {};
      }
      break;
    case TFieldType::Float:
      if (got == TVarType::Float) return {};
      if (got == TVarType::Integer || got == TVarType::LargeInt) {
        // Integers beyond 2^53 may be rounded here, as a double cannot hold them all.
        v = Variant(double(v.AsLargeInt()));
        return {};
      }
      break;
    case TFieldType::String:
    case TFieldType::Memo:
    case TFieldType::Blob:
      if (got == TVarType::String) return {};
      break;
    case TFieldType::Currency:
      if (got == TVarType::Currency) return {};
      break;
    case TFieldType::Boolean:
      if (got == TVarType::Boolean) return {};
      break;
    case TFieldType::Date:
      if (got == TVarType::Date) return {};
      break;
    case TFieldType::DateTime:
      if (got == TVarType::DateTime) return {};
      break;
    // A field of unknown type accepts nothing but null.
    case TFieldType::Unknown: break;
  }
  if (got == TVarType::Packet) return PacketInField(f);
  return QStringLiteral("%1 value in the %2 field '%3'")
      .arg(QLatin1StringView(VarTypeName(got)), QLatin1StringView(FieldTypeWireName(f.DataType)), f.Name);
}

// Only the first 40 characters are quoted, which bounds the message for long input.
QString NotADate(QStringView text) { return QStringLiteral("'%1' is not a date YYYY-MM-DD").arg(text.left(40)); }

QString NotADateTime(QStringView text) {
  return QStringLiteral("'%1' is not an RFC 3339 date-time").arg(text.left(64));
}

QString PacketInField(const TFieldDef& f) {
  return QStringLiteral("a data packet in the %1 field '%2'")
      .arg(QLatin1StringView(FieldTypeWireName(f.DataType)), f.Name);
}

}  // namespace PacketWire
