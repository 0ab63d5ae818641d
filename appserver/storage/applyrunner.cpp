#include "appserver/storage/applyrunner.h"

#include "appserver/storage/storage.h"

namespace tavrel {

TApplyResult RunApply(TStorage& storage, const TDelta& delta, int maxErrors, IChangeHandler& handler) {
  TApplyResult result;
  TWriteTransaction tx(storage);
  for (size_t i = 0; i < delta.Changes.size(); ++i) {
    storage.Savepoint();
    std::map<QString, Variant> merged;
    try {
      const TChangeView change(delta, delta.Changes[i]);
      handler.ApplyChange(change, merged);
      storage.ReleaseSavepoint();
    } catch (const Exception& e) {
      storage.RollbackToSavepoint();
      storage.ReleaseSavepoint();
      result.Errors.push_back({int(i), e.Message()});
      result.ErrorCount = int(result.Errors.size());
      if (maxErrors >= 0 && result.ErrorCount > maxErrors) {
        result.RolledBack = true;
        result.Merged.clear();
        return result;  // the transaction rolls back
      }
      continue;
    }
    if (!merged.empty()) result.Merged.push_back({int(i), std::move(merged)});
  }
  tx.Commit();
  return result;
}

}  // namespace tavrel
