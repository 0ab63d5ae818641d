#pragma once
// The writers of this process over one SQLite file, one at a time. The turn
// passes straight from the one leaving to a writer already waiting, so that no
// newcomer overtakes it (SQLite's busy handler sleeps and lets a later writer
// in first), in the order they came, with one exception that keeps a short
// save from waiting behind a queue of long applies: when the first waiting
// client's last turn held the file longer than kLongTurn, a client whose last
// turn was less than a quarter of that goes first (the shortest of them). A
// waiter is overtaken by no more than kMostOvertaking others, so that it
// cannot be held back for ever either. A short save thus waits for the long
// turn in progress and not for the others queued; turns of like length keep
// their order. Thread-safe.

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tavrel {

class TWriterQueue {
 public:
  static constexpr std::chrono::milliseconds kLongTurn{20};
  static constexpr int kMostOvertaking = 32;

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
    TClock::duration LastTurn{};  // its client's, when longer than kLongTurn
    int Overtaken = 0;            // guarded by FMutex
    std::condition_variable Turn;
    bool Granted = false;  // guarded by FMutex
  };
  void Grant(quint64 client);  // under FMutex

  std::mutex FMutex;
  // All guarded by FMutex.
  bool FTaken = false;
  quint64 FHolder = 0;
  TClock::time_point FHeldSince;
  std::deque<TWaiter*> FWaiting;  // in the order they came
  // The clients whose last turn was longer than kLongTurn, and how long it
  // was. Bounded: one that closed after a long turn is forgotten when the map
  // grows past the connections a server may have.
  std::unordered_map<quint64, TClock::duration> FLongTurns;
};

}  // namespace tavrel
