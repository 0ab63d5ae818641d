#pragma once
// The database connections of one server, shared by its client connections:
// a client connection borrows one for a request and gives it back after it,
// so that any number of client connections need no more than Capacity()
// database connections. Thread-safe; a connection is used by one thread at a
// time, whichever borrowed it.

#include "appserver/storage/storage.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrel {

class TStoragePool {
 public:
  // Connections are opened as they are first needed, up to "capacity"; a
  // borrower waits up to "waitMs" for one to be given back.
  TStoragePool(TDatabaseSettings settings, int capacity, int waitMs);
  ~TStoragePool();  // every lease must have been given back by then
  TStoragePool(const TStoragePool&) = delete;
  TStoragePool& operator=(const TStoragePool&) = delete;

  // One borrowed connection, given back when the lease ends (an open
  // transaction rolled back first).
  class TLease {
   public:
    TLease() = default;
    TLease(TLease&& other) noexcept;
    TLease& operator=(TLease&& other) noexcept;
    ~TLease();

    TStorage& operator*() const { return *FStorage; }
    TStorage* operator->() const { return FStorage.get(); }
    explicit operator bool() const { return FStorage != nullptr; }
    // The connection broke (EDatabaseLost): it is closed instead of given
    // back, and so are the idle ones, which the same failure most likely broke.
    void Discard() noexcept;

   private:
    friend class TStoragePool;
    TLease(TStoragePool* pool, std::unique_ptr<TStorage> storage) : FPool(pool), FStorage(std::move(storage)) {}
    void GiveBack() noexcept;

    TStoragePool* FPool = nullptr;
    std::unique_ptr<TStorage> FStorage;
    bool FBroken = false;
  };

  // An idle connection, or a new one while fewer than Capacity() are open;
  // else waits for one. EStorageError when none is free within the wait, or
  // when a new one cannot be opened. "client": whom it works for while lent
  // (TStorage::SetClient).
  TLease Borrow(quint64 client = 0);

  int Capacity() const { return FCapacity; }
  int OpenCount() const;  // open now, lent or idle
  // How long borrowers have been waiting without a break, in ms; 0 while none
  // waits. A borrower that could give its connection back reads it to decide
  // whether anyone needs it.
  qint64 ShortForMs() const;

 private:
  void GiveBack(std::unique_ptr<TStorage> storage, bool broken) noexcept;

  const TDatabaseSettings FSettings;
  const int FCapacity;
  const int FWaitMs;
  mutable std::mutex FMutex;
  std::condition_variable FFreed;
  std::vector<std::unique_ptr<TStorage>> FIdle;       // guarded by FMutex
  int FOpen = 0;                                      // guarded by FMutex; includes those being opened
  int FWaiting = 0;                                   // guarded by FMutex: borrowers waiting now
  std::chrono::steady_clock::time_point FShortSince;  // guarded by FMutex: when FWaiting last left 0
};

}  // namespace tavrel
