#pragma once
// A remote module: what one client connection is bound to. It answers the
// provider requests (rows, change logs) and the dispatch calls of its kind,
// as its declaration in platform/net/remotemodules.h has them: both are
// checked against the declaration here, and each module gives the handlers.
// One instance per connection, used from that connection's thread only. It
// holds no database connection of its own: the session lends it one for each
// request (storagepool.h), so it keeps nothing of the database's between
// requests but what is stored.

#include "platform/data/datapacket.h"
#include "platform/data/provider.h"
#include "platform/net/moduletable.h"
#include "platform/wire/message.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tavrel {

class TStorage;

template <class TModule>
struct TMemberHandler;    // declaredmodule.h
struct TProviderHandler;  // declaredmodule.h

class TRemoteModule {
 public:
  TRemoteModule() = default;
  // Bound to one database connection for good (tests, tools); "storage" must
  // outlive the module.
  explicit TRemoteModule(TStorage& storage) : FStorage(&storage) {}
  virtual ~TRemoteModule() = default;
  TRemoteModule(const TRemoteModule&) = delete;
  TRemoteModule& operator=(const TRemoteModule&) = delete;

  // The database connection for the calls that follow, until the next call
  // of UseStorage; nullptr when there is none.
  void UseStorage(TStorage* storage) { FStorage = storage; }

  // The requests to a provider, named in any case; one the declaration does
  // not have is refused as not found. Each raises an Exception with the text
  // for the client when the request fails.
  TDataPacket GetRecords(const QString& provider, const TParamList& params);
  // Sends one part of a long list ahead of the rest: an encoded packet.
  using TPartSink = std::function<void(QByteArray part)>;
  // The records of a provider as encoded packets, for a long list a module
  // writes straight from the database: the last part returned, any earlier
  // parts given to "sendPart" as they are ready (when it is set; else one part).
  // Empty when the provider serves a packet: GetRecords gives it.
  QByteArray EncodeRecords(const QString& provider, const TParamList& params, const TPartSink& sendPart);
  TApplyResult ApplyUpdates(const QString& provider, const TDelta& delta, int maxErrors);
  // A dispatch call, checked against the declaration before it runs: an
  // undeclared number, another access or another number of arguments than
  // declared is an EServerError.
  Variant Invoke(int dispId, TInvokeAccess access, const std::vector<Variant>& args);
  // The connection ends: undo what only this connection was holding (with a
  // database connection lent, when one could be had).
  virtual void Close() noexcept {}

 protected:
  [[noreturn]] static void UnknownMember(int dispId);

  virtual const RemoteModules::TModuleDecl& Declaration() const = 0;
  // Runs a declared member, called as declared (RunHandler does).
  virtual Variant Run(const RemoteModules::TMemberDecl& member, const std::vector<Variant>& args) = 0;
  // "handlers" checked by CheckHandlers against the declaration (declaredmodule.h).
  template <class TModule, size_t N>
  static Variant RunHandler(TModule& module, const TMemberHandler<TModule> (&handlers)[N],
                            const RemoteModules::TMemberDecl& member, const std::vector<Variant>& args) {
    for (const TMemberHandler<TModule>& h : handlers)
      if (RemoteModules::SameName(h.Member, member.Name)) return h.Run(module, args);
    UnknownMember(member.DispId);
  }
  // The handlers of the declared providers, checked by CheckProviders against
  // the declaration (declaredmodule.h).
  virtual std::span<const TProviderHandler> Providers() const = 0;

  // The connection lent for the current request; EServerError when none is.
  TStorage& Storage() const;

 private:
  // The handler of the declared provider of that name; EServerError when none is.
  const TProviderHandler& Provider(const QString& name) const;

  TStorage* FStorage = nullptr;
};

// A fresh module for the program and class identifiers a client connects with;
// EServerError when the name is unknown or the class identifier is not its own.
std::unique_ptr<TRemoteModule> CreateRemoteModule(const QString& server, const QString& guid);

// A date parameter by name (case-insensitive); EServerError when absent or not a date.
QDate DateParam(const TParamList& params, const char* name);

}  // namespace tavrel
