#include "appserver/storage/sqlite/writerqueue.h"

#include <QFileInfo>
#include <algorithm>
#include <map>

namespace tavrel {

namespace {
constexpr size_t kLongClientsKept = 4096;
}  // namespace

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

void TWriterQueue::Grant(quint64 client) {
  FTaken = true;
  FHolder = client;
  FHeldSince = TClock::now();
}

bool TWriterQueue::Enter(quint64 client, int ms) {
  std::unique_lock lock(FMutex);
  if (!FTaken && FWaiting.empty()) {
    Grant(client);
    return true;
  }
  TWaiter me;
  me.Client = client;
  me.Long = FLongClients.count(client) > 0;
  FWaiting.push_back(&me);
  if (me.Turn.wait_for(lock, std::chrono::milliseconds(ms), [&me] { return me.Granted; })) return true;
  FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), &me));
  return false;
}

void TWriterQueue::Leave() noexcept {
  const std::lock_guard lock(FMutex);
  if (TClock::now() - FHeldSince > kLongTurn) {
    if (FLongClients.size() >= kLongClientsKept) FLongClients.clear();
    FLongClients.insert(FHolder);
  } else {
    FLongClients.erase(FHolder);
  }
  if (FWaiting.empty()) {
    FTaken = false;
    return;
  }
  const auto firstLong = std::find_if(FWaiting.begin(), FWaiting.end(), [](const TWaiter* w) { return w->Long; });
  const auto firstShort = std::find_if(FWaiting.begin(), FWaiting.end(), [](const TWaiter* w) { return !w->Long; });
  auto next = firstShort;
  if (firstShort == FWaiting.end() || (firstLong != FWaiting.end() && (*firstLong)->Overtaken >= kMostOvertaking)) {
    next = firstLong;
  } else {
    for (auto w = FWaiting.begin(); w != next; ++w)  // the long ones that came before it
      ++(*w)->Overtaken;
  }
  TWaiter* waiter = *next;
  FWaiting.erase(next);
  Grant(waiter->Client);
  waiter->Granted = true;
  waiter->Turn.notify_one();  // under the lock: the waiter's state lives only while it waits
}

}  // namespace tavrel
