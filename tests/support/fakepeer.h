#pragma once
// An application server stand-in that misbehaves on purpose, for the socket
// connection's failure paths. It runs on a thread of its own: the connection
// under test blocks its thread while it waits for a reply.

#include "platform/wire/message.h"

#include <QByteArray>
#include <QThread>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class TFakePeer : public QThread {
 public:
  // What the peer answers to one request of one connection (0, 1, ... in order
  // of acceptance): the reply payload, or an empty array to stay silent, or
  // kRaw followed by bytes to send as they are, unframed. Runs on the peer's thread.
  using Script = std::function<QByteArray(const TRequest& request, int connection)>;

  static inline const QByteArray kRaw = QByteArrayLiteral("\0RAW\0");
  // Prefixed to a reply payload: the peer sends it, then closes the connection.
  static inline const QByteArray kThenClose = QByteArrayLiteral("\0CLOSE\0");

  explicit TFakePeer(Script script);
  ~TFakePeer() override;

  // Starts listening on a free loopback port.
  quint16 Start();
  // The first connection is closed by the peer once it has read this many bytes.
  void SetCloseFirstAfterBytes(qint64 bytes) { FCloseAfter = bytes; }

  int Connections() const { return FConnections; }
  int Disconnections() const { return FDisconnections; }
  std::vector<TRequest> Requests() const;  // every request decoded, in order

  // Replies for scripts.
  static QByteArray Ok(const TRequest& q, const Variant& result = Variant());
  static QByteArray Error(const TRequest& q, const QString& text);
  // Answers everything as a well-behaved server: connect, invoke echoing its first
  // argument, records with a one-row packet, apply with no errors.
  static QByteArray Normal(const TRequest& q);

 protected:
  void run() override;

 private:
  Script FScript;
  quint16 FPort = 0;
  std::atomic<int> FConnections{0};
  std::atomic<int> FDisconnections{0};
  qint64 FCloseAfter = -1;
  mutable std::mutex FLock;
  std::vector<TRequest> FRequests;
};

// A loopback port that nobody listens on.
quint16 ClosedPort();
