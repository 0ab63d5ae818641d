#include "appserver/net/refusedconnection.h"

#include "platform/wire/message.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>

namespace tavrel {

namespace {
// A first request is a connect of a few hundred bytes; anything longer is not
// worth reading on the listening thread.
constexpr quint32 kFirstRequestLimit = 64 * 1024;
}  // namespace

TRefusedConnection::TRefusedConnection(qintptr socketDescriptor, int limit, int timeoutMs, QObject* parent)
    : QObject(parent),
      FDescriptor(socketDescriptor),
      FLimit(limit),
      FTimeoutMs(timeoutMs),
      FReader(kFirstRequestLimit) {}

void TRefusedConnection::Start() {
  FSocket = new QTcpSocket(this);
  if (!FSocket->setSocketDescriptor(FDescriptor)) {
    qWarning().noquote() << "connection over the limit not taken:" << FSocket->errorString();
    Finish();
    return;
  }
  qWarning().noquote() << "connection over the limit of" << FLimit << "refused:"
                       << QStringLiteral("%1:%2").arg(FSocket->peerAddress().toString()).arg(FSocket->peerPort());
  connect(FSocket, &QTcpSocket::readyRead, this, &TRefusedConnection::OnReadyRead);
  connect(FSocket, &QTcpSocket::disconnected, this, &TRefusedConnection::Finish);
  connect(FSocket, &QTcpSocket::bytesWritten, this, &TRefusedConnection::OnBytesWritten);
  QTimer::singleShot(FTimeoutMs, this, [this] {
    FSocket->abort();
    Finish();
  });
  OnReadyRead();
}

void TRefusedConnection::OnReadyRead() {
  if (FAnswered || FFinished) {
    FSocket->readAll();
    return;
  }
  FReader.Append(FSocket->readAll());
  QByteArray payload;
  const auto status = FReader.Next(&payload);
  if (status == Frame::TFrameReader::Status::NeedMore) return;
  const TReply reply =
      TReply::Failure(status == Frame::TFrameReader::Status::Ready ? MessageCodec::PeekRequestId(payload) : 0,
                      QStringLiteral("Сервер приложений занят: открыто наибольшее допустимое число соединений (%1). "
                                     "Повторите попытку позже")
                          .arg(FLimit));
  FSocket->write(Frame::Encode(MessageCodec::EncodeReply(reply)));
  FAnswered = true;
  // Closing with the peer's bytes unread (the rest of a long first request)
  // would reset the connection and could take the refusal with it: the
  // sending side is shut once the refusal is written, and what the peer still
  // sends is dropped until it closes, for at most the timeout.
  FSocket->readAll();
  OnBytesWritten();
}

void TRefusedConnection::OnBytesWritten() {
  if (!FAnswered || FShutDown || FSocket->bytesToWrite() > 0) return;
  FShutDown = true;
  ::shutdown(int(FSocket->socketDescriptor()), SHUT_WR);
}

void TRefusedConnection::Finish() {
  // abort() can emit disconnected and so get here before the timer's own call; the flag keeps
  // Finished to one emission.
  if (FFinished) return;
  FFinished = true;
  emit Finished();
}

}  // namespace tavrel
