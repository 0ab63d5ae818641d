#pragma once
// New documents in progress, each held by the server process that made it.
// Their lines are stored before their header, so a line without a header is
// left over only when the process that held its document is gone. A holding
// is never judged by a clock: each database tells a holder that is gone by a
// way of its own that no clock can break (its backend's draft part):
//   PostgreSQL: a session-level advisory lock on the document held by a
//               connection of the holder's own (postgres/postgresdrafts.h),
//               which ends with that connection or its process;
//   SQLite:     the holder's process identity on this machine (every process
//               over one file in WAL mode runs on the machine of the file),
//               alive or not (sqlite/sqlitedrafts.h).
// Each holding also has its drafts row, written before any line: the sweep
// finds the documents in progress there.

#include <QString>

namespace tavrel {

class TStorage;

// How often a running server checks its holdings and sweeps what was left.
inline constexpr int kDraftRenewMs = 30'000;
// How many abandoned new documents one sweep while running removes at most,
// so that one tick never holds the writers for long.
inline constexpr int kDraftSweepBatch = 50;

// Holds "docId", a number the document sequence has just given, for this
// process; before any line of it is stored. EStorageError when it cannot.
void HoldDraft(TStorage& storage, int docId);
// Gives the holding up: in a write transaction of its own or the caller's.
void ReleaseDraft(TStorage& storage, int docId);
// Gives the holding up when its row cannot be removed (the database failed):
// the row and the lines stay for a sweep, which finds them given up.
void ForgetDraft(TStorage& storage, int docId) noexcept;
// Whether this process has held "docId" without a break since HoldDraft: not
// when the holding lapsed (its database connection was lost), whatever
// another server may have swept meanwhile.
bool DraftKept(TStorage& storage, int docId);
// The renewal tick: holdings whose database connection was lost are taken
// again, and at most kDraftSweepBatch abandoned documents are swept.
void KeepDrafts(TStorage& storage);

}  // namespace tavrel
