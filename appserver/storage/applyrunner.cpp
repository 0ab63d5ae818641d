#include "appserver/storage/applyrunner.h"

#include "appserver/storage/storage.h"

namespace tavrel {

namespace {

// A change's refusal as the client shows it. A name the database's unique
// constraint refused reads as the server's own check would have put it.
QString Refusal(const Exception& e, const TDelta& delta, const TChange& change) {
  if (dynamic_cast<const EClientNameTaken*>(&e)) {
    const Variant name = TChangeView(delta, change).New("NAME");
    if (name.Type() == TVarType::String) return ClientNameTaken(name.AsString());
  }
  return e.Message();
}

}  // namespace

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
      result.Errors.push_back({int(i), Refusal(e, delta, delta.Changes[i])});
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
