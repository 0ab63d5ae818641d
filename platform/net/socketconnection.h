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
// Waiting: every call that may wait for the server (a connect, a request) is
// reported to the program-wide wait hook (SetWaitHook), so that the user
// interface can show that the program is waiting without this layer knowing
// any widget.

#include "platform/data/provider.h"
#include "platform/wire/message.h"
#include "platform/wire/protocol.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;
class TSocketConnection;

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
  TReply Transact(TRequest request, TColumnarPacket* columns = nullptr);
  TReply Exchange(const TRequest& request, TColumnarPacket* columns);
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
  std::unique_ptr<QTcpSocket> FSocket;
};
