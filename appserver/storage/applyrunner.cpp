#include "appserver/storage/applyrunner.h"

#include "appserver/storage/storage.h"

namespace tavrel {

namespace {

// Changes under one savepoint when the handler refuses before writing.
constexpr size_t kChangesPerSavepoint = 1024;

// A change's refusal as the client shows it. A name or a code the database's
// unique constraint refused (another writer took it meanwhile) reads as the
// server's own check would have put it; the code is the one the change gave
// or the one the server set for it ("merged").
QString Refusal(const Exception& e, const TDelta& delta, const TChange& change,
                const std::map<QString, Variant>& merged) {
  if (dynamic_cast<const EClientNameTaken*>(&e)) {
    const Variant name = TChangeView(delta, change).New("NAME");
    if (name.Type() == TVarType::String) return ClientNameTaken(name.AsString());
  }
  if (dynamic_cast<const EClientIdTaken*>(&e)) {
    const auto set = merged.find(QStringLiteral("CLIENT_ID"));
    const Variant id = set != merged.end() ? set->second : TChangeView(delta, change).New("CLIENT_ID");
    if (id.Type() == TVarType::Integer && id.AsInteger() > 0) return ClientIdTaken(id.AsInteger());
  }
  return e.Message();
}

class TRunner {
 public:
  TRunner(TStorage& storage, const TDelta& delta, int maxErrors, IChangeHandler& handler, TApplyResult& result)
      : FStorage(storage), FDelta(delta), FMaxErrors(maxErrors), FHandler(handler), FResult(result) {}

  // Each change written before the next, in a savepoint of its own when a
  // refused one must leave nothing behind while the others stay (with
  // maxErrors 0 the first refusal rolls everything back anyway). False when
  // the apply gives up.
  bool OneByOne(size_t from, size_t to) {
    const bool savepoints = FMaxErrors != 0;
    for (size_t i = from; i < to; ++i) {
      if (savepoints) FStorage.Savepoint();
      std::map<QString, Variant> merged;
      try {
        const TChangeView change(FDelta, FDelta.Changes[i]);
        FHandler.ApplyChange(change, merged);
        FHandler.Flush();
        if (savepoints) FStorage.ReleaseSavepoint();
      } catch (const Exception& e) {
        if (savepoints) {
          FStorage.RollbackToSavepoint();
          FStorage.ReleaseSavepoint();
        }
        // A refusal before any write left the handler as it was.
        if (!FHandler.RefusesBeforeWriting() || !dynamic_cast<const ERefusal*>(&e)) FHandler.Forget();
        if (Refuse(i, e, merged)) return false;
        continue;
      }
      if (!merged.empty()) FResult.Merged.push_back({int(i), std::move(merged)});
    }
    return true;
  }

  // One change needs no savepoint: refused, it leaves nothing of the apply to
  // keep whatever maxErrors says, so the whole transaction goes back instead
  // (two statements fewer for a line posted or a header saved). False when
  // the transaction must not be committed.
  bool Single() {
    std::map<QString, Variant> merged;
    try {
      const TChangeView change(FDelta, FDelta.Changes[0]);
      FHandler.ApplyChange(change, merged);
      FHandler.Flush();
    } catch (const Exception& e) {
      FHandler.Forget();
      FResult.RolledBack = Refuse(0, e, merged);
      return false;
    }
    if (!merged.empty()) FResult.Merged.push_back({0, std::move(merged)});
    return true;
  }

  // Runs of changes under one savepoint each, their writes gathered by the
  // handler; a run in which a write failed is applied again one by one.
  bool Batched() {
    const size_t count = FDelta.Changes.size();
    size_t i = 0;
    while (i < count) {
      const size_t start = i, errorsBefore = FResult.Errors.size(), mergedBefore = FResult.Merged.size();
      size_t end = start;  // after the last change tried
      bool gaveUp = false, failed = false;
      FStorage.Savepoint();
      try {
        for (; i < count && i - start < kChangesPerSavepoint && !gaveUp; ++i) {
          end = i + 1;
          std::map<QString, Variant> merged;
          try {
            const TChangeView change(FDelta, FDelta.Changes[i]);
            FHandler.ApplyChange(change, merged);
          } catch (const ERefusal& e) {
            gaveUp = Refuse(i, e);  // nothing of it was written
            continue;
          }
          if (!merged.empty()) FResult.Merged.push_back({int(i), std::move(merged)});
        }
        // Also when giving up: a write gathered before the last refusal may
        // fail, and then it is the first to report.
        FHandler.Flush();
      } catch (const Exception&) {
        failed = true;
      }
      if (!failed) {
        FStorage.ReleaseSavepoint();
        if (gaveUp) return false;
        continue;
      }
      FStorage.RollbackToSavepoint();
      FStorage.ReleaseSavepoint();
      FHandler.Forget();
      FResult.Errors.resize(errorsBefore);
      FResult.Merged.resize(mergedBefore);
      FResult.ErrorCount = int(errorsBefore);
      if (!OneByOne(start, end)) return false;
      i = end;
    }
    return true;
  }

 private:
  // Records the refusal; true when it is one too many.
  bool Refuse(size_t index, const Exception& e, const std::map<QString, Variant>& merged = {}) {
    FResult.Errors.push_back({int(index), Refusal(e, FDelta, FDelta.Changes[index], merged)});
    FResult.ErrorCount = int(FResult.Errors.size());
    return FMaxErrors >= 0 && FResult.ErrorCount > FMaxErrors;
  }

  TStorage& FStorage;
  const TDelta& FDelta;
  const int FMaxErrors;
  IChangeHandler& FHandler;
  TApplyResult& FResult;
};

}  // namespace

TApplyResult RunApply(TStorage& storage, const TDelta& delta, int maxErrors, IChangeHandler& handler) {
  TApplyResult result;
  TWriteTransaction tx(storage);
  TRunner runner(storage, delta, maxErrors, handler, result);
  if (delta.Changes.size() == 1) {
    if (runner.Single()) tx.Commit();
    return result;  // a refused change: the transaction rolls back
  }
  const bool done = handler.RefusesBeforeWriting() ? runner.Batched() : runner.OneByOne(0, delta.Changes.size());
  if (!done) {
    result.RolledBack = true;
    result.Merged.clear();
    return result;  // the transaction rolls back
  }
  tx.Commit();
  return result;
}

}  // namespace tavrel
