#include "appserver/storage/drafts.h"

#include "appserver/storage/backend_p.h"
#include "appserver/storage/storage.h"

#include <atomic>

namespace tavrel {

void HoldDraft(TStorage& storage, int docId) {
  // The holding first, its row after: a sweep that finds the row finds it
  // held. RENEWED is read no more: a server's clock decides nothing.
  storage.Backend().TakeDraft(docId);
  try {
    TWriteTransaction tx(storage);
    storage.Run(QStringLiteral("INSERT INTO drafts (DOC_ID, HOLDER, RENEWED) VALUES (?, ?, 0)"),
                {docId, storage.Backend().DraftHolder()});
    tx.Commit();
  } catch (...) {
    storage.Backend().DropDraft(docId);
    throw;
  }
}

void ReleaseDraft(TStorage& storage, int docId) {
  storage.Run(QStringLiteral("DELETE FROM drafts WHERE DOC_ID = ?"), {docId});
  storage.Backend().DropDraft(docId);
}

void ForgetDraft(TStorage& storage, int docId) noexcept { storage.Backend().DropDraft(docId); }

bool DraftKept(TStorage& storage, int docId) {
  if (!storage.Backend().DraftKept(docId)) return false;
  // A sweep that took this process for gone removed the row with the lines.
  return storage.Scalar(QStringLiteral("SELECT HOLDER FROM drafts WHERE DOC_ID = ?"), {docId}).toString() ==
         storage.Backend().DraftHolder();
}

void KeepDrafts(TStorage& storage) {
  storage.Backend().KeepDrafts();
  // Where the last tick's batch ended: documents held long by running servers
  // keep no later ones from their turn.
  static std::atomic<int> sweptTo = 0;
  sweptTo = storage.SweepDrafts(sweptTo, kDraftSweepBatch);
}

}  // namespace tavrel
