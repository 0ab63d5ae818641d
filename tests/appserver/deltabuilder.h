#pragma once
// Builds change logs against the fields a provider delivered, as a client
// dataset would: inserts with every value, modifies with the original row and
// the changed columns, deletes with the original row.

#include "platform/data/datapacket.h"

#include <QString>
#include <utility>
#include <vector>

class TDeltaBuilder {
 public:
  explicit TDeltaBuilder(const QVector<TFieldDef>& fields) { FDelta.Fields = fields; }

  // Values by field name; fields not named are null.
  TDeltaBuilder& Insert(const std::vector<std::pair<const char*, Variant>>& values) {
    TChange c;
    c.Kind = TUpdateKind::Insert;
    c.New.resize(size_t(FDelta.Fields.size()));
    for (const auto& [name, value] : values) c.New[Index(name)] = value;
    FDelta.Changes.push_back(std::move(c));
    return *this;
  }
  TDeltaBuilder& Modify(const TRow& old, const std::vector<std::pair<const char*, Variant>>& changed) {
    TChange c;
    c.Kind = TUpdateKind::Modify;
    c.Old = old;
    c.Old.resize(size_t(FDelta.Fields.size()));
    for (const auto& [name, value] : changed) c.Changed[int(Index(name))] = value;
    FDelta.Changes.push_back(std::move(c));
    return *this;
  }
  TDeltaBuilder& Delete(const TRow& old) {
    TChange c;
    c.Kind = TUpdateKind::Delete;
    c.Old = old;
    c.Old.resize(size_t(FDelta.Fields.size()));
    FDelta.Changes.push_back(std::move(c));
    return *this;
  }
  // A client-side field the server does not store (a calculated one).
  TDeltaBuilder& AddClientField(const char* name, TFieldType type) {
    TFieldDef f;
    f.Name = QString::fromLatin1(name);
    f.DataType = type;
    FDelta.Fields.push_back(f);
    return *this;
  }
  const TDelta& Delta() const { return FDelta; }
  operator const TDelta&() const { return FDelta; }

 private:
  size_t Index(const char* name) const {
    for (int i = 0; i < FDelta.Fields.size(); ++i)
      if (FDelta.Fields[i].Name == QLatin1String(name)) return size_t(i);
    throw std::invalid_argument(name);
  }
  TDelta FDelta;
};
