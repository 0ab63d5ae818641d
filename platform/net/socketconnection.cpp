#include "platform/net/socketconnection.h"

#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/frame.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QTcpSocket>
#include <optional>

namespace {

const char* const kCannotConnect = "Не удается подключиться к серверу приложений %1";
const char* const kConnectionLost = "Соединение с сервером приложений %1 потеряно";
const char* const kNoReply = "Сервер приложений %1 не ответил за %2 с";
const char* const kBadReply = "Неверный ответ сервера приложений %1: %2";
const char* const kNoConnection = "Нет соединения с сервером приложений";

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

TWaitHook& WaitHook() {
  static TWaitHook hook;
  return hook;
}

// One wait for the server while it lives; only the outermost of a thread's
// nested waits tells the hook, and it tells the hook it began with.
class TWaitScope {
 public:
  TWaitScope() {
    if (FDepth++ == 0 && WaitHook()) {
      FActive = WaitHook();
      FActive(true);
    }
  }
  ~TWaitScope() {
    if (--FDepth == 0 && FActive) {
      const TWaitHook hook = std::move(FActive);
      FActive = nullptr;
      hook(false);
    }
  }
  TWaitScope(const TWaitScope&) = delete;
  TWaitScope& operator=(const TWaitScope&) = delete;

 private:
  static thread_local int FDepth;
  static thread_local TWaitHook FActive;
};

thread_local int TWaitScope::FDepth = 0;
thread_local TWaitHook TWaitScope::FActive;

}  // namespace

// ---------------------------------------------------------------- TServerDisp

Variant TServerDisp::Invoke(int dispId, TInvokeAccess access, std::vector<Variant> args) const {
  if (FConnection.isNull()) throw ESocketError(Text(kNoConnection));
  return FConnection->Invoke(dispId, access, std::move(args));
}

Variant TServerDisp::Get(int dispId, const std::vector<Variant>& args) const {
  return Invoke(dispId, TInvokeAccess::Get, args);
}

void TServerDisp::Put(int dispId, const Variant& value) const { Invoke(dispId, TInvokeAccess::Put, {value}); }

Variant TServerDisp::Call(int dispId, const std::vector<Variant>& args) const {
  return Invoke(dispId, TInvokeAccess::Call, args);
}

// ---------------------------------------------------------------- TSocketConnection

TSocketConnection::TSocketConnection(QObject* parent) : QObject(parent) {}

void TSocketConnection::SetWaitHook(TWaitHook hook) { WaitHook() = std::move(hook); }

TSocketConnection::~TSocketConnection() {
  try {
    Disconnect(true);
  } catch (...) {
    // A destructor cannot report; the connection is closed all the same.
  }
}

QString TSocketConnection::Where() const { return QStringLiteral("%1:%2").arg(FAddress).arg(FPort); }

void TSocketConnection::SetConnected(bool connected) {
  if (!connected) {
    Disconnect(true);
    return;
  }
  if (FConnected) {
    if (!PeerClosed()) return;
    // The server went away while the connection was idle (a restart, say):
    // nothing is lost by connecting again before the next request.
    Disconnect(true);
  }
  const TWaitScope waiting;
  auto socket = std::make_unique<QTcpSocket>();
  if (FPort > 0 && FPort <= 0xFFFF) socket->connectToHost(FAddress, quint16(FPort));
  if (FPort <= 0 || FPort > 0xFFFF || !socket->waitForConnected(FReplyTimeoutMs))
    throw ESocketError(Text(kCannotConnect).arg(Where()));
  FSocket = std::move(socket);
  TRequest bind;
  bind.Op = TRequestOp::Connect;
  bind.Server = FServerName;
  bind.Guid = FServerGUID;
  try {
    Transact(std::move(bind));
  } catch (...) {
    FSocket.reset();
    throw;
  }
  FConnected = true;
  if (AfterConnect) AfterConnect(*this);
}

bool TSocketConnection::PeerClosed() const {
  if (!FSocket) return true;
  // The server sends nothing unasked, so an idle socket has nothing to read
  // unless the peer has closed it; a poll that takes no time finds that out.
  if (FSocket->state() == QAbstractSocket::ConnectedState && FSocket->bytesAvailable() == 0)
    FSocket->waitForReadyRead(0);
  return FSocket->state() != QAbstractSocket::ConnectedState;
}

void TSocketConnection::Disconnect(bool runEvent) {
  if (!FConnected || FDisconnecting) return;
  FDisconnecting = true;
  auto drop = [this] {
    FConnected = false;
    FDisconnecting = false;
    if (FSocket) FSocket->abort();
    FSocket.reset();
  };
  try {
    if (runEvent && BeforeDisconnect) BeforeDisconnect(*this);
  } catch (...) {
    drop();
    throw;
  }
  drop();
}

void TSocketConnection::Broken(const QString& message) {
  const bool wasConnected = FConnected && !FDisconnecting;
  FConnected = false;
  if (FSocket) FSocket->abort();
  FSocket.reset();
  if (wasConnected && BeforeDisconnect) {
    FDisconnecting = true;
    try {
      BeforeDisconnect(*this);
    } catch (...) {
      // The broken connection is what the caller must hear of.
    }
    FDisconnecting = false;
  }
  throw ESocketError(message);
}

TServerDisp TSocketConnection::AppServer() {
  Open();
  return TServerDisp(this);
}

TReply TSocketConnection::Transact(TRequest request, TColumnarPacket* columns) {
  const TWaitScope waiting;
  if (request.Op != TRequestOp::Connect) Open();
  if (!FSocket) throw ESocketError(Text(kConnectionLost).arg(Where()));
  request.Id = ++FNextId;
  return Exchange(request, columns);
}

TReply TSocketConnection::Exchange(const TRequest& request, TColumnarPacket* columns) {
  QDeadlineTimer deadline(FReplyTimeoutMs);
  auto failWait = [&] {
    if (deadline.hasExpired() || FSocket->error() == QAbstractSocket::SocketTimeoutError)
      Broken(Text(kNoReply).arg(Where(), QLocale(QLocale::Russian).toString(FReplyTimeoutMs / 1000.0, 'g', 3)));
    Broken(Text(kConnectionLost).arg(Where()));
  };

  FSocket->write(Frame::Encode(MessageCodec::EncodeRequest(request)));
  while (FSocket->bytesToWrite() > 0)
    if (!FSocket->waitForBytesWritten(int(deadline.remainingTime()))) failWait();

  // A long list may come in parts, each a reply of its own under the request's
  // id; together they stay within the bound of one frame.
  Frame::TFrameReader reader(Protocol::kDefaultMaxFrame);
  qint64 received = 0;
  bool havePacket = false;
  std::optional<TDataPacket> rows;  // the parts so far, without "columns"
  for (;;) {
    QByteArray payload;
    for (;;) {
      reader.Append(FSocket->readAll());
      const auto status = reader.Next(&payload);
      if (status == Frame::TFrameReader::Status::Ready) break;
      if (status == Frame::TFrameReader::Status::Oversized)
        Broken(Text(kBadReply).arg(Where(), QStringLiteral("кадр больше допустимого размера")));
      if (!FSocket->waitForReadyRead(int(deadline.remainingTime()))) {
        if (FSocket->bytesAvailable() > 0) continue;  // the peer closed after sending
        failWait();
      }
    }
    received += payload.size();
    if (received > qint64(Protocol::kDefaultMaxFrame))
      Broken(Text(kBadReply).arg(Where(), QStringLiteral("ответ больше допустимого размера")));
    TReply reply;
    bool partPacket = false;
    try {
      reply = columns ? MessageCodec::DecodeRecordsReply(payload, *columns, partPacket)
                      : MessageCodec::DecodeReply(payload);
    } catch (const EDecodeError& e) {
      Broken(Text(kBadReply).arg(Where(), e.Message()));
    }
    if (reply.Id != request.Id)
      Broken(Text(kBadReply).arg(Where(), QStringLiteral("ответ %1 на запрос %2").arg(reply.Id).arg(request.Id)));
    if (!reply.Ok) throw EServerError(reply.Error);
    havePacket = havePacket || partPacket;
    if (!columns && (rows || reply.More) && reply.Packet) {
      if (!rows) {
        rows = std::move(reply.Packet);
      } else {
        if (reply.Packet->Fields != rows->Fields)
          Broken(Text(kBadReply).arg(Where(), QStringLiteral("части списка с разными полями")));
        for (TRow& row : reply.Packet->Rows) rows->Rows.push_back(std::move(row));
      }
      reply.Packet.reset();
    }
    if (reply.More) {
      deadline.setRemainingTime(FReplyTimeoutMs);  // a list still arriving is no silence
      continue;
    }
    if (rows) reply.Packet = std::move(rows);
    if (columns && !havePacket) throw ESocketError(Text(kBadReply).arg(Where(), QStringLiteral("нет \"packet\"")));
    return reply;
  }
}

TDataPacket TSocketConnection::GetRecords(const QString& providerName, const TParamList& params) {
  TRequest q;
  q.Op = TRequestOp::Records;
  q.Provider = providerName;
  q.Params = params;
  TReply reply = Transact(std::move(q));
  if (!reply.Packet) throw ESocketError(Text(kBadReply).arg(Where(), QStringLiteral("нет \"packet\"")));
  return std::move(*reply.Packet);
}

bool TSocketConnection::GetRecordColumns(const QString& providerName, const TParamList& params,
                                         TColumnarPacket& result) {
  TRequest q;
  q.Op = TRequestOp::Records;
  q.Provider = providerName;
  q.Params = params;
  Transact(std::move(q), &result);
  return true;
}

TApplyResult TSocketConnection::ApplyUpdates(const QString& providerName, const TDelta& delta, int maxErrors) {
  TRequest q;
  q.Op = TRequestOp::Apply;
  q.Provider = providerName;
  q.Delta = delta;
  q.MaxErrors = maxErrors;
  TReply reply = Transact(std::move(q));
  if (!reply.Apply) throw ESocketError(Text(kBadReply).arg(Where(), QStringLiteral("нет \"errorCount\"")));
  return std::move(*reply.Apply);
}

Variant TSocketConnection::Invoke(int dispId, TInvokeAccess access, std::vector<Variant> args) {
  TRequest q;
  q.Op = TRequestOp::Invoke;
  q.DispId = dispId;
  q.Access = access;
  q.Args = std::move(args);
  return Transact(std::move(q)).Result;
}
