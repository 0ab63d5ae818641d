#include "appserver/net/session.h"

#include "appserver/modules/remotemodule.h"
#include "appserver/net/memorybudgets.h"

#include <QDebug>
#include <atomic>
#include <optional>

namespace tavrel {

namespace {

// Lends a database connection to the module for one request.
class TLentStorage {
 public:
  TLentStorage(TRemoteModule& module, TStoragePool& pool, quint64 client)
      : FModule(module), FLease(pool.Borrow(client)) {
    FModule.UseStorage(&*FLease);
  }
  ~TLentStorage() { FModule.UseStorage(nullptr); }
  TLentStorage(const TLentStorage&) = delete;
  TLentStorage& operator=(const TLentStorage&) = delete;

  TStorage& Storage() const { return *FLease; }
  void Discard() noexcept { FLease.Discard(); }

 private:
  TRemoteModule& FModule;
  TStoragePool::TLease FLease;
};

std::atomic<quint64> gSessions{0};

}  // namespace

TSession::TSession(TStoragePool& pool, int maxApplyChanges)
    : FPool(pool), FMaxApplyChanges(maxApplyChanges), FClient(++gSessions) {}

TSession::~TSession() {
  if (!FModule) return;
  try {
    TLentStorage lent(*FModule, FPool, FClient);
    FModule->Close();
  } catch (const Exception& e) {
    // A new document's lines stay until the draft's holding lapses and a
    // start of the server sweeps them.
    qWarning().noquote() << "closing a module without a database connection:" << e.Message();
  }
  FModule.reset();
}

void TSession::Connect(const TRequest& request) {
  // A connection is bound once: a second connect would close the module under
  // whatever the client still holds in it (a new document's lines, say).
  if (FModule) throw EServerError(QStringLiteral("Соединение уже связано с модулем %1").arg(FModuleName));
  FModule = CreateRemoteModule(request.Server, request.Guid);
  FModuleName = request.Server;
}

TReply TSession::Handle(const TRequest& request, const std::function<void(const TReply& part)>& sendPart) {
  TReply reply;
  reply.Id = request.Id;
  std::optional<TLentStorage> lent;
  try {
    if (request.Op == TRequestOp::Connect) {
      Connect(request);
      return reply;
    }
    if (!FModule)
      throw EServerError(QStringLiteral("Соединение не связано с модулем сервера: сначала нужен запрос connect"));
    if (request.Op == TRequestOp::Apply && request.Delta.Changes.size() > size_t(FMaxApplyChanges))
      throw EServerError(QStringLiteral("Сохранение слишком велико: %1 изменений, а в одном сохранении допустимо не "
                                        "более %2. Ничего не сохранено: сохраните изменения частями")
                             .arg(request.Delta.Changes.size())
                             .arg(FMaxApplyChanges));
    lent.emplace(*FModule, FPool, FClient);
    switch (request.Op) {
      case TRequestOp::Records:
        reply.EncodedPacket = FModule->EncodeRecords(request.Provider, request.Params,
                                                     sendPart ? TRemoteModule::TPartSink([&](QByteArray packet) {
                                                       TReply part;
                                                       part.Id = request.Id;
                                                       part.More = true;
                                                       part.EncodedPacket = std::move(packet);
                                                       sendPart(part);
                                                     })
                                                              : TRemoteModule::TPartSink());
        if (reply.EncodedPacket.isEmpty()) reply.Packet = FModule->GetRecords(request.Provider, request.Params);
        break;
      case TRequestOp::Apply:
        reply.Apply = FModule->ApplyUpdates(request.Provider, request.Delta, request.MaxErrors);
        break;
      case TRequestOp::Invoke: reply.Result = FModule->Invoke(request.DispId, request.Access, request.Args); break;
      case TRequestOp::Connect: break;
    }
  } catch (const Exception& e) {
    // A broken database connection is not given back: the next request gets
    // a new one, the module keeping what it holds.
    if (lent && dynamic_cast<const EDatabaseLost*>(&e)) lent->Discard();
    if (lent && lent->Storage().InTransaction()) lent->Storage().Rollback();
    reply = TReply::Failure(request.Id, e.Message());
  } catch (const std::bad_alloc&) {
    // What the request built is freed by now: the rollback and the reply have room again.
    if (lent && lent->Storage().InTransaction()) lent->Storage().Rollback();
    reply = TReply::Failure(request.Id, OutOfMemoryText());
  } catch (const std::exception& e) {
    if (lent && lent->Storage().InTransaction()) lent->Storage().Rollback();
    reply = TReply::Failure(request.Id,
                            QStringLiteral("Внутренняя ошибка сервера: %1").arg(QString::fromLocal8Bit(e.what())));
  }
  return reply;
}

const char* RequestOpName(TRequestOp op) {
  switch (op) {
    case TRequestOp::Connect: return "connect";
    case TRequestOp::Records: return "records";
    case TRequestOp::Apply: return "apply";
    case TRequestOp::Invoke: return "invoke";
  }
  return "?";
}

}  // namespace tavrel
