#pragma once
// The writers of this process over one SQLite file, one at a time, in the
// order they came: the turn passes straight from the one leaving to the first
// waiting, so that no newcomer overtakes a writer already waiting (SQLite's
// busy handler sleeps and lets a later writer in first). Thread-safe.

#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace tavrel {

class TWriterQueue {
 public:
  // The queue of the file at "path", shared by every connection to it.
  static std::shared_ptr<TWriterQueue> For(const QString& path);

  // Waits for the turn; false when it has not come within "ms".
  bool Enter(int ms);
  void Leave() noexcept;

 private:
  struct TWaiter {
    std::condition_variable Turn;
    bool Granted = false;  // guarded by FMutex
  };
  std::mutex FMutex;
  bool FTaken = false;            // guarded by FMutex
  std::deque<TWaiter*> FWaiting;  // guarded by FMutex
};

}  // namespace tavrel
