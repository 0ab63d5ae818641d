#pragma once
// What a remote module builds from its declaration (remotemodules.h): the
// tables of its members' and its providers' handlers, checked against the
// declaration when the module compiles, and the column lists its packets, checks and statements
// take from the declared columns.

#include "appserver/modules/remotemodule.h"
#include "appserver/storage/changeview.h"
#include "platform/net/moduletable.h"

#include <QString>
#include <array>
#include <span>
#include <type_traits>
#include <vector>

namespace tavrel {

// What runs a declared member, its arguments already checked against the
// declaration: as many as it declares.
template <class TModule>
struct TMemberHandler {
  const char* Member;  // the declared member's name
  Variant (*Run)(TModule& module, const std::vector<Variant>& args);
};

// What serves a declared provider: its records, either as a packet or as
// encoded packets written straight from the database, and its change logs.
// The base dispatches to it without knowing the module's class, so each
// function is called with the module whose table holds it. Made by
// ProviderHandler below, which sets exactly one of Records and EncodedRecords.
struct TProviderHandler {
  const char* Provider;  // the declared provider's name
  TDataPacket (*Records)(TRemoteModule& module, const TParamList& params) = nullptr;
  QByteArray (*EncodedRecords)(TRemoteModule& module, const TParamList& params,
                               const TRemoteModule::TPartSink& sendPart) = nullptr;
  TApplyResult (*Apply)(TRemoteModule& module, const TDelta& delta, int maxErrors) = nullptr;
};

namespace ProviderHandlerInternal {
template <class TFunction>
struct TModuleOf;
template <class TModule, class TResult, class... TArgs>
struct TModuleOf<TResult (TModule::*)(TArgs...)> {
  using Type = TModule;
};

// Runs the module's member function "Function" on the module given as its
// base: reached only through that module's own table, so the cast holds.
template <auto Function, class TResult, class... TArgs>
TResult Call(TRemoteModule& module, TArgs... args) {
  return (static_cast<typename TModuleOf<decltype(Function)>::Type&>(module).*Function)(args...);
}
}  // namespace ProviderHandlerInternal

// The handler of a declared provider from the module's own member functions,
// made where they are in reach (the module's Providers()). "RecordsFunction"
// serves the records as a packet,
//   TDataPacket TModule::F(const TParamList& params),
// or as encoded packets, any parts before the last given to "sendPart" when it is set,
//   QByteArray TModule::F(const TParamList& params, const TPartSink& sendPart);
// "ApplyFunction" applies a change log,
//   TApplyResult TModule::F(const TDelta& delta, int maxErrors).
template <auto RecordsFunction, auto ApplyFunction>
constexpr TProviderHandler ProviderHandler(const char* provider) {
  using namespace ProviderHandlerInternal;
  using TModule = typename TModuleOf<decltype(RecordsFunction)>::Type;
  static_assert(std::is_base_of_v<TRemoteModule, TModule>);
  static_assert(std::is_same_v<decltype(ApplyFunction), TApplyResult (TModule::*)(const TDelta&, int)>,
                "a provider's change log is applied by TApplyResult TModule::F(const TDelta&, int)");
  TProviderHandler handler{provider};
  handler.Apply = &Call<ApplyFunction, TApplyResult, const TDelta&, int>;
  if constexpr (std::is_same_v<decltype(RecordsFunction), TDataPacket (TModule::*)(const TParamList&)>) {
    handler.Records = &Call<RecordsFunction, TDataPacket, const TParamList&>;
  } else {
    static_assert(std::is_same_v<decltype(RecordsFunction),
                                 QByteArray (TModule::*)(const TParamList&, const TRemoteModule::TPartSink&)>,
                  "a provider's records are a TDataPacket TModule::F(const TParamList&) or a QByteArray "
                  "TModule::F(const TParamList&, const TPartSink&)");
    handler.EncodedRecords = &Call<RecordsFunction, QByteArray, const TParamList&, const TRemoteModule::TPartSink&>;
  }
  return handler;
}

// A module's handlers against its declaration: each declared member (or
// provider) has exactly one handler, and each handler serves a declared one.
struct THandlerFault {
  enum TKind { None, Unhandled, Undeclared, HandledTwice };
  TKind Kind = None;
  const char* Name = "";  // the member's or the provider's
  constexpr explicit operator bool() const { return Kind != None; }
};

// "handled": the handler's field that names what it serves.
template <class TDecl, class THandler>
constexpr THandlerFault CheckHandled(std::span<const TDecl> declared, std::span<const THandler> handlers,
                                     const char* THandler::*handled) {
  for (const TDecl& decl : declared) {
    int count = 0;
    for (const THandler& h : handlers) count += RemoteModules::SameName(h.*handled, decl.Name) ? 1 : 0;
    if (count != 1) return {count == 0 ? THandlerFault::Unhandled : THandlerFault::HandledTwice, decl.Name};
  }
  for (const THandler& h : handlers) {
    bool isDeclared = false;
    for (const TDecl& decl : declared) isDeclared = isDeclared || RemoteModules::SameName(h.*handled, decl.Name);
    if (!isDeclared) return {THandlerFault::Undeclared, h.*handled};
  }
  return {};
}

template <class THandler, size_t N>
constexpr THandlerFault CheckHandlers(const RemoteModules::TModuleDecl& module, const THandler (&handlers)[N]) {
  return CheckHandled(module.Members, std::span<const THandler>(handlers), &THandler::Member);
}

template <class THandler>
constexpr THandlerFault CheckProviders(const RemoteModules::TModuleDecl& module, std::span<const THandler> handlers) {
  return CheckHandled(module.Providers, handlers, &THandler::Provider);
}
template <class THandler, size_t N>
constexpr THandlerFault CheckProviders(const RemoteModules::TModuleDecl& module, const THandler (&handlers)[N]) {
  return CheckProviders(module, std::span<const THandler>(handlers));
}

// The fault for whoever wrote the module; empty for none.
QString HandlerFaultText(const RemoteModules::TModuleDecl& module, const THandlerFault& fault);
QString ProviderFaultText(const RemoteModules::TModuleDecl& module, const THandlerFault& fault);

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
