#pragma once
// One client connection on a thread of its own: it owns the socket, the
// session (database connection and remote module) and reads whole frames.
// A slow or dead client only ever holds up its own thread.

#include "appserver/net/connectionslots.h"
#include "appserver/net/serversettings.h"
#include "platform/data/datapacket.h"
#include "platform/wire/frame.h"

#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

class QTcpSocket;
class QTimer;
struct TReply;

namespace tavrel {

class TSession;
class TStoragePool;
struct TMemoryBudgets;

class TConnectionWorker : public QObject {
  Q_OBJECT
 public:
  // Created on the listening thread, then moved to its own thread; Start runs
  // there. The slot is given back when the connection closes.
  // "pool" and "budgets" must outlive the worker.
  TConnectionWorker(qintptr socketDescriptor, const TServerSettings& settings, TStoragePool& pool,
                    TMemoryBudgets& budgets, TConnectionSlot slot);
  ~TConnectionWorker() override;

  void Start();
  void Stop();  // closes the connection; Finished follows

 signals:
  void Finished();

 private:
  void OnReadyRead();
  // Takes what the socket holds into the frame reader, within the server's
  // budget of frames; false when the budget refused it and the connection closes.
  bool ReadSocket();
  // Brings this connection's share of the frame budget to what it holds now.
  bool ChargeFrames(qsizetype held);
  void HandlePayload(QByteArray payload);
  void Send(const TReply& reply);
  // A part of the list being handled: sent when the socket has room for it,
  // else held in memory, so that reading the list need not wait for the
  // client with the request's database connection. Beyond this connection's
  // bound it waits for the client while no other request wants a database
  // connection. EServerError when the list is refused: beyond the
  // connection's bound while others want one, or beyond the server's bound.
  void SendOrHold(TReply part);
  // The held parts the socket has room for now, without waiting.
  void SendHeldParts();
  // Every held part, waiting for the client to take them; once the request
  // has given its database connection back.
  void SendAllHeldParts();
  void DropHeldParts();
  // Waits while the replies not yet taken by the client exceed their bound;
  // EServerError when the client takes nothing within the frame timeout.
  void WaitForRoom();
  void OnBytesWritten();
  // Ends the connection after a refusal written to it.
  void CloseAfter(const QString& refusal);
  void Finish();

  qintptr FDescriptor;
  TServerSettings FSettings;
  TStoragePool& FPool;
  TMemoryBudgets& FBudgets;
  TConnectionSlot FSlot;
  Frame::TFrameReader FReader;
  std::unique_ptr<QTcpSocket> FSocket;
  std::unique_ptr<TSession> FSession;
  QTimer* FStallTimer = nullptr;
  // The rows of the last reply, freed once its bytes have left: tearing a long
  // list down must not hold back its transfer.
  std::optional<TDataPacket> FSentPacket;
  // Parts of the list being handled that the socket had no room for, in order.
  std::deque<TReply> FHeldParts;
  qint64 FHeldBytes = 0;  // of FHeldParts' packets, taken from the server's budget of held lists
  QString FPeer;
  qint64 FFrameCharge = 0;  // taken from the server's frame budget
  bool FHandling = false;   // a request is being handled: no other is read meanwhile
  bool FPaused = false;     // too many replies unsent: no further request is read
  bool FFinishPending = false;
  bool FShutDown = false;  // the sending side, after a refusal
  bool FClosing = false;
  bool FFinished = false;
};

}  // namespace tavrel
