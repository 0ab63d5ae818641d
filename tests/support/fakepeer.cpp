/*
 * Serves loopback connections from an event loop on the peer's own thread: incoming bytes are
 * assembled into frames, decoded, recorded and handed to the script, whose answer decides what is
 * written back. Start returns only when the port is known. The counters are atomic and the request
 * list is locked, so a test can read them while the peer is serving.
 */
#include "tests/support/fakepeer.h"

#include "platform/wire/frame.h"

#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
// Shared by all peers, so calls to Start must not overlap: a permit released by one peer could
// wake the caller of another.
QSemaphore gListening;
}

TFakePeer::TFakePeer(Script script) : FScript(std::move(script)) {}

TFakePeer::~TFakePeer() {
  quit();
  wait();
}

quint16 TFakePeer::Start() {
  start();
  gListening.acquire();
  return FPort;
}

std::vector<TRequest> TFakePeer::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

QByteArray TFakePeer::Ok(const TRequest& q, const Variant& result) {
  TReply r;
  r.Id = q.Id;
  r.Result = result;
  return MessageCodec::EncodeReply(r);
}

QByteArray TFakePeer::Error(const TRequest& q, const QString& text) {
  TReply r;
  r.Id = q.Id;
  r.Ok = false;
  r.Error = text;
  return MessageCodec::EncodeReply(r);
}

QByteArray TFakePeer::Normal(const TRequest& q) {
  TReply r;
  r.Id = q.Id;
  switch (q.Op) {
    case TRequestOp::Connect: break;
    case TRequestOp::Invoke:
      if (!q.Args.empty()) r.Result = q.Args[0];
      break;
    case TRequestOp::Records: {
      TDataPacket p;
      p.Fields = {TFieldDef{.Name = "NAME", .DataType = TFieldType::String}};
      p.Rows = {{Variant(q.Provider)}};
      // The only value is the requested provider's name, so a request for dspClient is answered
      // with a row holding dspClient.
      r.Packet = p;
      break;
    }
    case TRequestOp::Apply:
      r.Apply = TApplyResult{};
      // Reports one error per change: two changes give a count of 2 and errors for indexes 0 and
      // 1, while an empty delta gives none.
      r.Apply->ErrorCount = int(q.Delta.Changes.size());
      for (size_t i = 0; i < q.Delta.Changes.size(); ++i)
        r.Apply->Errors.push_back({int(i), QStringLiteral("Отказ %1").arg(i)});
      break;
  }
  return MessageCodec::EncodeReply(r);
}

void TFakePeer::run() {
  // Created inside run so that the server, its sockets and their handlers belong to this thread.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  FPort = server.serverPort();
  QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      const int index = FConnections++;
      // Reader and byte count are per connection. The readyRead handler holds them by shared
      // pointer, which keeps them alive after this function returns.
      auto reader = std::make_shared<Frame::TFrameReader>(1u << 20);
      auto seen = std::make_shared<qint64>(0);
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        ++FDisconnections;
        socket->deleteLater();
      });
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
        QByteArray bytes = socket->readAll();
        // Applies to connection 0 only. With a limit of 100, chunks of 60 and then 50 bytes close
        // it on the second, and that chunk is discarded undecoded. The limit is read here without
        // a lock, so set it before Start.
        if (index == 0 && FCloseAfter >= 0 && *seen + bytes.size() >= FCloseAfter) {
          socket->disconnectFromHost();
          return;
        }
        *seen += bytes.size();
        reader->Append(bytes);
        QByteArray payload;
        while (reader->Next(&payload) == Frame::TFrameReader::Status::Ready) {
          const TRequest request = MessageCodec::DecodeRequest(payload);
          {
            // The request is recorded before the script runs, and the lock is released by then, so
            // a script may call Requests and will find the current request there.
            std::lock_guard lock(FLock);
            FRequests.push_back(request);
          }
          const QByteArray reply = FScript(request, index);
          if (reply.startsWith(kRaw)) {
            socket->write(reply.mid(kRaw.size()));
          } else if (reply.startsWith(kThenClose)) {
            socket->write(Frame::Encode(reply.mid(kThenClose.size())));
            socket->disconnectFromHost();
            // Further requests already buffered on this connection are neither decoded nor
            // recorded.
            return;
          } else if (!reply.isEmpty())
            socket->write(Frame::Encode(reply));
        }
      });
    }
  });
  // The port is stored before the release, so Start reads it only after it has been set.
  gListening.release();
  exec();
}

// Binding to port 0 lets the system choose a free port, and closing the server leaves that number
// without a listener.
quint16 ClosedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  const quint16 port = server.serverPort();
  server.close();
  return port;
}
