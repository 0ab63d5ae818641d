#pragma once
// A connection over the cap, answered on the listening thread without a worker
// of its own: its first request gets the refusal in the protocol's error form,
// with the request's id so that the client raises it as the server's error, and
// the connection is closed once the peer has read it. A peer that sends
// nothing, or does not close after the refusal, is dropped after the frame
// timeout.

#include "platform/wire/frame.h"

#include <QObject>
#include <QString>

class QTcpSocket;

namespace tavrel {

class TRefusedConnection : public QObject {
  Q_OBJECT
 public:
  // "limit": the number of connections open at once that was reached.
  TRefusedConnection(qintptr socketDescriptor, int limit, int timeoutMs, QObject* parent = nullptr);

  void Start();

 signals:
  void Finished();  // closed; the object may go

 private:
  void OnReadyRead();
  void OnBytesWritten();
  void Finish();

  qintptr FDescriptor;
  int FLimit;
  int FTimeoutMs;
  QTcpSocket* FSocket = nullptr;
  Frame::TFrameReader FReader;
  bool FAnswered = false;
  bool FShutDown = false;  // the sending side, once the refusal is written
  bool FFinished = false;
};

}  // namespace tavrel
