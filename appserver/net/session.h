#pragma once
// What one client connection is on the server, apart from its socket: the
// binding to a remote module and the answer to each decoded request.
// Used from the connection's thread only.

#include "appserver/net/serversettings.h"
#include "appserver/storage/storagepool.h"
#include "platform/wire/message.h"

#include <functional>
#include <memory>

namespace tavrel {

class TRemoteModule;

class TSession {
 public:
  // Each request borrows a database connection from "pool", which must
  // outlive the session; an apply of more than "maxApplyChanges" changes is
  // refused.
  explicit TSession(TStoragePool& pool, int maxApplyChanges = kDefaultMaxApplyChanges);
  ~TSession();  // closes the module: a cancelled new document leaves nothing

  // Never throws for a request's own failure: the reply carries the text.
  // The parts of a long list that go ahead of it are given to "sendPart", when
  // set, as they are ready (replies with More set).
  TReply Handle(const TRequest& request, const std::function<void(const TReply& part)>& sendPart = nullptr);

  bool Bound() const { return FModule != nullptr; }
  const QString& ModuleName() const { return FModuleName; }

 private:
  // Binds the connection to a fresh module; refused when it is bound already,
  // the first module staying bound as it was.
  void Connect(const TRequest& request);

  TStoragePool& FPool;
  const int FMaxApplyChanges;
  // This connection among all of the process's, for the writers' fair turns.
  const quint64 FClient;
  std::unique_ptr<TRemoteModule> FModule;
  QString FModuleName;
};

// The name of an op for the log.
const char* RequestOpName(TRequestOp op);

}  // namespace tavrel
