#include "appserver/storage/storagepool.h"

#include <QDebug>
#include <chrono>

namespace tavrel {

TStoragePool::TStoragePool(TDatabaseSettings settings, int capacity, int waitMs)
    : FSettings(std::move(settings)), FCapacity(capacity), FWaitMs(waitMs) {}

TStoragePool::~TStoragePool() = default;

int TStoragePool::OpenCount() const {
  std::lock_guard lock(FMutex);
  return FOpen;
}

qint64 TStoragePool::ShortForMs() const {
  std::lock_guard lock(FMutex);
  if (FWaiting == 0) return 0;
  const auto waited = std::chrono::steady_clock::now() - FShortSince;
  return std::max<qint64>(1, std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
}

TStoragePool::TLease TStoragePool::Borrow(quint64 client) {
  {
    std::unique_lock lock(FMutex);
    const auto ready = [this] { return !FIdle.empty() || FOpen < FCapacity; };
    bool free = ready();
    if (!free) {
      if (FWaiting++ == 0) FShortSince = std::chrono::steady_clock::now();
      free = FFreed.wait_for(lock, std::chrono::milliseconds(FWaitMs), ready);
      --FWaiting;
    }
    if (!free)
      throw EStorageError(
          QStringLiteral("Все соединения с базой данных заняты (%1): сервер перегружен, повторите действие позже")
              .arg(FCapacity));
    if (!FIdle.empty()) {
      std::unique_ptr<TStorage> storage = std::move(FIdle.back());
      FIdle.pop_back();
      storage->SetClient(client);
      return TLease(this, std::move(storage));
    }
    ++FOpen;  // the place is taken while the connection opens, outside the lock
  }
  try {
    auto storage = std::make_unique<TStorage>(FSettings);
    storage->SetClient(client);
    return TLease(this, std::move(storage));
  } catch (...) {
    {
      std::lock_guard lock(FMutex);
      --FOpen;
    }
    FFreed.notify_one();
    throw;
  }
}

void TStoragePool::GiveBack(std::unique_ptr<TStorage> storage, bool broken) noexcept {
  if (storage->InTransaction()) storage->Rollback();
  storage->SetClient(0);
  std::vector<std::unique_ptr<TStorage>> closing;
  {
    std::lock_guard lock(FMutex);
    if (!broken) {
      FIdle.push_back(std::move(storage));
    } else {
      --FOpen;
      FOpen -= int(FIdle.size());
      closing.swap(FIdle);
    }
  }
  if (broken) {
    qInfo().noquote() << "database connection lost; closing it and" << closing.size() << "idle";
    storage.reset();  // closed outside the lock: a broken connection may take a while
    closing.clear();
    FFreed.notify_all();
  } else {
    FFreed.notify_one();
  }
}

TStoragePool::TLease::TLease(TLease&& other) noexcept
    : FPool(std::exchange(other.FPool, nullptr)),
      FStorage(std::move(other.FStorage)),
      FBroken(std::exchange(other.FBroken, false)) {}

TStoragePool::TLease& TStoragePool::TLease::operator=(TLease&& other) noexcept {
  if (this != &other) {
    GiveBack();
    FPool = std::exchange(other.FPool, nullptr);
    FStorage = std::move(other.FStorage);
    FBroken = std::exchange(other.FBroken, false);
  }
  return *this;
}

TStoragePool::TLease::~TLease() { GiveBack(); }

void TStoragePool::TLease::Discard() noexcept { FBroken = true; }

void TStoragePool::TLease::GiveBack() noexcept {
  if (FPool && FStorage) FPool->GiveBack(std::move(FStorage), FBroken);
  FPool = nullptr;
  FStorage.reset();
  FBroken = false;
}

}  // namespace tavrel
