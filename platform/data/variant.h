#pragma once
// A value of a field, a parameter or a server call: null or one of the kinds below.
// Conversions follow the usual rules (integers widen, numbers and dates format
// as text, text parses); a conversion that cannot be made raises EConvertError.

#include "platform/data/currency.h"
#include "platform/data/datetime.h"

#include <QDate>
#include <QString>
#include <cstdint>
#include <memory>
#include <variant>

struct TDataPacket;
using TDataPacketPtr = std::shared_ptr<const TDataPacket>;

enum class TVarType { Null, Integer, LargeInt, Boolean, Float, Currency, Date, DateTime, String, Packet };

const char* VarTypeName(TVarType type);

class Variant {
 public:
  Variant() = default;
  Variant(int32_t v) : FValue(v) {}
  Variant(int64_t v) : FValue(v) {}
  Variant(bool v) : FValue(v) {}
  Variant(double v) : FValue(v) {}
  Variant(Currency v) : FValue(v) {}
  Variant(QDate v) : FValue(v) {}
  Variant(TDateTime v) : FValue(v) {}
  Variant(QString v) : FValue(std::move(v)) {}
  Variant(const char* v) : FValue(QString::fromUtf8(v)) {}
  Variant(TDataPacketPtr v) : FValue(std::move(v)) {}

  TVarType Type() const { return TVarType(FValue.index()); }
  bool IsNull() const { return FValue.index() == 0; }

  int32_t AsInteger() const;   // null reads as 0
  int64_t AsLargeInt() const;  // null reads as 0
  bool AsBoolean() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  QDate AsDate() const;  // the day of a date-time value
  TDateTime AsDateTime() const;
  QString AsString() const;         // null reads as empty text
  TDataPacketPtr AsPacket() const;  // EConvertError unless a data packet

  // Raw access for codecs and sorting.
  template <class T>
  const T* Get() const {
    return std::get_if<T>(&FValue);
  }

  friend bool operator==(const Variant& a, const Variant& b);
  // Total order for sorting: nulls first, then by value of the common kind.
  static int Compare(const Variant& a, const Variant& b);

 private:
  std::variant<std::monostate, int32_t, int64_t, bool, double, Currency, QDate, TDateTime, QString, TDataPacketPtr>
      FValue;
};
