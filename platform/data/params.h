#pragma once
// The parameters of a provider request, in declaration order.

#include "platform/data/datapacket.h"
#include "platform/data/provider.h"

#include <QString>
#include <deque>

class TParam {
 public:
  TParam(QString name, TFieldType dataType) : FName(std::move(name)), FDataType(dataType) {}
  const QString& Name() const { return FName; }
  TFieldType DataType() const { return FDataType; }
  const Variant& Value() const { return FValue; }
  void SetValue(const Variant& value) { FValue = value; }
  // Sets a date value: the type becomes date and the time of day is dropped.
  void SetAsDate(TDateTime value);
  void SetAsDateTime(TDateTime value);
  void SetAsInteger(int32_t value);
  void SetAsString(const QString& value);
  void Clear() { FValue = Variant(); }

 private:
  QString FName;
  TFieldType FDataType;
  Variant FValue;
};

class TParams {
 public:
  TParam& CreateParam(TFieldType dataType, const QString& name);
  TParam* FindParam(const QString& name);  // case-insensitive; null when absent
  // EDatabaseError "Параметр '%s' не найден" when absent.
  TParam& ParamByName(const QString& name);
  int Count() const { return int(FItems.size()); }
  TParam& operator[](int i) { return FItems[size_t(i)]; }
  TParamList Values() const;  // what a provider request carries

 private:
  std::deque<TParam> FItems;  // stable addresses
};
