#pragma once
// SQLite behind TStorage (backend_p.h): one file in WAL mode, read by many
// connections at once and written by one at a time. The writers of this
// process queue for their turn (writerqueue.h), share the syncs of the log
// (groupsync.h) and copy the log back after their turn (logcheckpoint.h);
// long lists are read through the C API on the driver's own connection
// (sqlitecursor.h), over the file mapped into memory while they last.

#include "appserver/storage/backend_p.h"

#include <memory>

struct sqlite3;

namespace tavrel {

class TGroupSync;
class TLogCheckpoint;
class TWriterQueue;

class TSqliteBackend : public TBackend {
 public:
  explicit TSqliteBackend(TStorage& storage);
  ~TSqliteBackend() override;

  // The pool's size unless the server is told another: about as many as a
  // machine has cores, since more readers at once only contend for the read
  // marks of SQLite's log (100 clients with one write in eleven calls: p99 8 ms
  // with 16, 15 ms with 64).
  static constexpr int kDefaultConnections = 16;

  // TStorage::SetUpLibraries and PrepareFor for SQLite.
  static void SetUpLibrary();
  static void Prepare(const TDatabaseSettings& settings);

  QString DriverName() const override { return QStringLiteral("QSQLITE"); }
  void Configure(QSqlDatabase& db) override;
  void Opened() override;

  void AdaptTable(QString& statement) const override;
  void CreateSequences() override;
  QVariant NextValue(TSequence sequence) override;
  void SkipPast(TSequence sequence, qint64 last) override;

  void Exec(QSqlQuery& query) override;
  TCursor& Select(const QString& sql, const QVariant* values, size_t count) override;
  void FinishCursors() noexcept override;
  [[noreturn]] void Fail(const QString& sql, const QSqlError& error) const override;
  bool QueuesWriters() const override { return FWriters != nullptr; }

  QVariant DateParam(QDate date) const override;
  // Writers are serialised by BEGIN IMMEDIATE: no row locks.
  QString ForUpdate() const override { return QString(); }

  QString DraftHolder() const override;
  void TakeDraft(int docId) override;
  void DropDraft(int docId) noexcept override;
  bool DraftKept(int docId) override;
  void KeepDrafts() override;
  bool DraftAbandoned(int docId, const QVariant& holder) override;

  void EnterWrite() override;
  void LeaveWrite() noexcept override;
  QString BeginWriteStatement() const override { return QStringLiteral("BEGIN IMMEDIATE"); }
  QString BeginReadStatement() const override { return QStringLiteral("BEGIN"); }
  void Control(const QString& sql) override;
  uint64_t NoteCommit() override;
  void WaitDurable(uint64_t ticket) override;
  bool CommitsDurable() const override { return FDurableCommits; }

  void BeginBulkRead() override;
  void EndBulkRead() noexcept override;

 private:
  // The driver's own connection, read through the C API.
  sqlite3* FSqlite = nullptr;
  // On a file: the queue of this process's writers over it, and the log's
  // checkpoints after each turn.
  std::shared_ptr<TWriterQueue> FWriters;
  std::unique_ptr<TLogCheckpoint> FCheckpoint;
  bool FWriting = false;  // this connection's turn in FWriters
  // On a file with full sync: the syncs this connection's commits share.
  std::shared_ptr<TGroupSync> FGroupSync;
  bool FDurableCommits = true;
};

}  // namespace tavrel
