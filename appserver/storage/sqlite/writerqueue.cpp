#include "appserver/storage/sqlite/writerqueue.h"

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <map>

namespace tavrel {

std::shared_ptr<TWriterQueue> TWriterQueue::For(const QString& path) {
  static std::mutex mutex;
  static std::map<QString, std::weak_ptr<TWriterQueue>> queues;
  const QFileInfo info(path);
  const QString key = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
  const std::lock_guard lock(mutex);
  std::weak_ptr<TWriterQueue>& slot = queues[key];
  std::shared_ptr<TWriterQueue> queue = slot.lock();
  if (!queue) {
    queue = std::make_shared<TWriterQueue>();
    slot = queue;
  }
  return queue;
}

bool TWriterQueue::Enter(int ms) {
  std::unique_lock lock(FMutex);
  if (!FTaken && FWaiting.empty()) {
    FTaken = true;
    return true;
  }
  TWaiter me;
  FWaiting.push_back(&me);
  if (me.Turn.wait_for(lock, std::chrono::milliseconds(ms), [&me] { return me.Granted; })) return true;
  FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), &me));
  return false;
}

void TWriterQueue::Leave() noexcept {
  const std::lock_guard lock(FMutex);
  if (FWaiting.empty()) {
    FTaken = false;
    return;
  }
  TWaiter* next = FWaiting.front();
  FWaiting.pop_front();
  next->Granted = true;
  next->Turn.notify_one();  // under the lock: the waiter's state lives only while it waits
}

}  // namespace tavrel
