#include "appserver/net/tavrelserver.h"

#include "appserver/net/connectionworker.h"

#include <QThread>

namespace tavrel {

TTavrelServer::TTavrelServer(TServerSettings settings, QObject* parent)
    : QTcpServer(parent), FSettings(std::move(settings)) {}

TTavrelServer::~TTavrelServer() { Shutdown(); }

void TTavrelServer::incomingConnection(qintptr socketDescriptor) {
  auto* thread = new QThread;
  auto* worker = new TConnectionWorker(socketDescriptor, FSettings);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &TConnectionWorker::Start);
  connect(this, &TTavrelServer::StopAll, worker, &TConnectionWorker::Stop, Qt::QueuedConnection);
  connect(worker, &TConnectionWorker::Finished, worker, &QObject::deleteLater);
  connect(worker, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
  connect(thread, &QThread::finished, this, [this, thread] {
    FThreads.remove(thread);
    thread->deleteLater();
  });
  FThreads.insert(thread);
  thread->start();
}

void TTavrelServer::Shutdown() {
  close();
  emit StopAll();
  // The threads are deleted by their own finished handler once the event loop
  // runs again; here they only have to be done.
  for (QThread* thread : std::as_const(FThreads)) thread->wait();
}

}  // namespace tavrel
