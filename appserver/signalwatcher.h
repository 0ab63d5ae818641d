#pragma once
// Turns SIGTERM and SIGINT into a Qt signal on the main thread, so that the
// server shuts down through its ordinary path.

#include <QObject>

class QSocketNotifier;

namespace tavrel {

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

}  // namespace tavrel
