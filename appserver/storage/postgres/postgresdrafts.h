#pragma once
// PostgreSQL's holdings of new documents in progress (drafts.h): a
// session-level advisory lock on each document, in a key space of the
// drafts' own, held by one connection per database and process kept for
// this alone. The pool lends its connections per request, so a lock taken on
// one of them would stay with whichever request borrows it next, or go with
// it when the pool closes it; this connection stays with the process, and
// PostgreSQL ends its locks when the process or the connection ends, which
// no clock decides. It is open only while the process holds something.
//
// A holding lapses when that connection is lost (PostgreSQL restarted, the
// network cut): another server's sweep may have removed the lines meanwhile.
// The locks are taken again on a new connection, so that no sweep takes the
// documents from then on, but Kept answers false for them.

#include "appserver/storage/storage.h"

#include <memory>
#include <mutex>
#include <set>

namespace tavrel {

// The advisory locks' first key: the drafts' own space, the document number
// the second.
inline constexpr int kDraftLockSpace = 0x54415644;

class TPostgresHoldings {
 public:
  // The one of this process for the database of "settings"; lives as long as
  // the process.
  static TPostgresHoldings& Of(const TDatabaseSettings& settings);

  // EStorageError when the lock cannot be had.
  void Take(int docId);
  void Drop(int docId) noexcept;
  bool Kept(int docId);
  // Finds a lost connection and takes the locks again on a new one.
  void Check() noexcept;

 private:
  explicit TPostgresHoldings(const TDatabaseSettings& settings) : FSettings(settings) {}
  // The holding connection, opened anew when it was lost, with every holding
  // taken again on it.
  TStorage& Connection();
  bool Lock(int docId);
  // The connection failed: its locks are gone, or may be.
  void Lost() noexcept;

  const TDatabaseSettings FSettings;
  std::mutex FMutex;
  std::unique_ptr<TStorage> FConnection;  // guarded by FMutex
  std::set<int> FHeld;                    // guarded by FMutex
  std::set<int> FLapsed;                  // guarded by FMutex: of FHeld, those whose lock was lost a while
};

}  // namespace tavrel
