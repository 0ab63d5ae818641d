#pragma once
// Durable commits of the writers over one SQLite file, several under one
// sync.
//
// With synchronous=FULL each commit syncs SQLite's write-ahead log itself, and
// the writers' queue holds every writer behind the one syncing. Instead the
// connections commit with synchronous=NORMAL (the log written, not yet
// synced), note the commit, give up their turn and only then wait here until
// a sync of the log has covered it. The first waiter syncs for all commits
// noted by then; those that commit meanwhile are covered by the next sync.
// A commit is durable before its Commit returns, as with FULL, but the
// writers no longer wait for each other's syncs.
//
// With NORMAL, SQLite still syncs the log itself before each checkpoint and
// when it starts the log again from its beginning.

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tavrel {

class TGroupSync {
 public:
  // Makes everything written so far durable; false with the system's reason
  // in "error" when it could not.
  using TSyncFn = std::function<bool(QString& error)>;

  explicit TGroupSync(TSyncFn sync) : FSync(std::move(sync)) {}

  // The group of the log file at "logPath" (SQLite's "-wal" file), shared by
  // every connection of this process to its database. Its sync is fdatasync
  // of the file, and of its folder too whenever the file is a new one: a log
  // that is gone (SQLite removes it once the last connection has copied it
  // into the database and synced that) needs none.
  static std::shared_ptr<TGroupSync> ForLog(const QString& logPath);

  // Notes a commit that has just returned; the ticket it gives names it.
  uint64_t Committed();
  // Returns once a sync begun after the commit of "ticket" has succeeded.
  // EStorageError when the sync that covered it failed: the commit is in the
  // database, but may not survive a power loss.
  void WaitDurable(uint64_t ticket);

  uint64_t Syncs() const;  // syncs done so far, for the log and the tests

 private:
  TSyncFn FSync;
  mutable std::mutex FMutex;
  std::condition_variable FDone;
  uint64_t FCommitted = 0;  // tickets given
  uint64_t FDurable = 0;    // every ticket up to this one is synced
  // The tickets met by a failed sync, FFailedFrom to FFailedUpTo; none while
  // FFailedUpTo < FFailedFrom.
  uint64_t FFailedFrom = 1;
  uint64_t FFailedUpTo = 0;
  bool FSyncing = false;
  uint64_t FSyncs = 0;
};

}  // namespace tavrel
