/*
 * Holds the checks and refusal wording shared when wire values are turned into field values:
 * whether a decimal is an exact currency, and whether a value may stand in a field of a given
 * type. A refused value is reported as text, not by an exception: CurrencyOfDecimal sets its
 * reference parameter, while CoerceToField returns the text, empty when the value is accepted. The
 * builders at the end only format, and InRow and InChange put a position in front of another
 * refusal. No state is kept between calls.
 */
#include "platform/wire/packetwire.h"

#include <limits>

namespace PacketWire {

namespace {

// Zero or a negative n gives 1. 10^18 is the largest power int64_t holds, so n must be bounded by
// the caller.
int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The names of a value's kind and of a field's type in a refusal.
const char* ValueKindName(TVarType type) {
  switch (type) {
    case TVarType::Null: return "пустое значение";
    case TVarType::Integer: return "целое число";
    case TVarType::LargeInt: return "большое целое число";
    case TVarType::Boolean: return "логическое значение";
    case TVarType::Float: return "число с плавающей точкой";
    case TVarType::Currency: return "денежная сумма";
    case TVarType::Date: return "дата";
    case TVarType::DateTime: return "дата и время";
    case TVarType::String: return "текст";
    case TVarType::Packet: return "пакет данных";
  }
  return "значение";
}

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::Integer: return "целое число";
    case TFieldType::LargeInt: return "большое целое число";
    case TFieldType::String: return "строка";
    case TFieldType::Currency: return "денежная сумма";
    case TFieldType::Float: return "число с плавающей точкой";
    case TFieldType::Boolean: return "логическое значение";
    case TFieldType::Date: return "дата";
    case TFieldType::DateTime: return "дата и время";
    case TFieldType::Memo: return "длинный текст";
    case TFieldType::Blob: return "двоичные данные";
    // Shares the fallback below with a number outside the enumeration.
    case TFieldType::Unknown: break;
  }
  return "неизвестный";
}

}  // namespace

Currency CurrencyOfDecimal(int64_t exponent, int64_t mantissa, QString& refusal) {
  // Zero is taken before the exponent is looked at, so it is accepted with any exponent.
  if (mantissa == 0) return Currency();
  // Stored as value * 10^4.
  if (exponent > 14 || exponent < -22) {
    refusal = QStringLiteral("денежная сумма не точна до четырех знаков после запятой");
    return {};
  }
  // The bounds above keep shift within -18..18, which Pow10 can hold. Beyond them no nonzero
  // mantissa could succeed: exponent 15 gives at least 10^19, over int64_t, and -23 needs a
  // divisor of 10^19, larger than any mantissa.
  const int shift = int(exponent) + 4;
  if (shift >= 0) {
    // The product can reach about 9.2 * 10^36, so it is formed in 128 bits and compared before
    // narrowing. Mantissa 5 with exponent 2 has shift 6 and gives raw 5000000, that is 500.0000.
    const __int128 raw = __int128(mantissa) * Pow10(shift);
    if (raw > std::numeric_limits<int64_t>::max() || raw < std::numeric_limits<int64_t>::min()) {
      refusal = QStringLiteral("денежная сумма вне допустимого диапазона");
      return {};
    }
    return Currency::FromRaw(int64_t(raw));
  }
  const int64_t divisor = Pow10(-shift);
  // Excess digits are accepted only when they are zeros. With exponent -6 the divisor is 100:
  // 1234500 gives raw 12345 (1.2345), while 1234550 leaves 50 and is refused, not rounded.
  if (mantissa % divisor != 0) {
    refusal = QStringLiteral("денежная сумма не точна до четырех знаков после запятой");
    return {};
  }
  return Currency::FromRaw(mantissa / divisor);
}

QString CoerceToField(Variant& v, const TFieldDef& f) {
  const TVarType got = v.Type();
  // Null passes for every field type, Unknown included; Required is not consulted here.
  if (got == TVarType::Null) return {};
  switch (f.DataType) {
    case TFieldType::Integer:
      if (got == TVarType::Integer) return {};
      // Refused by kind alone, without a range test: a number for this field must arrive as
      // Integer.
      if (got == TVarType::LargeInt)
        return QStringLiteral("%1 не помещается в 32-битное поле '%2'").arg(v.AsLargeInt()).arg(f.Name);
      break;
    case TFieldType::LargeInt:
      if (got == TVarType::LargeInt) return {};
      if (got == TVarType::Integer) {
        // Replaced, not just accepted, so that the value's kind matches the field's.
        v = Variant(int64_t(*v.Get<int32_t>()));
        return {};
      }
      break;
    case TFieldType::Float:
      if (got == TVarType::Float) return {};
      if (got == TVarType::Integer || got == TVarType::LargeInt) {
        // A double is exact for integers up to 2^53; larger ones may be rounded.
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
    case TFieldType::Unknown: break;
  }
  // Reached by each case that breaks out, so an Unknown field takes nothing but null.
  if (got == TVarType::Packet) return PacketInField(f);
  return QStringLiteral("%1 в поле '%2' типа «%3»")
      .arg(QString::fromUtf8(ValueKindName(got)), f.Name, QString::fromUtf8(FieldTypeName(f.DataType)));
}

QString NotADate(QStringView text) { return QStringLiteral("'%1' не дата вида ГГГГ-ММ-ДД").arg(text.left(40)); }

QString NotADateTime(QStringView text) { return QStringLiteral("'%1' не дата и время по RFC 3339").arg(text.left(64)); }

QString PacketInField(const TFieldDef& f) {
  return QStringLiteral("пакет данных в поле '%1' типа «%2»").arg(f.Name, QString::fromUtf8(FieldTypeName(f.DataType)));
}

QString InRow(qsizetype row, const QString& what) {
  // Both texts go into one arg call, which substitutes in a single pass: a "%1" inside "what"
  // stays as it is.
  return QStringLiteral("запись %1: %2").arg(QString::number(row), what);
}

QString InChange(qsizetype change, const QString& what) {
  return QStringLiteral("изменение %1: %2").arg(QString::number(change), what);
}

QString ValuesForFields(qsizetype values, qsizetype fields) {
  return QStringLiteral("значений: %1, а полей: %2").arg(values).arg(fields);
}

QString MoreValuesThanFields(qsizetype fields) { return QStringLiteral("значений больше, чем полей (%1)").arg(fields); }

QString GivenTwice(QLatin1StringView key) { return QStringLiteral("\"%1\" указано дважды").arg(key); }

QString PacketWithoutFields() { return QStringLiteral("пакет данных без \"fields\""); }

QString CurrencyShape() {
  return QStringLiteral("денежная сумма (метка 4) должна быть массивом [показатель степени, мантисса]");
}

QString UnknownSimpleValue(uint64_t value) { return QStringLiteral("неизвестное простое значение %1").arg(value); }

QString UnsupportedTag(uint64_t tag) { return QStringLiteral("неподдерживаемая метка %1").arg(tag); }

}  // namespace PacketWire
