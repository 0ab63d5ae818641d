#include "appserver/net/session.h"

#include "appserver/modules/remotemodule.h"

namespace tavrel {

TSession::TSession(TDatabaseSettings settings) : FSettings(std::move(settings)) {}

TSession::~TSession() {
  if (FModule) FModule->Close();
  FModule.reset();
  FStorage.reset();
}

void TSession::Connect(const TRequest& request) {
  // A connection is bound once: a second connect would close the module under
  // whatever the client still holds in it (a new document's lines, say).
  if (FModule) throw EServerError(QStringLiteral("Соединение уже связано с модулем %1").arg(FModuleName));
  if (!FStorage) FStorage = std::make_unique<TStorage>(FSettings);
  FModule = CreateRemoteModule(request.Server, request.Guid, *FStorage);
  FModuleName = request.Server;
}

TReply TSession::Handle(const TRequest& request, const std::function<void(const TReply& part)>& sendPart) {
  TReply reply;
  reply.Id = request.Id;
  try {
    if (request.Op == TRequestOp::Connect) {
      Connect(request);
      return reply;
    }
    if (!FModule)
      throw EServerError(QStringLiteral("Соединение не связано с модулем сервера: сначала нужен запрос connect"));
    // The database connection broke under the previous request: a new one for
    // this request; the module keeps what it holds.
    if (FDatabaseLost) {
      FStorage->Reconnect();
      FDatabaseLost = false;
    }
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
    if (dynamic_cast<const EDatabaseLost*>(&e)) FDatabaseLost = true;
    if (FStorage && FStorage->InTransaction()) FStorage->Rollback();
    reply = TReply();
    reply.Id = request.Id;
    reply.Ok = false;
    reply.Error = e.Message();
  } catch (const std::exception& e) {
    if (FStorage && FStorage->InTransaction()) FStorage->Rollback();
    reply = TReply();
    reply.Id = request.Id;
    reply.Ok = false;
    reply.Error = QStringLiteral("Внутренняя ошибка сервера: %1").arg(QString::fromLocal8Bit(e.what()));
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
