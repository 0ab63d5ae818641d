/*
 * Gives the writers of one database file their turns. Enter takes a free turn or puts a waiter
 * from its own stack into FWaiting and sleeps; Leave picks the next waiter and hands the turn
 * straight over, with FTaken still set, so a newcomer cannot slip in between. Leave also notes
 * clients whose turns were long, and a later Enter reads that note to let far shorter writers pass
 * them.
 */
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
  // Weak, so a queue lives only as long as its users; an expired slot gets a new one.
  static std::map<QString, std::weak_ptr<TWriterQueue>> queues;
  const QFileInfo info(path);
  // The canonical path resolves links, so two names of one file share a queue; it is empty for a
  // missing file, hence the absolute path.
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
  if (const auto last = FLongTurns.find(client); last != FLongTurns.end()) me.LastTurn = last->second;
  FWaiting.push_back(&me);
  if (me.Turn.wait_for(lock, std::chrono::milliseconds(ms), [&me] { return me.Granted; })) return true;
  // Not granted, so Leave has not removed it: the waiter is still listed and must go before its
  // stack frame does.
  FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), &me));
  return false;
}

void TWriterQueue::Leave() noexcept {
  const std::lock_guard lock(FMutex);
  if (const TClock::duration held = TClock::now() - FHeldSince; held > kLongTurn) {
    if (FLongTurns.size() >= kLongClientsKept) FLongTurns.clear();
    FLongTurns[FHolder] = held;
  } else {
    FLongTurns.erase(FHolder);
  }
  if (FWaiting.empty()) {
    FTaken = false;
    return;
  }
  // The oldest waiter overtaken as often as it may be goes now; else the
  // oldest, unless its client's last turn was long and another's far shorter.
  auto next =
      std::find_if(FWaiting.begin(), FWaiting.end(), [](const TWaiter* w) { return w->Overtaken >= kMostOvertaking; });
  if (next == FWaiting.end()) {
    next = FWaiting.begin();
    const auto shortest = std::min_element(
        FWaiting.begin(), FWaiting.end(), [](const TWaiter* a, const TWaiter* b) { return a->LastTurn < b->LastTurn; });
    // If 400 ms counts as long, a client with that last turn yields to one of 90 ms (4 * 90 = 360)
    // but not to one of 100 ms.
    if ((*next)->LastTurn > kLongTurn && 4 * (*shortest)->LastTurn < (*next)->LastTurn) next = shortest;
  }
  for (auto w = FWaiting.begin(); w != next; ++w) ++(*w)->Overtaken;  // those that came before it
  TWaiter* waiter = *next;
  FWaiting.erase(next);
  Grant(waiter->Client);
  waiter->Granted = true;
  waiter->Turn.notify_one();  // under the lock: the waiter's state lives only while it waits
}

}  // namespace tavrel
