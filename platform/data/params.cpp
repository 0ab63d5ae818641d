/*
 * Keeps named, typed parameters: each setter fixes the type together with the value, and names are
 * matched without regard to case.
 */
#include "platform/data/params.h"

#include "platform/data/errors.h"

// The time of day is dropped: the value held is a QDate.
void TParam::SetAsDate(TDateTime value) {
  FDataType = TFieldType::Date;
  FValue = Variant(value.DateOnly().ToDate());
}

void TParam::SetAsDateTime(TDateTime value) {
  FDataType = TFieldType::DateTime;
  FValue = Variant(value);
}

void TParam::SetAsInteger(int32_t value) {
  FDataType = TFieldType::Integer;
  FValue = Variant(value);
}

void TParam::SetAsString(const QString& value) {
  FDataType = TFieldType::String;
  FValue = Variant(value);
}

// A name that differs only in case counts as a duplicate and throws, so FindParam has at most one
// match among the parameters added here.
TParam& TParams::CreateParam(TFieldType dataType, const QString& name) {
  if (FindParam(name)) throw EDatabaseError(QStringLiteral("Параметр '%1' уже объявлен").arg(name));
  FItems.emplace_back(name, dataType);
  return FItems.back();
}

TParam* TParams::FindParam(const QString& name) {
  for (TParam& param : FItems)
    if (param.Name().compare(name, Qt::CaseInsensitive) == 0) return &param;
  return nullptr;
}

TParam& TParams::ParamByName(const QString& name) {
  if (TParam* param = FindParam(name)) return *param;
  throw EDatabaseError(QStringLiteral("Параметр '%1' не найден").arg(name));
}

// A copy in the order of declaration; setting a parameter later does not change it.
TParamList TParams::Values() const {
  TParamList values;
  values.reserve(FItems.size());
  for (const TParam& param : FItems) values.emplace_back(param.Name(), param.Value());
  return values;
}
