#pragma once
// What decoded values may take in memory, charged while they are read: a small
// input that unfolds into many values (a megabyte of nulls is a million
// Variants) is refused before it is held, not after.
//
// One TDecodeBudget per input. The first kFreeBytes of each are its own; what
// it takes beyond them comes out of a TSharedBudget, when one is given,
// which all inputs decoded at once share, so that many inputs together stay
// bounded too. What an input took is given back when its budget ends.

#include <QtGlobal>
#include <atomic>

// What the decoders charge for what they make, near the allocator's real cost
// (a 64-bit build's glibc): a block has a header and is rounded up to 16 bytes.
namespace DecodeCost {
inline constexpr qint64 kBlock = 16;
// A text of "utf8Bytes" bytes of UTF-8 made a QString: its block, with the
// string's own header and terminator, and at most one UTF-16 unit per byte.
constexpr qint64 Text(qint64 utf8Bytes) { return 2 * kBlock + 2 * utf8Bytes; }
}  // namespace DecodeCost

class TSharedBudget {
 public:
  explicit TSharedBudget(qint64 bytes) : FFree(bytes) {}
  bool TryTake(qint64 bytes);
  void GiveBack(qint64 bytes) { FFree.fetch_add(bytes, std::memory_order_acq_rel); }
  qint64 Free() const { return FFree.load(std::memory_order_acquire); }

 private:
  std::atomic<qint64> FFree;
};

class TDecodeBudget {
 public:
  static constexpr qint64 kFreeBytes = 1 << 20;
  // Taken from the shared budget at a time, so that it is not touched per value.
  static constexpr qint64 kGrant = 1 << 20;

  // "limit": the most this input may take; "shared" must outlive the budget.
  explicit TDecodeBudget(qint64 limit, TSharedBudget* shared = nullptr) : FLimit(limit), FShared(shared) {}
  ~TDecodeBudget();
  TDecodeBudget(const TDecodeBudget&) = delete;
  TDecodeBudget& operator=(const TDecodeBudget&) = delete;

  enum class TCharge { Ok, OverLimit, SharedSpent };
  TCharge Charge(qint64 bytes) {
    FUsed += bytes;
    return FUsed <= FGranted ? TCharge::Ok : Grow();
  }
  qint64 Limit() const { return FLimit; }
  qint64 Used() const { return FUsed; }

 private:
  TCharge Grow();

  const qint64 FLimit;
  TSharedBudget* const FShared;
  qint64 FUsed = 0;
  qint64 FGranted = kFreeBytes;  // FUsed may reach this without asking
  qint64 FTaken = 0;             // from the shared budget
};
