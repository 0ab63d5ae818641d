#include "appserver/net/tavrelserver.h"

#include "appserver/net/connectionworker.h"
#include "appserver/net/refusedconnection.h"

#include <QThread>
#include <algorithm>

namespace tavrel {

namespace {
constexpr int kListenBacklog = 4096;
}  // namespace

TTavrelServer::TTavrelServer(TServerSettings settings, QObject* parent)
    : QTcpServer(parent),
      FSettings(std::move(settings)),
      FPool(FSettings.Database, FSettings.DbConnections, kDbConnectionWaitMs),
      FSlots(FSettings.MaxConnections) {
  // A burst of peers connecting at once waits in the system's queue until the
  // main thread takes them: with the default queue of 50, connections beyond
  // it on a busy machine were completed by the client and reset by the system
  // before the server ever saw them, so their clients got no answer at all.
  // The system caps the queue at its own maximum (net.core.somaxconn).
  setListenBacklogSize(std::max(kListenBacklog, 2 * FSettings.MaxConnections));
}

TTavrelServer::~TTavrelServer() { Shutdown(); }

void TTavrelServer::incomingConnection(qintptr socketDescriptor) {
  TConnectionSlot slot = FSlots.TryTake();
  if (!slot) {
    Refuse(socketDescriptor);
    return;
  }
  auto* thread = new QThread;
  auto* worker = new TConnectionWorker(socketDescriptor, FSettings, FPool, FBudgets, std::move(slot));
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &TConnectionWorker::Start);
  // Queued, so that Stop runs in the worker's own thread, where its socket lives.
  connect(this, &TTavrelServer::StopAll, worker, &TConnectionWorker::Stop, Qt::QueuedConnection);
  connect(worker, &TConnectionWorker::Finished, worker, &QObject::deleteLater);
  // Direct, so quit() is called from the worker's thread. A queued call would wait for the main
  // thread's event loop, which Shutdown blocks in wait(), and neither would ever end.
  connect(worker, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
  // With the server as context this runs on the server's thread, so FThreads is touched by one
  // thread only.
  connect(thread, &QThread::finished, this, [this, thread] {
    FThreads.remove(thread);
    thread->deleteLater();
  });
  FThreads.insert(thread);
  thread->start();
}

void TTavrelServer::Refuse(qintptr socketDescriptor) {
  auto* refused = new TRefusedConnection(socketDescriptor, FSlots.Capacity(), FSettings.FrameTimeoutMs, this);
  connect(refused, &TRefusedConnection::Finished, refused, &QObject::deleteLater);
  refused->Start();
}

void TTavrelServer::Shutdown() {
  // Listening ends first, so no new worker appears after StopAll has gone out.
  close();
  emit StopAll();
  // The threads are deleted by their own finished handler once the event loop
  // runs again; here they only have to be done.
  for (QThread* thread : std::as_const(FThreads)) thread->wait();
}

}  // namespace tavrel
