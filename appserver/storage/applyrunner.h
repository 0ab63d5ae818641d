#pragma once
// Applies a change log in one transaction: each change in a savepoint of its
// own, so that a refused change leaves nothing behind while the others stay.
//
// maxErrors: 0 stores nothing if any change is refused (stops at the first);
// -1 stores every change that can be stored; n > 0 gives up after more than n
// refusals. Giving up rolls everything back and reports RolledBack.

#include "appserver/storage/changeview.h"
#include "platform/data/datapacket.h"

namespace tavrel {

class TStorage;

// What a provider does with one change. Throws ERefusal (or any Exception) to
// refuse it; may record values it set in "merged".
class IChangeHandler {
 public:
  virtual ~IChangeHandler() = default;
  virtual void ApplyChange(const TChangeView& change, std::map<QString, Variant>& merged) = 0;
};

TApplyResult RunApply(TStorage& storage, const TDelta& delta, int maxErrors, IChangeHandler& handler);

}  // namespace tavrel
