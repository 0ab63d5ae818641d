#pragma once
// One client connection on a thread of its own: it owns the socket, the
// session (database connection and remote module) and reads whole frames.
// A slow or dead client only ever holds up its own thread.

#include "appserver/net/connectionslots.h"
#include "appserver/net/serversettings.h"
#include "platform/data/datapacket.h"
#include "platform/net/frame.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QTcpSocket;
class QTimer;
struct TReply;

namespace tavrel {

class TSession;
class TStoragePool;

class TConnectionWorker : public QObject {
  Q_OBJECT
 public:
  // Created on the listening thread, then moved to its own thread; Start runs
  // there. The slot is given back when the connection closes.
  // "pool" must outlive the worker.
  TConnectionWorker(qintptr socketDescriptor, const TServerSettings& settings, TStoragePool& pool,
                    TConnectionSlot slot);
  ~TConnectionWorker() override;

  void Start();
  void Stop();  // closes the connection; Finished follows

 signals:
  void Finished();

 private:
  void OnReadyRead();
  void HandlePayload(const QByteArray& payload);
  void Send(const TReply& reply);
  void Finish();

  qintptr FDescriptor;
  TServerSettings FSettings;
  TStoragePool& FPool;
  TConnectionSlot FSlot;
  Frame::TFrameReader FReader;
  std::unique_ptr<QTcpSocket> FSocket;
  std::unique_ptr<TSession> FSession;
  QTimer* FStallTimer = nullptr;
  // The rows of the last reply, freed once its bytes have left: tearing a long
  // list down must not hold back its transfer.
  std::optional<TDataPacket> FSentPacket;
  QString FPeer;
  bool FClosing = false;
  bool FFinished = false;
};

}  // namespace tavrel
