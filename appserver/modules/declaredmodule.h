#pragma once
// What a remote module builds from its declaration (remotemodules.h): the
// table of its members' handlers, checked against the declaration when the
// module compiles, and the column lists its packets, checks and statements
// take from the declared columns.

#include "appserver/modules/remotemodule.h"
#include "appserver/storage/changeview.h"
#include "platform/net/moduletable.h"

#include <QString>
#include <array>
#include <span>
#include <vector>

namespace tavrel {

// What runs a declared member, its arguments already checked against the
// declaration: as many as it declares.
template <class TModule>
struct TMemberHandler {
  const char* Member;  // the declared member's name
  Variant (*Run)(TModule& module, const std::vector<Variant>& args);
};

// A module's handlers against its declaration: each declared member has
// exactly one handler, and each handler runs a declared member.
struct THandlerFault {
  enum TKind { None, Unhandled, Undeclared, HandledTwice };
  TKind Kind = None;
  const char* Member = "";
  constexpr explicit operator bool() const { return Kind != None; }
};

template <class THandler, size_t N>
constexpr THandlerFault CheckHandlers(const RemoteModules::TModuleDecl& module, const THandler (&handlers)[N]) {
  for (const RemoteModules::TMemberDecl& member : module.Members) {
    int count = 0;
    for (const THandler& h : handlers) count += RemoteModules::SameName(h.Member, member.Name) ? 1 : 0;
    if (count != 1) return {count == 0 ? THandlerFault::Unhandled : THandlerFault::HandledTwice, member.Name};
  }
  for (const THandler& h : handlers) {
    bool declared = false;
    for (const RemoteModules::TMemberDecl& member : module.Members)
      declared = declared || RemoteModules::SameName(h.Member, member.Name);
    if (!declared) return {THandlerFault::Undeclared, h.Member};
  }
  return {};
}

// The fault for whoever wrote the module; empty for none.
QString HandlerFaultText(const RemoteModules::TModuleDecl& module, const THandlerFault& fault);

// Whether a client's provider name (any case) is the declared provider's.
bool IsProvider(const QString& name, const RemoteModules::TProviderDecl& provider);

// The declared columns as the checks of a change log take them (changeview.h).
template <size_t N>
constexpr std::array<TColumn, N> StorageColumns(const RemoteModules::TColumnDecl (&columns)[N]) {
  std::array<TColumn, N> result{};
  for (size_t i = 0; i < N; ++i) result[i] = TColumn{columns[i].Name, columns[i].Type, columns[i].Size};
  return result;
}

// "SELECT A, B, C rest": a statement that reads the columns, in their order.
QString SelectColumns(std::span<const RemoteModules::TColumnDecl> columns, const char* rest);

}  // namespace tavrel
