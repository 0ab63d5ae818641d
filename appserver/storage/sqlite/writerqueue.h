#pragma once
// The writers of this process over one SQLite file, one at a time. The turn
// passes straight from the one leaving to a writer already waiting, so that no
// newcomer overtakes it (SQLite's busy handler sleeps and lets a later writer
// in first), and fairly by client: the next turn goes to the waiting client
// that has held the file least, so that a client sending long applies one
// after another waits behind the others' turns instead of ahead of them, and
// a short save waits for at most the turn in progress. Thread-safe.
//
// What a client has held is counted as start-time fair queueing counts it: a
// turn is tagged with the client's use so far, but never less than the tag of
// the turn granted last (a client that was idle does not bank the time), and
// grows by what the turn held. Ties go in the order of arrival.

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tavrel {

class TWriterQueue {
 public:
  // The queue of the file at "path", shared by every connection to it.
  static std::shared_ptr<TWriterQueue> For(const QString& path);

  // Waits for the turn of a writer for "client" (0: the server's own work);
  // false when it has not come within "ms".
  bool Enter(quint64 client, int ms);
  void Leave() noexcept;

 private:
  using TClock = std::chrono::steady_clock;
  struct TWaiter {
    quint64 Client = 0;
    TClock::duration Tag{};
    quint64 Arrival = 0;
    std::condition_variable Turn;
    bool Granted = false;  // guarded by FMutex
  };
  void Grant(quint64 client, TClock::duration tag);  // under FMutex

  std::mutex FMutex;
  // All guarded by FMutex.
  bool FTaken = false;
  quint64 FHolder = 0;
  TClock::duration FHolderTag{};
  TClock::time_point FHeldSince;
  TClock::duration FGrantedTag{};  // the tag of the turn granted last
  quint64 FArrivals = 0;
  // The clients whose use runs ahead of FGrantedTag; one at or behind it is
  // as one never seen, and is forgotten.
  std::unordered_map<quint64, TClock::duration> FUse;
  std::vector<TWaiter*> FWaiting;
};

}  // namespace tavrel
