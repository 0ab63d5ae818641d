#pragma once
// SQLite's holdings of new documents in progress (drafts.h): the drafts row
// names its holder by process identity, and a holder is gone when that
// process no longer runs. Every process over one file in WAL mode runs on the
// file's machine (the log's index is shared memory), so the identity of a
// process on this machine is enough: its number, its start in the system's
// ticks since boot (a number used again names another process) and this
// boot's identifier (numbers start anew after a reboot). No clock is read.
// A row naming this process counts as held while the process holds its
// document in memory: one given up when the row could not be removed is
// swept like a gone holder's.

#include <QString>

namespace tavrel {

// This process as a holder: "pid:start:boot".
const QString& SqliteDraftHolder();
// Whether the process "holder" names still runs; not for a name of another
// form (a holder of an older server version, gone with it).
bool SqliteHolderRuns(const QString& holder);

}  // namespace tavrel
