#pragma once
// The client's connection to one remote module of the application server. It
// connects on first use (a provider request, a dispatch call, Connected = true)
// and then stays connected. Every call blocks the calling thread until the reply
// has arrived or ReplyTimeoutMs has passed.
//
// Failures: a refused, lost or timed-out connection raises ESocketError naming
// the address and port; an error the server reports raises EServerError with the
// server's text. A connection that broke is marked not connected (running
// BeforeDisconnect once) and the next use connects again; so is an idle one
// whose server closed it, found before a request is sent.
//
// Lists: a list may come in parts; each frame is bounded by MaxFrameBytes and
// the whole list by MaxListBytes, what the client can hold of it (the memory
// its rows take once decoded), refused past that with a text naming the bound.
// BeginRecordColumns takes a long list from the event loop instead of in one
// wait: the call returns with the first part, the rest goes to a receiver.
//
// Waiting: every call that may wait for the server (a connect, a request) is
// reported to the program-wide wait hook (SetWaitHook), so that the user
// interface can show that the program is waiting without this layer knowing
// any widget.

#include "platform/data/errors.h"
#include "platform/data/provider.h"
#include "platform/wire/frame.h"
#include "platform/wire/message.h"
#include "platform/wire/protocol.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;
class QTimer;
class TSocketConnection;

// Where the later parts of a list taken by BeginRecordColumns go, always from
// the event loop, never from inside another call of the connection. Neither
// call may raise; either may stop the list or use the connection.
class IListReceiver {
 public:
  // The rows of the parts that came since the last call, in order (with the
  // list's fields); "last": the list is whole and nothing more follows.
  virtual void ListRows(TColumnarPacket& rows, bool last) = 0;
  // The list broke off: the server's refusal, a lost connection, a bound
  // passed. The rows handed over so far are all there are; nothing follows.
  virtual void ListFailed(const Exception& error) = 0;

 protected:
  ~IListReceiver() = default;
};

// Told true as the program begins to wait for an application server and false
// as it stops, however the wait ends (a reply, a refusal, a timeout, a lost
// connection). Calls on one thread nest (the connect inside a first request,
// the requests of an AfterConnect handler): the hook hears only the outermost,
// so each true is followed by exactly one false. It runs on the calling thread
// and must not raise.
using TWaitHook = std::function<void(bool waiting)>;

// The server object of a connection: the remote module's dispatch members by
// number. A cheap handle; calls through a handle whose connection is gone raise
// ESocketError. A default-constructed handle is empty.
class TServerDisp {
 public:
  TServerDisp() = default;
  explicit TServerDisp(TSocketConnection* connection) : FConnection(connection) {}
  bool IsEmpty() const { return FConnection.isNull(); }

  // A property read; an indexed property takes its index in "args".
  Variant Get(int dispId, const std::vector<Variant>& args = {}) const;
  void Put(int dispId, const Variant& value) const;                       // a property write
  Variant Call(int dispId, const std::vector<Variant>& args = {}) const;  // a method

 private:
  Variant Invoke(int dispId, TInvokeAccess access, std::vector<Variant> args) const;
  QPointer<TSocketConnection> FConnection;
};

class TSocketConnection : public QObject, public IRecordSource {
  Q_OBJECT
  Q_PROPERTY(QString Address READ Address WRITE SetAddress)
  Q_PROPERTY(int Port READ Port WRITE SetPort)
  Q_PROPERTY(QString ServerName READ ServerName WRITE SetServerName)
  Q_PROPERTY(QString ServerGUID READ ServerGUID WRITE SetServerGUID)
  Q_PROPERTY(bool Connected READ Connected WRITE SetConnected)
  Q_PROPERTY(int ReplyTimeoutMs READ ReplyTimeoutMs WRITE SetReplyTimeoutMs)
  Q_PROPERTY(qint64 MaxListBytes READ MaxListBytes WRITE SetMaxListBytes)
  Q_PROPERTY(int MaxFrameBytes READ MaxFrameBytes WRITE SetMaxFrameBytes)

 public:
  explicit TSocketConnection(QObject* parent = nullptr);
  // A connected connection disconnects, running BeforeDisconnect. An owner
  // whose handler touches the owner's own members must destroy or close the
  // connection before those members go (a QObject child is destroyed after them).
  ~TSocketConnection() override;

  const QString& Address() const { return FAddress; }
  void SetAddress(const QString& address) { FAddress = address; }
  int Port() const { return FPort; }
  void SetPort(int port) { FPort = port; }
  const QString& ServerName() const { return FServerName; }
  void SetServerName(const QString& name) { FServerName = name; }
  const QString& ServerGUID() const { return FServerGUID; }
  void SetServerGUID(const QString& guid) { FServerGUID = guid; }
  // How long a call waits for the connection and for each reply.
  int ReplyTimeoutMs() const { return FReplyTimeoutMs; }
  void SetReplyTimeoutMs(int ms) { FReplyTimeoutMs = ms; }
  // The most one list may take in the client's memory once decoded; by
  // default a quarter of the machine's memory (DefaultMaxListBytes).
  qint64 MaxListBytes() const { return FMaxListBytes; }
  void SetMaxListBytes(qint64 bytes) { FMaxListBytes = bytes; }
  static qint64 DefaultMaxListBytes();
  // The most one frame of a reply may hold (each part of a list is one).
  int MaxFrameBytes() const { return FMaxFrameBytes; }
  void SetMaxFrameBytes(int bytes) { FMaxFrameBytes = bytes; }

  bool Connected() const { return FConnected; }
  // True connects (TCP, then binds the remote module) and runs AfterConnect;
  // nothing when already connected. False runs BeforeDisconnect and disconnects.
  void SetConnected(bool connected);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // Runs right after a connect; may use the connection (e.g. AppServer()).
  std::function<void(TSocketConnection&)> AfterConnect;
  // Runs right before a disconnect, once, also when the connection broke.
  std::function<void(TSocketConnection&)> BeforeDisconnect;

  // The remote module's server object; connects first if needed.
  TServerDisp AppServer();

  // IRecordSource over the "records" and "apply" ops; both connect if needed.
  TDataPacket GetRecords(const QString& providerName, const TParamList& params) override;
  // "records" with the reply's rows decoded straight into column form.
  bool GetRecordColumns(const QString& providerName, const TParamList& params, TColumnarPacket& result) override;
  TApplyResult ApplyUpdates(const QString& providerName, const TDelta& delta, int maxErrors) override;

  // "records" for a list that may be long: waits for its first part only,
  // which goes into "first" (failures raise as GetRecordColumns's do). True
  // when more parts follow: the connection reads them from the event loop and
  // hands them to "receiver" until the last one, a failure or StopList.
  // Another request on the connection meanwhile first takes the rest of the
  // list in its own wait, and the receiver gets it from the event loop later.
  bool BeginRecordColumns(const QString& providerName, const TParamList& params, TColumnarPacket& first,
                          IListReceiver* receiver);
  // Nothing more reaches "receiver". A list of its still arriving is cut off
  // at once: the connection is dropped (the server stops sending it) and the
  // next use connects again.
  void StopList(IListReceiver* receiver);
  // A list taken by BeginRecordColumns is still arriving.
  bool ListArriving() const;

  // One dispatch call ("invoke"); what TServerDisp calls.
  Variant Invoke(int dispId, TInvokeAccess access, std::vector<Variant> args);

  // The hook of every connection; an empty one removes it. Set it while no
  // call is waiting (a wait that began under one hook ends under that hook).
  static void SetWaitHook(TWaitHook hook);

 private:
  // The socket is gone or the server closed it.
  bool PeerClosed() const;
  // Sends one request and waits for its reply; connects first unless this is
  // the connect itself. Raises as the header says.
  // With "columns", the reply is a "records" one whose packet goes there.
  // A list still arriving is taken whole first (FinishList).
  TReply Transact(TRequest request, TColumnarPacket* columns = nullptr, bool firstPartOnly = false);
  // With "firstPartOnly", returns after the first part of a list (its More set).
  TReply Exchange(const TRequest& request, TColumnarPacket* columns, bool firstPartOnly = false);
  // The next whole frame's payload from what is buffered or readable now, without waiting.
  Frame::TFrameReader::Status NextFrame(QByteArray* payload);
  // The next whole frame's payload, waiting until "deadline"; raises as Broken.
  QByteArray ReadFrame(QDeadlineTimer& deadline);
  // Decodes one reply to "request" (into "columns" when given); raises on a
  // malformed one, another id or a refusal.
  TReply DecodePart(const QByteArray& payload, quint64 id, TColumnarPacket* columns, bool& havePacket);
  [[noreturn]] void ListTooLarge();
  // The list taken by BeginRecordColumns.
  struct TList;
  void OnListReadable();
  void TakeListPart(const QByteArray& payload);
  void FinishList();  // the rest of the list still arriving, in one wait
  void DeliverLists();
  void ScheduleDelivery();
  void DropList(bool cut);
  void Disconnect(bool runEvent);
  [[noreturn]] void Broken(const QString& message);
  QString Where() const;

  QString FAddress = QStringLiteral("127.0.0.1");
  int FPort = Protocol::kDefaultPort;
  QString FServerName;
  QString FServerGUID;
  int FReplyTimeoutMs = Protocol::kDefaultReplyTimeoutMs;
  bool FConnected = false;
  bool FDisconnecting = false;
  quint64 FNextId = 0;
  qint64 FMaxListBytes = DefaultMaxListBytes();
  int FMaxFrameBytes = int(Protocol::kDefaultMaxFrame);
  std::unique_ptr<QTcpSocket> FSocket;
  std::unique_ptr<Frame::TFrameReader> FReader;  // of the reply being read, kept by a list
  std::unique_ptr<TList> FList;                  // arriving from the event loop
  std::vector<std::unique_ptr<TList>> FTaken;    // taken in another call's wait, to hand over
  bool FDeliveryScheduled = false;
  bool FInWait = false;  // a blocking wait reads the socket: the event loop's reading keeps off
};
