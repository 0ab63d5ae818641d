#include "appserver/storage/sqlite/writerqueue.h"

#include <QFileInfo>
#include <algorithm>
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

void TWriterQueue::Grant(quint64 client, TClock::duration tag) {
  FTaken = true;
  FHolder = client;
  FHolderTag = tag;
  FGrantedTag = std::max(FGrantedTag, tag);
  FHeldSince = TClock::now();
}

bool TWriterQueue::Enter(quint64 client, int ms) {
  std::unique_lock lock(FMutex);
  const auto used = FUse.find(client);
  const TClock::duration tag = used == FUse.end() ? FGrantedTag : std::max(used->second, FGrantedTag);
  if (!FTaken && FWaiting.empty()) {
    Grant(client, tag);
    return true;
  }
  TWaiter me;
  me.Client = client;
  me.Tag = tag;
  me.Arrival = ++FArrivals;
  FWaiting.push_back(&me);
  if (me.Turn.wait_for(lock, std::chrono::milliseconds(ms), [&me] { return me.Granted; })) return true;
  FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), &me));
  return false;
}

void TWriterQueue::Leave() noexcept {
  const std::lock_guard lock(FMutex);
  FUse[FHolder] = FHolderTag + (TClock::now() - FHeldSince);
  if (FWaiting.empty()) {
    FTaken = false;
  } else {
    const auto next = std::min_element(FWaiting.begin(), FWaiting.end(), [](const TWaiter* a, const TWaiter* b) {
      return a->Tag != b->Tag ? a->Tag < b->Tag : a->Arrival < b->Arrival;
    });
    TWaiter* waiter = *next;
    FWaiting.erase(next);
    Grant(waiter->Client, waiter->Tag);
    waiter->Granted = true;
    waiter->Turn.notify_one();  // under the lock: the waiter's state lives only while it waits
  }
  std::erase_if(FUse, [this](const auto& use) { return use.second <= FGrantedTag; });
}

}  // namespace tavrel
