#pragma once
// The cap on connections open at once. The listener takes a slot for each
// connection it accepts; the connection's worker gives it back, from its own
// thread, as soon as the connection is closed.

#include <atomic>
#include <utility>

namespace tavrel {

// One connection's place under the cap, given back when released or destroyed.
class TConnectionSlot {
 public:
  TConnectionSlot() = default;
  TConnectionSlot(TConnectionSlot&& other) noexcept : FInUse(std::exchange(other.FInUse, nullptr)) {}
  TConnectionSlot& operator=(TConnectionSlot&& other) noexcept {
    if (this != &other) {
      Release();
      FInUse = std::exchange(other.FInUse, nullptr);
    }
    return *this;
  }
  ~TConnectionSlot() { Release(); }

  explicit operator bool() const { return FInUse != nullptr; }
  void Release() noexcept {
    if (FInUse) FInUse->fetch_sub(1, std::memory_order_acq_rel);
    FInUse = nullptr;
  }

 private:
  friend class TConnectionSlots;
  explicit TConnectionSlot(std::atomic<int>* inUse) : FInUse(inUse) {}
  std::atomic<int>* FInUse = nullptr;
};

class TConnectionSlots {
 public:
  explicit TConnectionSlots(int capacity) : FCapacity(capacity) {}
  // Must outlive every slot it gave.
  TConnectionSlots(const TConnectionSlots&) = delete;
  TConnectionSlots& operator=(const TConnectionSlots&) = delete;

  // A slot, or an empty one when all are taken. Called from one thread only, so
  // that the count can only fall between the check and the increment.
  TConnectionSlot TryTake() {
    if (FInUse.load(std::memory_order_acquire) >= FCapacity) return {};
    FInUse.fetch_add(1, std::memory_order_acq_rel);
    return TConnectionSlot(&FInUse);
  }
  int Capacity() const { return FCapacity; }
  int InUse() const { return FInUse.load(std::memory_order_acquire); }

 private:
  const int FCapacity;
  std::atomic<int> FInUse{0};
};

}  // namespace tavrel
