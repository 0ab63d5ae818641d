#include "appserver/net/connectionworker.h"

#include "appserver/net/logtext.h"
#include "appserver/net/session.h"
#include "platform/net/message.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace tavrel {

namespace {
// A payload longer than this goes to the socket after its header as it is,
// not copied into one frame; a shorter one leaves in one write.
constexpr qsizetype kCopyLimit = 64 * 1024;
}  // namespace

TConnectionWorker::TConnectionWorker(qintptr socketDescriptor, const TServerSettings& settings, TStoragePool& pool,
                                     TConnectionSlot slot)
    : FDescriptor(socketDescriptor),
      FSettings(settings),
      FPool(pool),
      FSlot(std::move(slot)),
      FReader(settings.MaxFrame) {}

TConnectionWorker::~TConnectionWorker() = default;

void TConnectionWorker::Start() {
  FSocket = std::make_unique<QTcpSocket>();
  if (!FSocket->setSocketDescriptor(FDescriptor)) {
    qWarning().noquote() << "connection refused:" << FSocket->errorString();
    Finish();
    return;
  }
  FSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
  FSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  FPeer = QStringLiteral("%1:%2").arg(FSocket->peerAddress().toString()).arg(FSocket->peerPort());
  qInfo().noquote() << "connection open" << FPeer;
  FSession = std::make_unique<TSession>(FPool);
  FStallTimer = new QTimer(this);
  FStallTimer->setSingleShot(true);
  FStallTimer->setInterval(FSettings.FrameTimeoutMs);
  connect(FStallTimer, &QTimer::timeout, this, [this] {
    qWarning().noquote() << "connection" << FPeer << "stalled inside a frame: not whole within"
                         << FSettings.FrameTimeoutMs / 1000.0 << "s; dropped";
    FSocket->abort();
    Finish();
  });
  connect(FSocket.get(), &QTcpSocket::readyRead, this, &TConnectionWorker::OnReadyRead);
  connect(FSocket.get(), &QTcpSocket::disconnected, this, &TConnectionWorker::Finish);
  connect(FSocket.get(), &QTcpSocket::bytesWritten, this, [this] {
    if (FSocket->bytesToWrite() == 0) FSentPacket.reset();
  });
  OnReadyRead();  // bytes that came with the connection
}

void TConnectionWorker::Stop() {
  if (FSocket) FSocket->abort();
  Finish();
}

void TConnectionWorker::OnReadyRead() {
  if (FClosing || FFinished) return;
  FReader.Append(FSocket->readAll());
  QByteArray payload;
  for (;;) {
    const auto status = FReader.Next(&payload);
    if (status == Frame::TFrameReader::Status::NeedMore) break;
    if (status == Frame::TFrameReader::Status::Oversized) {
      qWarning().noquote() << "connection" << FPeer << "sent a frame over" << FSettings.MaxFrame << "bytes; closed";
      TReply reply;
      reply.Ok = false;
      reply.Error =
          QStringLiteral("Запрос больше допустимого размера (%1 байт); соединение закрыто").arg(FSettings.MaxFrame);
      Send(reply);
      FClosing = true;
      FStallTimer->stop();
      FSocket->disconnectFromHost();  // after the reply has been written
      return;
    }
    FStallTimer->stop();  // the next frame has its own time
    HandlePayload(payload);
    if (FFinished) return;
  }
  // A frame begun must be whole within its time, however its bytes trickle
  // in: a peer sending a byte now and then cannot keep it open for ever.
  if (!FReader.InMiddleOfFrame())
    FStallTimer->stop();
  else if (!FStallTimer->isActive())
    FStallTimer->start();
}

void TConnectionWorker::HandlePayload(const QByteArray& payload) {
  FSentPacket.reset();
  TRequest request;
  try {
    request = MessageCodec::DecodeRequest(payload);
  } catch (const Exception& e) {
    TReply reply;
    reply.Id = MessageCodec::PeekRequestId(payload);
    reply.Ok = false;
    reply.Error = QStringLiteral("Неверный запрос: %1").arg(e.Message());
    qWarning().noquote() << "connection" << FPeer << "request" << reply.Id << "undecodable:" << LogText(e.Message());
    Send(reply);
    return;
  }
  // Parts of a long list leave as they are ready: the client decodes them
  // while the rest are read.
  TReply reply = FSession->Handle(request, [this](const TReply& part) {
    Send(part);
    FSocket->flush();
  });
  if (!reply.Ok)
    qWarning().noquote() << "connection" << FPeer << RequestOpName(request.Op) << LogText(request.Provider)
                         << "failed:" << LogText(reply.Error);
  else if (reply.Apply && reply.Apply->ErrorCount > 0)
    qInfo().noquote() << "connection" << FPeer << "apply" << LogText(request.Provider) << "refused"
                      << reply.Apply->ErrorCount << "of" << request.Delta.Changes.size()
                      << (reply.Apply->RolledBack ? "(rolled back)" : "");
  else if (request.Op == TRequestOp::Connect)
    qInfo().noquote() << "connection" << FPeer << "bound to" << LogText(request.Server);
  Send(reply);
  if (reply.Packet && FSocket->bytesToWrite() > 0) FSentPacket = std::move(reply.Packet);
}

void TConnectionWorker::Send(const TReply& reply) {
  QByteArray payload;
  try {
    payload = MessageCodec::EncodeReply(reply);
    if (quint64(payload.size()) > 0xFFFFFFFFu) throw EServerError(QStringLiteral("ответ длиннее 4 ГБ"));
  } catch (const Exception& e) {
    TReply failure;
    failure.Id = reply.Id;
    failure.Ok = false;
    failure.Error = QStringLiteral("Не удается передать ответ: %1").arg(e.Message());
    payload = MessageCodec::EncodeReply(failure);
  }
  if (payload.size() <= kCopyLimit) {
    FSocket->write(Frame::Encode(payload));
    return;
  }
  uchar header[4];
  qToBigEndian<quint32>(quint32(payload.size()), header);
  FSocket->write(reinterpret_cast<const char*>(header), sizeof header);
  FSocket->write(payload);  // the socket's buffer holds the array itself
  FSocket->flush();         // under way now, not when the event loop is back
}

void TConnectionWorker::Finish() {
  if (FFinished) return;
  FFinished = true;
  if (FStallTimer) FStallTimer->stop();
  FSession.reset();  // the module gives up what the connection held
  FSlot.Release();   // before "connection closed" is logged: the line means the place is free
  if (!FPeer.isEmpty()) qInfo().noquote() << "connection closed" << FPeer;
  emit Finished();
}

}  // namespace tavrel
