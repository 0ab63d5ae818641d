/*
 * Converts the value a Variant holds to the kind a caller asks for, and compares two values. The
 * conversions switch on Type(), which is the index of the stored alternative, so TVarType and the
 * std::variant list in the header must keep the same order. Null reads as a zero, false, empty or
 * default value except in AsPacket, and kinds with no reading end in CannotConvert, which throws.
 * AsInteger narrows the result of AsLargeInt, AsDate that of AsDateTime, and Compare falls back on
 * AsString or AsFloat when the kinds differ.
 */
#include "platform/data/variant.h"

#include "platform/data/datapacket.h"
#include "platform/data/errors.h"

#include <cmath>
#include <limits>

// Date and DateTime share one name, so an error text does not tell them apart. CannotConvert reads
// the result as Latin-1, so the names must stay within that set.
const char* VarTypeName(TVarType type) {
  switch (type) {
    case TVarType::Null: return "Null";
    case TVarType::Integer: return "Integer";
    case TVarType::LargeInt: return "Int64";
    case TVarType::Boolean: return "Boolean";
    case TVarType::Float: return "Double";
    case TVarType::Currency: return "Currency";
    case TVarType::Date: return "Date";
    case TVarType::DateTime: return "Date";
    case TVarType::String: return "String";
    case TVarType::Packet: return "Array";
  }
  return "Unknown";
}

namespace {

// Being noreturn, it can end a switch in a function that must return a value.
[[noreturn]] void CannotConvert(TVarType from, TVarType to) {
  throw EConvertError(QStringLiteral("Невозможно преобразовать значение типа (%1) в тип (%2)")
                          .arg(QLatin1String(VarTypeName(from)), QLatin1String(VarTypeName(to))));
}

// Spaces around the number are dropped, but the rest must be a whole decimal number that fits 64
// bits: " 12 " gives 12, while "12.5" and empty text throw. The message quotes the text untrimmed.
int64_t ParseInteger(const QString& text, TVarType to) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  if (!ok) throw EConvertError(QStringLiteral("'%1' не является целым числом").arg(text));
  (void)to;
  return v;
}

}  // namespace

// True reads as -1, not 1. Dates and packets have no integer reading and throw.
int64_t Variant::AsLargeInt() const {
  switch (Type()) {
    case TVarType::Null: return 0;
    case TVarType::Integer: return *Get<int32_t>();
    case TVarType::LargeInt: return *Get<int64_t>();
    case TVarType::Boolean: return *Get<bool>() ? -1 : 0;
    case TVarType::Float: {
      // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
      // 4.
      const double d = std::nearbyint(*Get<double>());
      // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
      // The limit lies a little under 2^63 (about 9.223e18), so the cast below cannot overflow.
      if (!(d >= -9.2e18 && d <= 9.2e18)) CannotConvert(Type(), TVarType::LargeInt);
      return int64_t(d);
    }
    case TVarType::Currency: return Get<Currency>()->RoundToUnits();
    case TVarType::String: return ParseInteger(*Get<QString>(), TVarType::LargeInt);
    default: CannotConvert(Type(), TVarType::LargeInt);
  }
}

int32_t Variant::AsInteger() const {
  const int64_t v = AsLargeInt();
  // The check is made on the 64-bit value, before narrowing: 2147483648 throws instead of wrapping
  // to a negative number.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EConvertError(QStringLiteral("%1 выходит за пределы 32-битного целого").arg(v));
  return int32_t(v);
}

bool Variant::AsBoolean() const {
  switch (Type()) {
    case TVarType::Null: return false;
    case TVarType::Boolean: return *Get<bool>();
    case TVarType::Integer:
    case TVarType::LargeInt: return AsLargeInt() != 0;
    // Text is matched against a fixed list, not parsed as a number: "2" throws, although the
    // integer 2 reads as true.
    case TVarType::String: {
      const QString t = Get<QString>()->trimmed().toLower();
      if (t == "true" || t == "-1" || t == "1") return true;
      if (t == "false" || t == "0") return false;
      throw EConvertError(QStringLiteral("'%1' не является логическим значением").arg(*Get<QString>()));
    }
    default: CannotConvert(Type(), TVarType::Boolean);
  }
}

double Variant::AsFloat() const {
  switch (Type()) {
    case TVarType::Null: return 0;
    case TVarType::Integer: return *Get<int32_t>();
    case TVarType::LargeInt: return double(*Get<int64_t>());
    case TVarType::Float: return *Get<double>();
    case TVarType::Currency: return Get<Currency>()->ToDouble();
    case TVarType::Date: return TDateTime::FromDate(*Get<QDate>()).Days();
    case TVarType::DateTime: return Get<TDateTime>()->Days();
    case TVarType::String: {
      bool ok = false;
      QString t = Get<QString>()->trimmed();
      // The default locale gets the first say and the plain form with a point is the fallback. The
      // order matters for texts valid in both: under a German locale "1.500" is 1500, not 1.5.
      double d = QLocale().toDouble(t, &ok);
      if (!ok) d = t.toDouble(&ok);
      if (!ok) throw EConvertError(QStringLiteral("'%1' не является числом").arg(t));
      return d;
    }
    default: CannotConvert(Type(), TVarType::Float);
  }
}

Currency Variant::AsCurrency() const {
  switch (Type()) {
    case TVarType::Null: return Currency();
    case TVarType::Integer:
    case TVarType::LargeInt: return Currency::FromUnits(AsLargeInt());
    case TVarType::Float: return Currency::FromDouble(*Get<double>());
    case TVarType::Currency: return *Get<Currency>();
    case TVarType::String: return Currency::Parse(*Get<QString>());
    default: CannotConvert(Type(), TVarType::Currency);
  }
}

TDateTime Variant::AsDateTime() const {
  switch (Type()) {
    case TVarType::Null: return TDateTime();
    case TVarType::Integer:
    case TVarType::LargeInt:
    // Numbers are taken as day counts, the reverse of what AsFloat does with a date-time: 1.5 is a
    // day and a half.
    case TVarType::Float: return TDateTime(AsFloat());
    case TVarType::Date: return TDateTime::FromDate(*Get<QDate>());
    case TVarType::DateTime: return *Get<TDateTime>();
    case TVarType::String: {
      const QString t = Get<QString>()->trimmed();
      // Tried in turn: the locale's short date, an ISO date, an ISO date-time. The first that is
      // valid wins.
      QDate d = QLocale().toDate(t, QLocale::ShortFormat);
      if (!d.isValid()) d = ParseIsoDate(t);
      if (d.isValid()) return TDateTime::FromDate(d);
      const QDateTime dt = ParseIsoDateTime(t);
      if (dt.isValid()) return TDateTime::FromDateTime(dt);
      throw EConvertError(QStringLiteral("'%1' не является датой").arg(t));
    }
    default: CannotConvert(Type(), TVarType::DateTime);
  }
}

// A stored date is returned as it is; any other kind, null included, goes through AsDateTime and
// fails where that fails.
QDate Variant::AsDate() const {
  if (const QDate* d = Get<QDate>()) return *d;
  return AsDateTime().ToDate();
}

QString Variant::AsString() const {
  switch (Type()) {
    case TVarType::Null: return QString();
    case TVarType::Integer: return QString::number(*Get<int32_t>());
    case TVarType::LargeInt: return QString::number(*Get<int64_t>());
    case TVarType::Boolean: return *Get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 shows as 0.3 with the locale's
    // decimal sign.
    case TVarType::Float: return QLocale().toString(*Get<double>(), 'g', 15);
    case TVarType::Currency: return Get<Currency>()->ToString();
    case TVarType::Date: return QLocale().toString(*Get<QDate>(), QLocale::ShortFormat);
    case TVarType::DateTime: {
      const TDateTime dt = *Get<TDateTime>();
      // A date-time with no time of day is shown as a date alone.
      if (dt.DateOnly() == dt) return QLocale().toString(dt.ToDate(), QLocale::ShortFormat);
      return QLocale().toString(dt.ToDateTime(), QLocale::ShortFormat);
    }
    case TVarType::String: return *Get<QString>();
    case TVarType::Packet: CannotConvert(Type(), TVarType::String);
  }
  return QString();
}

// The caller gets a share in the packet, not a copy of its contents. Null throws here.
TDataPacketPtr Variant::AsPacket() const {
  if (const TDataPacketPtr* p = Get<TDataPacketPtr>()) return *p;
  CannotConvert(Type(), TVarType::Packet);
}

// Stricter than Compare: the kinds must match, so Integer 1 and LargeInt 1 are unequal here
// although Compare returns 0 for them. Packets are compared by content.
bool operator==(const Variant& a, const Variant& b) {
  if (a.FValue.index() != b.FValue.index()) return false;
  if (const TDataPacketPtr* p = a.Get<TDataPacketPtr>()) {
    const TDataPacketPtr& q = *b.Get<TDataPacketPtr>();
    // With a null pointer on either side nothing may be dereferenced; the two are equal just when
    // both are null.
    if (!*p || !q) return *p == q;
    return **p == *q;
  }
  return a.FValue == b.FValue;
}

namespace {
template <class T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
}  // namespace

int Variant::Compare(const Variant& a, const Variant& b) {
  // Null against a value gives 0 - 1 = -1, the reverse gives 1, and two nulls give 0.
  if (a.IsNull() || b.IsNull()) return int(!a.IsNull()) - int(!b.IsNull());
  if (a.Type() == b.Type()) {
    switch (a.Type()) {
      case TVarType::Integer: return Cmp(*a.Get<int32_t>(), *b.Get<int32_t>());
      case TVarType::LargeInt: return Cmp(*a.Get<int64_t>(), *b.Get<int64_t>());
      case TVarType::Boolean: return Cmp(*a.Get<bool>(), *b.Get<bool>());
      case TVarType::Float: return Cmp(*a.Get<double>(), *b.Get<double>());
      case TVarType::Currency: return Cmp(*a.Get<Currency>(), *b.Get<Currency>());
      case TVarType::Date: return Cmp(*a.Get<QDate>(), *b.Get<QDate>());
      case TVarType::DateTime: return Cmp(a.Get<TDateTime>()->Days(), b.Get<TDateTime>()->Days());
      case TVarType::String: return a.Get<QString>()->compare(*b.Get<QString>());
      default: return 0;
    }
  }
  // One text operand makes the comparison textual: the integer 10 sorts before the text "9".
  if (a.Type() == TVarType::String || b.Type() == TVarType::String) return a.AsString().compare(b.AsString());
  // Other mixed kinds meet as doubles, so a date compares with a date-time by day count. A kind
  // AsFloat refuses, such as Boolean, throws.
  return Cmp(a.AsFloat(), b.AsFloat());
}
