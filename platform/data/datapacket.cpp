/*
 * Translates field types to and from their wire names, classifies them, and finds a packet's field
 * by name. Both translations scan one table, so a new type needs a row there to have a name in
 * either direction.
 */
#include "platform/data/datapacket.h"

namespace {
struct TypeName {
  TFieldType Type;
  const char* Name;
};
constexpr TypeName kTypeNames[] = {
    {TFieldType::Integer, "integer"},   {TFieldType::LargeInt, "largeint"}, {TFieldType::String, "string"},
    {TFieldType::Currency, "currency"}, {TFieldType::Float, "float"},       {TFieldType::Boolean, "boolean"},
    {TFieldType::Date, "date"},         {TFieldType::DateTime, "datetime"}, {TFieldType::Memo, "memo"},
    {TFieldType::Blob, "blob"},
};
}  // namespace

const char* FieldTypeWireName(TFieldType type) {
  for (const auto& t : kTypeNames)
    if (t.Type == type) return t.Name;
  return "";
}

TFieldType FieldTypeFromWireName(const QString& name) {
  // The match is case-sensitive: "Integer" gives Unknown, as does the empty name written for
  // Unknown.
  for (const auto& t : kTypeNames)
    if (name == QLatin1String(t.Name)) return t.Type;
  return TFieldType::Unknown;
}

bool FieldTypeIsIndexable(TFieldType type) {
  return type != TFieldType::Memo && type != TFieldType::Blob && type != TFieldType::Unknown;
}

bool FieldTypeIsNumber(TFieldType type) {
  switch (type) {
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::Currency:
    case TFieldType::Float: return true;
    default: return false;
  }
}

int TDataPacket::FieldIndex(const QString& name) const {
  // Case is ignored here, and the first of several matching fields wins.
  for (int i = 0; i < Fields.size(); ++i)
    if (Fields[i].Name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}
