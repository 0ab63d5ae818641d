/*
 * Lets a charge outgrow an input's own allowance by grants from the shared budget, which the
 * destructor gives back.
 */
#include "platform/wire/decodebudget.h"

#include <algorithm>

bool TSharedBudget::TryTake(qint64 bytes) {
  qint64 free = FFree.load(std::memory_order_acquire);
  while (free >= bytes)
    if (FFree.compare_exchange_weak(free, free - bytes, std::memory_order_acq_rel)) return true;
  return false;
}

TDecodeBudget::~TDecodeBudget() {
  if (FShared && FTaken > 0) FShared->GiveBack(FTaken);
}

TDecodeBudget::TCharge TDecodeBudget::Grow() {
  if (FUsed > FLimit) return TCharge::OverLimit;
  if (!FShared) {
    FGranted = FLimit;
    return TCharge::Ok;
  }
  // One charge may need more than kGrant: 5 MiB used with 1 MiB granted asks for 4 MiB.
  const qint64 grant = std::max(kGrant, FUsed - FGranted);
  if (!FShared->TryTake(grant)) return TCharge::SharedSpent;
  FTaken += grant;
  FGranted += grant;
  return TCharge::Ok;
}
