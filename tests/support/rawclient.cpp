/*
 * Drives the socket with blocking calls, so no event loop is needed. SendBytes pushes raw bytes
 * out, while Read feeds arriving bytes to FReader, which outlives each call, until a whole frame
 * can be decoded. StillOpen and WaitClosed discard the input they find, so read the replies that
 * matter first.
 */
#include "tests/support/rawclient.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <algorithm>

bool TRawClient::Open(quint16 port) {
  FSocket.connectToHost(QHostAddress::LocalHost, port);
  return FSocket.waitForConnected(5000);
}

bool TRawClient::SendBytes(const QByteArray& bytes) {
  constexpr qsizetype kChunk = 1 << 20;
  for (qsizetype at = 0; at < bytes.size(); at += kChunk) {
    const qsizetype n = std::min(bytes.size() - at, kChunk);
    if (FSocket.write(bytes.constData() + at, n) != n) return false;
    // Emptying the socket's buffer before the next chunk keeps at most one megabyte queued: 2 621
    // 440 bytes go as 1 048 576, 1 048 576 and 524 288.
    while (FSocket.bytesToWrite() > 0)
      if (!FSocket.waitForBytesWritten(10000)) return false;
  }
  return true;
}

std::optional<TReply> TRawClient::Read(int ms) {
  QDeadlineTimer deadline(ms);
  QByteArray payload;
  for (;;) {
    // Checked before the deadline and the connection state, so a reply that is already buffered is
    // returned even after either has ended.
    if (FReader.Next(&payload) == Frame::TFrameReader::Status::Ready) return MessageCodec::DecodeReply(payload);
    if (FSocket.bytesAvailable() > 0) {
      FReader.Append(FSocket.readAll());
      continue;
    }
    if (deadline.hasExpired() || FSocket.state() != QAbstractSocket::ConnectedState) return std::nullopt;
    // The floor of 1 ms covers a deadline that runs out just after the check above.
    if (FSocket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) FReader.Append(FSocket.readAll());
  }
}

bool TRawClient::StillOpen() {
  // A zero wait makes the socket process a close that has already arrived.
  FSocket.waitForReadyRead(0);
  FSocket.readAll();
  return FSocket.state() == QAbstractSocket::ConnectedState;
}

bool TRawClient::WaitClosed(int ms) {
  QDeadlineTimer deadline(ms);
  while (FSocket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
    // Short waits recheck the state often, so the call overruns "ms" by about 50 at most.
    FSocket.waitForReadyRead(50);
    FSocket.readAll();
  }
  return FSocket.state() != QAbstractSocket::ConnectedState;
}

TRequest ConnectRequest(const RemoteModules::TModuleId& module, quint64 id) {
  return Requests::Connect(id, module.ProgId, module.ClassId);
}

namespace Requests {

TRequest Connect(quint64 id, const QString& server, const QString& guid) {
  TRequest r;
  r.Op = TRequestOp::Connect;
  r.Id = id;
  r.Server = server;
  r.Guid = guid;
  return r;
}

TRequest Records(quint64 id, const QString& provider, TParamList params) {
  TRequest r;
  r.Op = TRequestOp::Records;
  r.Id = id;
  r.Provider = provider;
  r.Params = std::move(params);
  return r;
}

TRequest Apply(quint64 id, const QString& provider, TDelta delta, int maxErrors) {
  TRequest r;
  r.Op = TRequestOp::Apply;
  r.Id = id;
  r.Provider = provider;
  r.Delta = std::move(delta);
  r.MaxErrors = maxErrors;
  return r;
}

TRequest Invoke(quint64 id, int dispId, TInvokeAccess access, std::vector<Variant> args) {
  TRequest r;
  r.Op = TRequestOp::Invoke;
  r.Id = id;
  r.DispId = dispId;
  r.Access = access;
  r.Args = std::move(args);
  return r;
}

}  // namespace Requests
