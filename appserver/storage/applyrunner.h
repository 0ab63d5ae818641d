#pragma once
// Applies a change log in one transaction, so that a refused change leaves
// nothing behind while the others stay.
//
// maxErrors: 0 stores nothing if any change is refused (stops at the first);
// -1 stores every change that can be stored; n > 0 gives up after more than n
// refusals. Giving up rolls everything back and reports RolledBack.
//
// A handler whose refusals all come before it writes anything of the change
// (RefusesBeforeWriting) is run without a savepoint per change: one savepoint
// covers a run of changes, and its writes may be gathered into batches
// (Flush). Should a write fail there, the run goes back to its savepoint and
// is applied again change by change, each in a savepoint of its own, so that
// the failure is reported for the change that made it, as it would have been
// had every change been written at once.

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
  // Whether every ERefusal is thrown before the change has written anything
  // or changed what the handler holds.
  virtual bool RefusesBeforeWriting() const { return false; }
  // Writes what ApplyChange has left for later; the runner calls it before
  // the changes so far must be stored (a savepoint released, the commit).
  virtual void Flush() {}
  // The database went back to a savepoint: what the handler gathered or read
  // since is no longer so (it reads again as needed).
  virtual void Forget() noexcept {}
};

TApplyResult RunApply(TStorage& storage, const TDelta& delta, int maxErrors, IChangeHandler& handler);

}  // namespace tavrel
