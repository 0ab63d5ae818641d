#pragma once
// The listening side: accepts connections on the main thread and gives each
// its own thread and worker, up to the cap on connections open at once; one
// over the cap is refused on the main thread. The connections share one
// bounded pool of database connections.

#include "appserver/net/connectionslots.h"
#include "appserver/net/memorybudgets.h"
#include "appserver/net/serversettings.h"
#include "appserver/storage/storagepool.h"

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

 signals:
  void StopAll();

 protected:
  void incomingConnection(qintptr socketDescriptor) override;

 private:
  void Refuse(qintptr socketDescriptor);

  TServerSettings FSettings;
  TStoragePool FPool;  // outlives the connections: Shutdown waits for them
  TMemoryBudgets FBudgets;
  TConnectionSlots FSlots;
  QSet<QThread*> FThreads;
};

}  // namespace tavrel
