#include "appserver/net/connectionworker.h"

#include "appserver/net/freedmemory.h"
#include "appserver/net/logtext.h"
#include "appserver/net/memorybudgets.h"
#include "appserver/net/session.h"
#include "platform/wire/message.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>

namespace tavrel {

namespace {
// A payload longer than this goes to the socket after its header as it is,
// not copied into one frame; a shorter one leaves in one write.
constexpr qsizetype kCopyLimit = 64 * 1024;
// A list over its bound of held parts gives its database connection up once
// other requests have waited this long for one.
constexpr qint64 kPoolShortMs = 100;
}  // namespace

TConnectionWorker::TConnectionWorker(qintptr socketDescriptor, const TServerSettings& settings, TStoragePool& pool,
                                     TMemoryBudgets& budgets, TConnectionSlot slot)
    : FDescriptor(socketDescriptor),
      FSettings(settings),
      FPool(pool),
      FBudgets(budgets),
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
  // Bytes not read on are left to the system's buffers, which hold the peer
  // back, instead of piling up here; a quarter of a megabyte each, as a
  // megabyte each would be half the server's bound on 256 connections.
  FSocket->setReadBufferSize(256 << 10);
  FPeer = QStringLiteral("%1:%2").arg(FSocket->peerAddress().toString()).arg(FSocket->peerPort());
  qInfo().noquote() << "connection open" << FPeer;
  FSession = std::make_unique<TSession>(FPool, FSettings.MaxApplyChanges);
  FStallTimer = new QTimer(this);
  FStallTimer->setSingleShot(true);
  FStallTimer->setInterval(FSettings.FrameTimeoutMs);
  connect(FStallTimer, &QTimer::timeout, this, [this] {
    if (FClosing)
      qWarning().noquote() << "connection" << FPeer << "refused, still open after" << FSettings.FrameTimeoutMs / 1000.0
                           << "s; dropped";
    else
      qWarning().noquote() << "connection" << FPeer << "stalled inside a frame: not whole within"
                           << FSettings.FrameTimeoutMs / 1000.0 << "s; dropped";
    FSocket->abort();
    Finish();
  });
  connect(FSocket.get(), &QTcpSocket::readyRead, this, &TConnectionWorker::OnReadyRead);
  connect(FSocket.get(), &QTcpSocket::disconnected, this, &TConnectionWorker::Finish);
  connect(FSocket.get(), &QTcpSocket::bytesWritten, this, &TConnectionWorker::OnBytesWritten);
  OnReadyRead();  // bytes that came with the connection
}

void TConnectionWorker::Stop() {
  if (FSocket) FSocket->abort();
  Finish();
}

void TConnectionWorker::OnReadyRead() {
  if (FFinished || FHandling) return;
  if (FClosing) {
    FSocket->readAll();  // what comes after a refusal is dropped unread
    return;
  }
  QByteArray payload;
  while (!FPaused) {
    if (!ReadSocket()) return;
    const auto status = FReader.Next(&payload);
    if (status == Frame::TFrameReader::Status::NeedMore) break;
    if (status == Frame::TFrameReader::Status::Oversized) {
      qWarning().noquote() << "connection" << FPeer << "sent a frame over" << FSettings.MaxFrame << "bytes; closed";
      CloseAfter(
          QStringLiteral("Запрос больше допустимого размера (%1 байт); соединение закрыто").arg(FSettings.MaxFrame));
      return;
    }
    FStallTimer->stop();  // the next frame has its own time
    FHandling = true;
    HandlePayload(std::move(payload));
    FHandling = false;
    if (FFinishPending) Finish();
    if (FFinished || FClosing) return;
    ChargeFrames(FReader.Buffered());  // the handled frame is given back
    // A client that sends requests and takes no replies is not read on until
    // it takes them: its replies would pile up here without bound.
    if (FSocket->bytesToWrite() > kUnsentReplyBytes) FPaused = true;
  }
  // A frame begun must be whole within its time, however its bytes trickle
  // in: a peer sending a byte now and then cannot keep it open for ever.
  if (!FReader.InMiddleOfFrame())
    FStallTimer->stop();
  else if (!FStallTimer->isActive())
    FStallTimer->start();
}

bool TConnectionWorker::ReadSocket() {
  if (FSocket->bytesAvailable() <= 0) return true;
  try {
    FReader.Append(FSocket->readAll());
  } catch (const std::bad_alloc&) {
    qWarning().noquote() << "connection" << FPeer << "sent a frame the server has no memory for; closed";
    CloseAfter(OutOfMemoryText());
    return false;
  }
  if (ChargeFrames(FReader.Buffered())) return true;
  qWarning().noquote() << "connection" << FPeer << "holds a frame of" << FReader.Buffered()
                       << "bytes beyond the server's budget of unfinished frames; closed";
  CloseAfter(QStringLiteral("Сервер перегружен: принятые и еще не разобранные запросы заняли всю отведенную им "
                            "память (%1 МБ); соединение закрыто, повторите действие позже")
                 .arg(kFrameBudgetBytes >> 20));
  return false;
}

bool TConnectionWorker::ChargeFrames(qsizetype held) {
  const qint64 due = std::max<qint64>(0, qint64(held) - kOwnFrameBytes);
  if (due < FFrameCharge) {
    FBudgets.Frames.GiveBack(FFrameCharge - due);
  } else if (due > FFrameCharge) {
    if (!FBudgets.Frames.TryTake(due - FFrameCharge)) return false;
  }
  FFrameCharge = due;
  return true;
}

void TConnectionWorker::CloseAfter(const QString& refusal) {
  Send(TReply::Failure(0, refusal));
  FClosing = true;
  TFreedMemory::Note(FReader.Buffered());
  FReader = Frame::TFrameReader(FSettings.MaxFrame);
  ChargeFrames(0);
  // Closing with the peer's bytes unread would reset the connection and could
  // take the refusal with it: the refusal is written, the sending side shut,
  // and what the peer still sends is dropped until it closes, for at most the
  // frame timeout.
  FSocket->readAll();
  FStallTimer->start();
  OnBytesWritten();
}

void TConnectionWorker::OnBytesWritten() {
  if (FSocket->bytesToWrite() == 0) FSentPacket.reset();
  if (FClosing && FSocket->bytesToWrite() == 0 && !FShutDown) {
    FShutDown = true;
    ::shutdown(int(FSocket->socketDescriptor()), SHUT_WR);
  }
  if (FPaused && FSocket->bytesToWrite() <= kUnsentReplyBytes / 2) {
    FPaused = false;
    // The requests already here are read on once control is back in the loop.
    QTimer::singleShot(0, this, &TConnectionWorker::OnReadyRead);
  }
}

void TConnectionWorker::WaitForRoom() {
  QDeadlineTimer deadline(FSettings.FrameTimeoutMs);
  while (FSocket->bytesToWrite() > kUnsentReplyBytes) {
    if (deadline.hasExpired() || !FSocket->waitForBytesWritten(int(deadline.remainingTime()))) {
      FClosing = true;
      throw EServerError(QStringLiteral("Клиент не принимает ответ"));
    }
  }
}

void TConnectionWorker::SendOrHold(TReply part) {
  SendHeldParts();
  if (FHeldParts.empty() && FSocket->bytesToWrite() <= kUnsentReplyBytes) {
    Send(part);
    return;
  }
  const qint64 bytes = part.EncodedPacket.size();
  // Beyond what may be held for it, a list whose client reads slower than the
  // rows are read waits for it with its database connection, but only while
  // no other request needs one.
  QDeadlineTimer stalled(FSettings.FrameTimeoutMs);
  while (FHeldBytes + bytes > kHeldListBytes) {
    if (FPool.ShortForMs() >= kPoolShortMs)
      throw EServerError(QStringLiteral("Клиент не принимает список, а его непринятая часть превысила %1 МБ: "
                                        "список прерван, повторите запрос")
                             .arg(kHeldListBytes >> 20));
    const qint64 unsent = FSocket->bytesToWrite();
    FSocket->waitForBytesWritten(int(kPoolShortMs / 2));
    if (FSocket->state() != QAbstractSocket::ConnectedState ||
        (FSocket->bytesToWrite() >= unsent && stalled.hasExpired())) {
      FClosing = true;
      throw EServerError(QStringLiteral("Клиент не принимает ответ"));
    }
    if (FSocket->bytesToWrite() < unsent) stalled.setRemainingTime(FSettings.FrameTimeoutMs);
    SendHeldParts();
  }
  if (!FBudgets.HeldLists.TryTake(bytes))
    throw EServerError(QStringLiteral("Сервер перегружен: списки, которые клиенты еще не приняли, заняли всю "
                                      "отведенную им память (%1 МБ); повторите действие позже")
                           .arg(kHeldListsBytes >> 20));
  FHeldBytes += bytes;
  FHeldParts.push_back(std::move(part));
}

void TConnectionWorker::SendHeldParts() {
  FSocket->flush();  // what the system's buffers take now makes room here
  while (!FHeldParts.empty() && FSocket->bytesToWrite() <= kUnsentReplyBytes) {
    const TReply part = std::move(FHeldParts.front());
    FHeldParts.pop_front();
    const qint64 bytes = part.EncodedPacket.size();
    FHeldBytes -= bytes;
    FBudgets.HeldLists.GiveBack(bytes);
    Send(part);
  }
}

void TConnectionWorker::SendAllHeldParts() {
  while (!FHeldParts.empty()) {
    WaitForRoom();
    SendHeldParts();
  }
}

void TConnectionWorker::DropHeldParts() {
  FHeldParts.clear();
  FBudgets.HeldLists.GiveBack(FHeldBytes);
  FHeldBytes = 0;
}

void TConnectionWorker::HandlePayload(QByteArray payload) {
  FSentPacket.reset();
  // The request's bytes, and at least as much of its values, are freed by the
  // time the next one is read.
  TFreedMemory::Note(payload.size());
  TRequest request;
  // What the request's values take is charged while they are decoded, and
  // stays charged while the request is handled.
  TDecodeBudget decoded(kRequestDecodeBytes, &FBudgets.Decoded);
  try {
    request = MessageCodec::DecodeRequest(payload, &decoded);
  } catch (const Exception& e) {
    const TReply reply =
        TReply::Failure(MessageCodec::PeekRequestId(payload), QStringLiteral("Неверный запрос: %1").arg(e.Message()));
    qWarning().noquote() << "connection" << FPeer << "request" << reply.Id << "undecodable:" << LogText(e.Message());
    Send(reply);
    return;
  } catch (const std::bad_alloc&) {
    // What the decoding took is freed by now; this request alone is refused.
    const TReply reply = TReply::Failure(MessageCodec::PeekRequestId(payload), OutOfMemoryText());
    payload = QByteArray();
    qWarning().noquote() << "connection" << FPeer << "request" << reply.Id << "refused: no memory to decode it";
    Send(reply);
    return;
  }
  payload = QByteArray();  // decoded: its bytes are no longer needed
  ChargeFrames(FReader.Buffered());
  // Parts of a long list leave as they are ready: the client decodes them
  // while the rest are read. Those a slow client has no room for yet are held
  // here, and sent once the request has given its database connection back:
  // a client that takes nothing holds up only itself.
  TReply reply = FSession->Handle(request, [this](const TReply& part) { SendOrHold(part); });
  if (!reply.Ok) {
    DropHeldParts();  // the parts before a failure count for nothing
  } else {
    try {
      SendAllHeldParts();
    } catch (const Exception&) {
      DropHeldParts();  // FClosing: the client took nothing within the frame timeout
    }
  }
  if (FClosing) {
    qWarning().noquote() << "connection" << FPeer << "took no reply within" << FSettings.FrameTimeoutMs / 1000.0
                         << "s; dropped";
    FSocket->abort();
    Finish();  // once the handling is done
    return;
  }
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
    payload = MessageCodec::EncodeReply(
        TReply::Failure(reply.Id, QStringLiteral("Не удается передать ответ: %1").arg(e.Message())));
  } catch (const std::bad_alloc&) {
    payload = MessageCodec::EncodeReply(TReply::Failure(reply.Id, OutOfMemoryText()));
  }
  if (payload.size() <= kCopyLimit) {
    FSocket->write(Frame::Encode(payload));
    return;
  }
  TFreedMemory::Note(payload.size());  // once it has left
  char header[Frame::kHeaderSize];
  Frame::WriteHeader(quint32(payload.size()), header);
  FSocket->write(header, sizeof header);
  FSocket->write(payload);  // the socket's buffer holds the array itself
  FSocket->flush();         // under way now, not when the event loop is back
}

void TConnectionWorker::Finish() {
  if (FFinished) return;
  // The socket can close under a request, while it waits for the client to
  // take a part: the session goes once the request is done with it.
  if (FHandling) {
    FFinishPending = true;
    return;
  }
  FFinished = true;
  if (FStallTimer) FStallTimer->stop();
  DropHeldParts();
  ChargeFrames(0);
  FSession.reset();  // the module gives up what the connection held
  FSlot.Release();   // before "connection closed" is logged: the line means the place is free
  if (!FPeer.isEmpty()) qInfo().noquote() << "connection closed" << FPeer;
  emit Finished();
}

}  // namespace tavrel
