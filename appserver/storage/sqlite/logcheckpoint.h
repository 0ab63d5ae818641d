#pragma once
// SQLite's write-ahead log copied back into the database file once it has
// grown long, in place of SQLite's own checkpoint at commit: that one runs
// inside the writer's turn, and every writer waiting would wait for the copy
// too. The owner calls IfDue after the turn has passed on.

struct sqlite3;

namespace tavrel {

class TLogCheckpoint {
 public:
  // Takes over the checkpoints of the connection "db", which must not commit
  // once this is gone.
  explicit TLogCheckpoint(sqlite3* db);
  TLogCheckpoint(const TLogCheckpoint&) = delete;
  TLogCheckpoint& operator=(const TLogCheckpoint&) = delete;

  // Copies the log when it has as many pages as SQLite's own would wait for;
  // a failure goes to the log only.
  void IfDue() noexcept;

 private:
  static int OnWalCommit(void* checkpoint, sqlite3* db, const char* name, int pages);

  sqlite3* FDb;
  int FWalPages = 0;  // pages in the log after this connection's last commit
};

}  // namespace tavrel
