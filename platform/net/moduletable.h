#pragma once
// How a remote module is declared: its dispatch members and its providers'
// columns as constant data, read by the server (checks, packets) and by the
// client (typed calls, persistent fields) alike. The declarations themselves
// are in remotemodules.h.
//
// Names are ASCII string literals, display labels UTF-8 string literals; the
// lookups by name are consteval, so that naming a member or a column the
// declaration lacks does not compile.

#include "platform/data/datapacket.h"
#include "platform/wire/message.h"

#include <QLatin1StringView>
#include <QVector>
#include <span>
#include <string_view>

namespace RemoteModules {

struct TModuleId {
  QLatin1StringView ProgId;
  QLatin1StringView ClassId;
};

// What a member's "result" holds.
enum class TResultKind { None, Integer, Text, Currency, Packet };

struct TColumnDecl;

struct TMemberDecl {
  const char* Name;
  int DispId;
  TInvokeAccess Access;
  int ArgCount;
  TResultKind Result;
  // The fields of the packet a member returns (TResultKind::Packet).
  std::span<const TColumnDecl> ResultColumns = {};
};

// A column's flags: the provider flags (update, where, key) and the field
// definition's own (hidden, required, readonly).
enum TColumnFlag : unsigned {
  cfUpdate = 1,
  cfWhere = 2,
  cfKey = 4,
  cfHidden = 8,
  cfRequired = 16,
  cfReadOnly = 32,
};
// The provider flags a field has when the wire names none.
inline constexpr unsigned cfDefault = cfUpdate | cfWhere;

// A column as the wire's field definition carries it.
struct TColumnDecl {
  const char* Name;
  TFieldType Type;
  int Size = 0;  // characters, for strings
  unsigned Flags = cfDefault;
  const char* Label = "";  // empty: the name is shown
};

struct TProviderDecl {
  const char* Name;
  std::span<const char* const> Params;  // in the order the client declares them
  std::span<const TColumnDecl> Columns;
};

struct TModuleDecl {
  const char* Name;  // "rdmCommon"
  TModuleId Id;
  std::span<const TMemberDecl> Members;
  std::span<const TProviderDecl> Providers;
};

// ---- Lookups ----

constexpr bool SameName(const char* a, const char* b) { return std::string_view(a) == std::string_view(b); }

// The member of that dispatch number; nullptr when none is declared.
constexpr const TMemberDecl* FindMember(const TModuleDecl& module, int dispId) {
  for (const TMemberDecl& m : module.Members)
    if (m.DispId == dispId) return &m;
  return nullptr;
}

constexpr int ColumnIndex(std::span<const TColumnDecl> columns, const char* name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (SameName(columns[i].Name, name)) return int(i);
  return -1;
}

// The column's position and name, for code that names a declared column: a
// name the provider does not declare does not compile.
consteval int ColumnNumber(std::span<const TColumnDecl> columns, const char* name) {
  const int index = ColumnIndex(columns, name);
  if (index < 0) throw "no column of that name is declared";
  return index;
}
consteval const char* ColumnName(std::span<const TColumnDecl> columns, const char* name) {
  return columns[size_t(ColumnNumber(columns, name))].Name;
}
consteval const char* ColumnName(const TProviderDecl& provider, const char* name) {
  return ColumnName(provider.Columns, name);
}

// Whether "columns" are "names", in that order.
template <size_t N>
constexpr bool ColumnsAre(std::span<const TColumnDecl> columns, const char* const (&names)[N]) {
  if (columns.size() != N) return false;
  for (size_t i = 0; i < N; ++i)
    if (!SameName(columns[i].Name, names[i])) return false;
  return true;
}

constexpr QLatin1StringView NameView(const char* name) { return QLatin1StringView(name); }

// ---- Consistency of a declaration ----

// True when no two members share a name or a dispatch number, no two
// providers a name, no two columns of one provider or result a name; a
// member returns columns exactly when it returns a packet, and a property
// write takes its one value.
constexpr bool IsWellFormed(const TModuleDecl& module) {
  const auto uniqueColumns = [](std::span<const TColumnDecl> columns) {
    for (size_t i = 0; i < columns.size(); ++i)
      if (ColumnIndex(columns.first(i), columns[i].Name) >= 0) return false;
    return true;
  };
  for (size_t i = 0; i < module.Members.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (module.Members[j].DispId == module.Members[i].DispId ||
          SameName(module.Members[j].Name, module.Members[i].Name))
        return false;
    if (!uniqueColumns(module.Members[i].ResultColumns)) return false;
    if ((module.Members[i].Result == TResultKind::Packet) == module.Members[i].ResultColumns.empty()) return false;
    if (module.Members[i].Access == TInvokeAccess::Put && module.Members[i].ArgCount != 1) return false;
  }
  for (size_t i = 0; i < module.Providers.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (SameName(module.Providers[j].Name, module.Providers[i].Name)) return false;
    if (!uniqueColumns(module.Providers[i].Columns)) return false;
  }
  return true;
}

// ---- The wire's field definitions ----

TFieldDef FieldDef(const TColumnDecl& column);
QVector<TFieldDef> FieldDefs(std::span<const TColumnDecl> columns);

}  // namespace RemoteModules
