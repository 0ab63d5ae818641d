#pragma once
// Turns SIGTERM and SIGINT into a Qt signal on the main thread, so that a
// program asked to end by the system (a logout, a service stop) ends through
// its ordinary path. One instance at a time.

#include <QObject>

class QSocketNotifier;

class TSignalWatcher : public QObject {
  Q_OBJECT
 public:
  explicit TSignalWatcher(QObject* parent = nullptr);
  ~TSignalWatcher() override;

 signals:
  void Terminate(int signal);

 private:
  QSocketNotifier* FNotifier = nullptr;
};
