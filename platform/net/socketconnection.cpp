#include "platform/net/socketconnection.h"

#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/frame.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocale>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <optional>
#include <unistd.h>

namespace {

// In these texts %1 is the address and port from Where(); %2 is the number of seconds in kNoReply
// and the detail in kBadReply.
const char* const kCannotConnect = "Не удается подключиться к серверу приложений %1";
const char* const kConnectionLost = "Соединение с сервером приложений %1 потеряно";
const char* const kNoReply = "Сервер приложений %1 не ответил за %2 с";
const char* const kBadReply = "Неверный ответ сервера приложений %1: %2";
const char* const kNoConnection = "Нет соединения с сервером приложений";

constexpr qint64 kReadBufferBytes = 4 * 1024 * 1024;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// One hook serves all threads, while the depth and the active hook in TWaitScope are kept per
// thread.
TWaitHook& WaitHook() {
  static TWaitHook hook;
  return hook;
}

// One wait for the server while it lives; only the outermost of a thread's
// nested waits tells the hook, and it tells the hook it began with.
class TWaitScope {
 public:
  // The depth is counted even without a hook. A connect inside a first request takes it from 1 to
  // 2 and back, which the hook does not hear; it hears only 0 to 1 and 1 to 0.
  TWaitScope() {
    if (FDepth++ == 0 && WaitHook()) {
      FActive = WaitHook();
      FActive(true);
    }
  }
  ~TWaitScope() {
    if (--FDepth == 0 && FActive) {
      // Moved out before the call, so that a hook which itself starts a wait does not replace the
      // function that is still running.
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

// What a list's decoded rows take in memory.
qint64 ColumnBytes(const TColumnarPacket& packet) {
  qint64 bytes = 0;
  for (const TColumn& column : packet.Columns) bytes += qint64(column.MemoryBytes());
  return bytes;
}

}  // namespace

// A list taken by BeginRecordColumns, while it arrives and until it is handed over.
struct TSocketConnection::TList {
  quint64 Id = 0;
  IListReceiver* Receiver = nullptr;
  QVector<TFieldDef> Fields;
  TColumnarPacket Pending;  // decoded, not handed over yet
  qint64 HandedOver = 0;    // what the rows handed over take
  bool Last = false;        // the last part is in Pending
  std::exception_ptr Failure;
  std::unique_ptr<QTimer> Silence;  // the reply timeout between parts
  // Runs the reading, at most once a turn of the event loop (a timer, where
  // posted events would all run in one turn), and never inside the socket's
  // own signal, since the reading may drop the socket.
  std::unique_ptr<QTimer> Pump;
  QMetaObject::Connection Readable;

  void ClearPending() {
    Pending = TColumnarPacket();
    Pending.Fields = Fields;  // so that each part is checked against the first
  }
};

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

qint64 TSocketConnection::DefaultMaxListBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return qint64(2) << 30;
  return qint64(pages) * pageSize / 4;
}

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
  // What the socket may hold unread: beyond it the kernel's window holds the
  // server back, so that a long list is not all buffered here ahead of its
  // decoding, nor copied in one turn of the event loop.
  socket->setReadBufferSize(kReadBufferBytes);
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
    // A list still arriving has no connection left to arrive on.
    if (FList && !FList->Last) FList.reset();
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
  // Read before the flag is cleared. It is false during the bind and while a disconnect is under
  // way, so BeforeDisconnect runs neither for a connection that was not yet up nor a second time.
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

TReply TSocketConnection::Transact(TRequest request, TColumnarPacket* columns, bool firstPartOnly) {
  const TWaitScope waiting;
  if (request.Op != TRequestOp::Connect) {
    FinishList();
    Open();
  }
  if (!FSocket) throw ESocketError(Text(kConnectionLost).arg(Where()));
  request.Id = ++FNextId;
  return Exchange(request, columns, firstPartOnly);
}

Frame::TFrameReader::Status TSocketConnection::NextFrame(QByteArray* payload) {
  // The socket is read only when no whole frame is buffered: a server faster
  // than the decoding waits in the kernel's window, not in this buffer.
  auto status = FReader->Next(payload);
  if (status == Frame::TFrameReader::Status::NeedMore) {
    FReader->Append(FSocket->readAll());
    status = FReader->Next(payload);
  }
  return status;
}

QByteArray TSocketConnection::ReadFrame(QDeadlineTimer& deadline) {
  auto failWait = [&] {
    if (deadline.hasExpired() || FSocket->error() == QAbstractSocket::SocketTimeoutError)
      Broken(Text(kNoReply).arg(Where(), QLocale(QLocale::Russian).toString(FReplyTimeoutMs / 1000.0, 'g', 3)));
    Broken(Text(kConnectionLost).arg(Where()));
  };
  const bool outer = !FInWait;
  FInWait = true;
  const auto leave = qScopeGuard([&] {
    if (outer) FInWait = false;
  });
  QByteArray payload;
  for (;;) {
    const auto status = NextFrame(&payload);
    if (status == Frame::TFrameReader::Status::Ready) return payload;
    if (status == Frame::TFrameReader::Status::Oversized)
      Broken(Text(kBadReply).arg(Where(), QStringLiteral("кадр больше допустимого размера")));
    if (!FSocket->waitForReadyRead(int(deadline.remainingTime()))) {
      if (FSocket->bytesAvailable() > 0) continue;  // the peer closed after sending
      failWait();
    }
  }
}

TReply TSocketConnection::DecodePart(const QByteArray& payload, quint64 id, TColumnarPacket* columns,
                                     bool& havePacket) {
  TReply reply;
  havePacket = false;
  try {
    reply =
        columns ? MessageCodec::DecodeRecordsReply(payload, *columns, havePacket) : MessageCodec::DecodeReply(payload);
  } catch (const EDecodeError& e) {
    Broken(Text(kBadReply).arg(Where(), e.Message()));
  }
  if (reply.Id != id)
    Broken(Text(kBadReply).arg(Where(), QStringLiteral("ответ %1 на запрос %2").arg(reply.Id).arg(id)));
  if (!reply.Ok) throw EServerError(reply.Error);
  return reply;
}

void TSocketConnection::ListTooLarge() {
  // The rest of the list is still on its way: only a new connection is clean.
  const QLocale russian(QLocale::Russian);
  const QString bound = FMaxListBytes >= 1024 * 1024
                            ? russian.toString(FMaxListBytes / (1024 * 1024)) + QStringLiteral(" МБ")
                            : russian.toString(FMaxListBytes / 1024) + QStringLiteral(" КБ");
  Broken(QStringLiteral("Список слишком велик: в памяти клиента он занял бы больше %1, допустимых для одного "
                        "списка. Выберите период короче")
             .arg(bound));
}

TReply TSocketConnection::Exchange(const TRequest& request, TColumnarPacket* columns, bool firstPartOnly) {
  QDeadlineTimer deadline(FReplyTimeoutMs);
  FSocket->write(Frame::Encode(MessageCodec::EncodeRequest(request)));
  while (FSocket->bytesToWrite() > 0)
    if (!FSocket->waitForBytesWritten(int(deadline.remainingTime()))) {
      if (deadline.hasExpired())
        Broken(Text(kNoReply).arg(Where(), QLocale(QLocale::Russian).toString(FReplyTimeoutMs / 1000.0, 'g', 3)));
      Broken(Text(kConnectionLost).arg(Where()));
    }

  // A long list may come in parts, each a reply of its own under the request's
  // id and each within the frame bound; together they are bounded by what the
  // client may hold of one list.
  FReader = std::make_unique<Frame::TFrameReader>(quint32(std::max(FMaxFrameBytes, 1)));
  qint64 received = 0;
  bool havePacket = false;
  std::optional<TDataPacket> rows;  // the parts so far, without "columns"
  for (;;) {
    const QByteArray payload = ReadFrame(deadline);
    received += payload.size();
    bool partPacket = false;
    TReply reply = DecodePart(payload, request.Id, columns, partPacket);
    havePacket = havePacket || partPacket;
    if ((columns ? ColumnBytes(*columns) : received) > FMaxListBytes) ListTooLarge();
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
    if (reply.More && !(firstPartOnly && havePacket)) {
      deadline.setRemainingTime(FReplyTimeoutMs);  // a list still arriving is no silence
      continue;
    }
    if (rows) reply.Packet = std::move(rows);
    if (columns && !havePacket) throw ESocketError(Text(kBadReply).arg(Where(), QStringLiteral("нет \"packet\"")));
    return reply;
  }
}

// ---------------------------------------------------------------- lists from the event loop

namespace {
// How long one turn of the event loop reads before it hands the rows over: the
// rows of a slice then take about as long again to find their places in a
// list of millions, and the window stays well within a frame of 50 ms.
constexpr int kSliceMs = 5;
}  // namespace

bool TSocketConnection::BeginRecordColumns(const QString& providerName, const TParamList& params,
                                           TColumnarPacket& first, IListReceiver* receiver) {
  StopList(receiver);
  first = TColumnarPacket();
  TRequest q;
  q.Op = TRequestOp::Records;
  q.Provider = providerName;
  q.Params = params;
  const TReply reply = Transact(std::move(q), &first, true);
  if (!reply.More) return false;
  auto list = std::make_unique<TList>();
  list->Id = reply.Id;
  list->Receiver = receiver;
  list->Fields = first.Fields;
  list->HandedOver = ColumnBytes(first);
  list->ClearPending();
  list->Silence = std::make_unique<QTimer>();
  list->Silence->setSingleShot(true);
  QObject::connect(list->Silence.get(), &QTimer::timeout, this, [this] {
    if (!FList || FInWait) return;
    try {
      Broken(Text(kNoReply).arg(Where(), QLocale(QLocale::Russian).toString(FReplyTimeoutMs / 1000.0, 'g', 3)));
    } catch (...) {
      if (FList) FList->Failure = std::current_exception();
    }
    DeliverLists();
  });
  list->Silence->start(FReplyTimeoutMs);
  list->Pump = std::make_unique<QTimer>();
  list->Pump->setSingleShot(true);
  list->Pump->setInterval(0);
  QObject::connect(list->Pump.get(), &QTimer::timeout, this, [this] { OnListReadable(); });
  QTimer* pump = list->Pump.get();
  list->Readable = QObject::connect(FSocket.get(), &QTcpSocket::readyRead, pump, [pump] {
    if (!pump->isActive()) pump->start();
  });
  FList = std::move(list);
  // Parts may have come with the first one, and no signal tells of bytes read already.
  if (FReader->Buffered() > 0 || FSocket->bytesAvailable() > 0) pump->start();
  return true;
}

bool TSocketConnection::ListArriving() const { return FList && !FList->Last && !FList->Failure; }

void TSocketConnection::TakeListPart(const QByteArray& payload) {
  bool havePacket = false;
  const TReply reply = DecodePart(payload, FList->Id, &FList->Pending, havePacket);
  if (!havePacket) throw ESocketError(Text(kBadReply).arg(Where(), QStringLiteral("нет \"packet\"")));
  if (FList->HandedOver + ColumnBytes(FList->Pending) > FMaxListBytes) ListTooLarge();
  FList->Last = !reply.More;
  if (FList->Last) {
    FList->Silence->stop();
    QObject::disconnect(FList->Readable);
  } else {
    FList->Silence->start(FReplyTimeoutMs);
  }
}

void TSocketConnection::OnListReadable() {
  if (!FList || FInWait || FList->Last || FList->Failure || !FSocket) return;
  QElapsedTimer slice;
  slice.start();
  try {
    for (;;) {
      QByteArray payload;
      const auto status = NextFrame(&payload);
      if (status == Frame::TFrameReader::Status::Oversized)
        Broken(Text(kBadReply).arg(Where(), QStringLiteral("кадр больше допустимого размера")));
      if (status == Frame::TFrameReader::Status::NeedMore) {
        if (FSocket->state() != QAbstractSocket::ConnectedState) Broken(Text(kConnectionLost).arg(Where()));
        break;
      }
      TakeListPart(payload);
      if (FList->Last) break;
      if (slice.elapsed() >= kSliceMs) {
        // Frames may wait in the reader, of which no signal will tell.
        FList->Pump->start();
        break;
      }
    }
  } catch (...) {
    if (FList) FList->Failure = std::current_exception();
  }
  DeliverLists();
}

void TSocketConnection::FinishList() {
  if (!ListArriving()) return;
  QDeadlineTimer deadline(FReplyTimeoutMs);
  try {
    while (!FList->Last) {
      TakeListPart(ReadFrame(deadline));
      deadline.setRemainingTime(FReplyTimeoutMs);
    }
  } catch (...) {
    FList->Failure = std::current_exception();
  }
  FTaken.push_back(std::move(FList));
  ScheduleDelivery();
}

void TSocketConnection::ScheduleDelivery() {
  if (FDeliveryScheduled) return;
  FDeliveryScheduled = true;
  QTimer::singleShot(0, this, [this] {
    FDeliveryScheduled = false;
    if (FList && !FList->Last && !FList->Failure) OnListReadable();
    DeliverLists();
  });
}

void TSocketConnection::DeliverLists() {
  // Each handing over is the last thing this does with a list: the receiver
  // may stop it, begin another or make calls of its own.
  while (!FTaken.empty() || (FList && (FList->Failure || FList->Last || FList->Pending.RowCount > 0))) {
    std::unique_ptr<TList> list;
    if (!FTaken.empty()) {
      list = std::move(FTaken.front());
      FTaken.erase(FTaken.begin());
    } else if (FList->Failure || FList->Last) {
      list = std::move(FList);
      QObject::disconnect(list->Readable);
    } else {
      TColumnarPacket rows = std::move(FList->Pending);
      FList->ClearPending();
      FList->HandedOver += ColumnBytes(rows);
      IListReceiver* receiver = FList->Receiver;
      receiver->ListRows(rows, false);
      return;
    }
    if (list->Pending.RowCount > 0 || (list->Last && !list->Failure))
      list->Receiver->ListRows(list->Pending, list->Last && !list->Failure);
    if (list->Failure) {
      try {
        std::rethrow_exception(list->Failure);
      } catch (const Exception& e) {
        list->Receiver->ListFailed(e);
      } catch (const std::exception& e) {
        list->Receiver->ListFailed(ESocketError(QString::fromLocal8Bit(e.what())));
      }
    }
  }
}

void TSocketConnection::StopList(IListReceiver* receiver) {
  FTaken.erase(
      std::remove_if(FTaken.begin(), FTaken.end(), [&](const auto& list) { return list->Receiver == receiver; }),
      FTaken.end());
  if (!FList || FList->Receiver != receiver) return;
  DropList(ListArriving());
}

void TSocketConnection::DropList(bool cut) {
  std::unique_ptr<TList> list = std::move(FList);
  QObject::disconnect(list->Readable);
  // The server goes on sending the rest; dropping the connection stops it at
  // once, where reading it to its end could take as long as the list.
  if (cut) Disconnect(true);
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
  // Failures throw, a missing packet included, so there is no false result.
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
  // A reply without a result is no error here, unlike a missing packet: Result is then null, as
  // after a call that returns nothing.
  return Transact(std::move(q)).Result;
}
