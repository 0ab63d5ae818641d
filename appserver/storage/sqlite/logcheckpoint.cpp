#include "appserver/storage/sqlite/logcheckpoint.h"

#include <QDebug>
#include <QString>
#include <sqlite3.h>

namespace tavrel {

TLogCheckpoint::TLogCheckpoint(sqlite3* db) : FDb(db) { sqlite3_wal_hook(FDb, &TLogCheckpoint::OnWalCommit, this); }

int TLogCheckpoint::OnWalCommit(void* checkpoint, sqlite3*, const char*, int pages) {
  static_cast<TLogCheckpoint*>(checkpoint)->FWalPages = pages;
  return SQLITE_OK;
}

void TLogCheckpoint::IfDue() noexcept {
  // As often as SQLite's own would (its default of 1000 pages).
  constexpr int kCheckpointPages = 1000;
  if (!FDb || FWalPages < kCheckpointPages) return;
  FWalPages = 0;
  // Passive: copies what no reader still needs, beside the writers; busy only
  // when another connection is copying already.
  const int rc = sqlite3_wal_checkpoint_v2(FDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY)
    qWarning().noquote() << "checkpoint of the SQLite log:" << QString::fromUtf8(sqlite3_errmsg(FDb));
}

}  // namespace tavrel
