#include "appserver/storage/sqlite/sqlitebackend.h"

#include "appserver/storage/sqlite/groupsync.h"
#include "appserver/storage/sqlite/logcheckpoint.h"
#include "appserver/storage/sqlite/privatefiles.h"
#include "appserver/storage/sqlite/sqlitecursor.h"
#include "appserver/storage/sqlite/sqliteerrors.h"
#include "appserver/storage/sqlite/sqlitelibrary.h"
#include "appserver/storage/sqlite/writerqueue.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace tavrel {

namespace {

// Whether a statement changes the database (it then needs the writers' turn
// when it runs on its own, outside a transaction).
bool IsWriteStatement(const QString& sql) {
  const QStringView text = QStringView(sql).trimmed();
  for (const char* verb : {"INSERT ", "UPDATE ", "DELETE "})
    if (text.startsWith(QLatin1StringView(verb), Qt::CaseInsensitive)) return true;
  return false;
}

bool IsFile(const QString& path) { return !path.isEmpty() && path != QLatin1String(":memory:"); }

const char* SequenceKey(TSequence sequence) { return sequence == TSequence::Client ? "client" : "document"; }

}  // namespace

TSqliteBackend::TSqliteBackend(TStorage& storage) : TBackend(storage) {}

TSqliteBackend::~TSqliteBackend() = default;

void TSqliteBackend::SetUpLibrary() {
  UseSqliteWithoutConnectionLocks();  // the locks only cost time; nothing to report without them
}

void TSqliteBackend::Prepare(const TDatabaseSettings& settings) {
  CheckSqliteLibrary();
  const QString folder = QFileInfo(settings.Path).absolutePath();
  if (!MakePrivatePath(folder)) throw EStorageError(QStringLiteral("не удается создать папку %1").arg(folder));
}

void TSqliteBackend::Configure(QSqlDatabase& db) {
  CreatePrivateFile(Settings().Path);
  db.setDatabaseName(Settings().Path);
  // Only another process on the same file keeps a writer waiting here.
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Settings().BusyTimeoutMs));
}

void TSqliteBackend::Opened() {
  // The program has made sure at start (CheckSqliteLibrary) that the driver
  // runs on the library it links: the handle may be used through the C API.
  FSqlite = DriverHandle(Database());
  if (IsFile(Settings().Path)) {
    FWriters = TWriterQueue::For(Settings().Path);
    FCheckpoint = std::make_unique<TLogCheckpoint>(FSqlite);
  }
  const QString journal = FStorage.Scalar(QStringLiteral("PRAGMA journal_mode=WAL")).toString();
  ExecText(QStringLiteral("PRAGMA foreign_keys=ON"));
  bool full = Settings().SqliteSync == TDatabaseSettings::TSqliteSync::Full;
  if (full && FWriters && journal.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
    // The writers' syncs are the server's own, one for several commits.
    FGroupSync = TGroupSync::ForLog(QString::fromLocal8Bit(sqlite3_filename_wal(sqlite3_db_filename(FSqlite, "main"))));
    full = false;
  }
  ExecText(full ? QStringLiteral("PRAGMA synchronous=FULL") : QStringLiteral("PRAGMA synchronous=NORMAL"));
  FDurableCommits = full || FGroupSync;
  // Mapped only for a bulk read (TBulkRead).
  ExecText(QStringLiteral("PRAGMA mmap_size=0"));
  ExecText(QStringLiteral("PRAGMA cache_size=-65536"));
}

void TSqliteBackend::AdaptTable(QString& statement) const {
  // A document's lines side by side in the key's order: one seek reads them all.
  if (statement.contains(QLatin1String("TABLE IF NOT EXISTS lines"))) statement += " WITHOUT ROWID";
}

void TSqliteBackend::CreateSequences() {
  ExecText(
      QStringLiteral("CREATE TABLE IF NOT EXISTS sequences (NAME VARCHAR(20) NOT NULL PRIMARY KEY,"
                     " VALUE INTEGER NOT NULL)"));
  ExecText(QStringLiteral("INSERT OR IGNORE INTO sequences (NAME, VALUE) VALUES ('client', 0), ('document', 0)"));
}

QVariant TSqliteBackend::NextValue(TSequence sequence) {
  // The step is part of the caller's write transaction and goes back with a
  // refused change; TStorage::NextId steps over the values rows have taken,
  // exactly here, as writers take their turns one at a time.
  const QVariant key = QString::fromLatin1(SequenceKey(sequence));
  FStorage.Run(QStringLiteral("UPDATE sequences SET VALUE = VALUE + 1 WHERE NAME = ?"), {key});
  return FStorage.Scalar(QStringLiteral("SELECT VALUE FROM sequences WHERE NAME = ?"), {key});
}

void TSqliteBackend::SkipPast(TSequence sequence, qint64 last) {
  FStorage.Run(QStringLiteral("UPDATE sequences SET VALUE = ? WHERE NAME = ? AND VALUE < ?"),
               {last, QString::fromLatin1(SequenceKey(sequence)), last});
}

void TSqliteBackend::Exec(QSqlQuery& query) {
  if (!FWriters || FStorage.InTransaction() || !IsWriteStatement(query.lastQuery())) return TBackend::Exec(query);
  // A change on its own is a transaction of its own: it waits its turn too.
  if (!FWriters->Enter(FStorage.Client(), Settings().WriterWaitMs))
    throw EStorageError(QStringLiteral("Ошибка базы данных при %1: база данных занята").arg(Doing(query.lastQuery())));
  const bool ok = query.exec();
  const uint64_t ticket = ok && FGroupSync ? FGroupSync->Committed() : 0;
  FWriters->Leave();
  if (!ok) Fail(query.lastQuery(), query.lastError());
  FCheckpoint->IfDue();
  if (ticket) FGroupSync->WaitDurable(ticket);
}

TCursor& TSqliteBackend::Select(const QString& sql, const QVariant* values, size_t count) {
  if (!FSqlite) return QueryCursor(sql, values, count);
  auto it = FCursors.find(sql);
  if (it == FCursors.end()) it = FCursors.emplace(sql, std::make_unique<TSqliteCursor>(FSqlite, sql)).first;
  static_cast<TSqliteCursor&>(*it->second).Bind(values, count);
  return *it->second;
}

void TSqliteBackend::FinishCursors() noexcept {
  if (!FSqlite) return;
  for (auto& [sql, cursor] : FCursors) static_cast<TSqliteCursor&>(*cursor).Finish();
}

void TSqliteBackend::Fail(const QString& sql, const QSqlError& error) const { FailSqliteQuery(FSqlite, sql, error); }

QVariant TSqliteBackend::DateParam(QDate date) const { return QVariant(date.toString(Qt::ISODate)); }

void TSqliteBackend::EnterWrite() {
  if (!FWriters) return;
  if (!FWriters->Enter(FStorage.Client(), Settings().WriterWaitMs))
    throw EStorageError(QStringLiteral("Ошибка базы данных при начале транзакции: база данных занята"));
  FWriting = true;
}

void TSqliteBackend::LeaveWrite() noexcept {
  if (!FWriting) return;
  FWriting = false;
  FWriters->Leave();
  FCheckpoint->IfDue();
}

void TSqliteBackend::Control(const QString& sql) {
  // Prepared once and kept, as each is run for every write.
  if (!FSqlite) return ExecText(sql);
  TCursor& statement = FStorage.Select(sql);
  statement.Next();  // no row; a failure throws
}

uint64_t TSqliteBackend::NoteCommit() { return FGroupSync && FWriting ? FGroupSync->Committed() : 0; }

void TSqliteBackend::WaitDurable(uint64_t ticket) {
  if (ticket) FGroupSync->WaitDurable(ticket);
}

void TSqliteBackend::BeginBulkRead() {
  if (FSqlite) ExecText(QStringLiteral("PRAGMA mmap_size=1073741824"));
}

void TSqliteBackend::EndBulkRead() noexcept {
  if (FSqlite) sqlite3_exec(FSqlite, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr);
}

}  // namespace tavrel
