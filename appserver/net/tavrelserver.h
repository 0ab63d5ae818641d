#pragma once
// The listening side: accepts connections on the main thread and gives each
// its own thread and worker.

#include "appserver/net/serversettings.h"

#include <QSet>
#include <QTcpServer>

class QThread;

namespace tavrel {

class TTavrelServer : public QTcpServer {
  Q_OBJECT
 public:
  explicit TTavrelServer(TServerSettings settings, QObject* parent = nullptr);
  ~TTavrelServer() override;  // Shutdown

  // Stops listening, closes every connection and waits for their threads.
  void Shutdown();
  int ConnectionCount() const { return int(FThreads.size()); }

 signals:
  void StopAll();

 protected:
  void incomingConnection(qintptr socketDescriptor) override;

 private:
  TServerSettings FSettings;
  QSet<QThread*> FThreads;
};

}  // namespace tavrel
