#pragma once
// New documents in progress, each held by the server that made it. Their
// lines are stored before their header, so a line without a header is left
// over only when no running server holds its document any more: each server
// renews what it holds while it runs, and a holding not renewed for a while is
// taken for gone. Several servers over one database thus leave each other's
// unfinished documents alone.

#include <QString>

namespace tavrel {

class TStorage;

// A holder that has not renewed for this long is taken for gone.
inline constexpr qint64 kDraftLeaseSeconds = 120;
// How often a running server renews what it holds.
inline constexpr int kDraftRenewMs = 30'000;

// This process's name as a holder.
const QString& ServerHolder();

void HoldDraft(TStorage& storage, int docId);
void ReleaseDraft(TStorage& storage, int docId);
// Renews every holding of this process.
void RenewDrafts(TStorage& storage);

}  // namespace tavrel
