#pragma once
// The server's database: one TStorage per database connection, over QtSql
// (SQLite by default, PostgreSQL for many users; same schema and behaviour).
// What the two do their own way is the backend's (backend_p.h, sqlite/,
// postgres/), chosen once as the connection opens; callers never ask which.
//
// Every statement is prepared from a constant text and takes its values as
// bound parameters. Prepared statements are kept per connection and reused.

#include "platform/data/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tavrel {

// A database failure, told in Russian with its cause ("Ошибка базы данных при
// записи: нарушено ограничение уникальности"); the driver's own text goes to
// the server's log only.
DOCREG_EXCEPTION(EStorageError, Exception);
// A client's name that another client has already, found by the database's
// unique constraint rather than by the server's own check (a race of two
// writers); the text is ClientNameTaken without the name.
DOCREG_EXCEPTION(EClientNameTaken, EStorageError);
// A client's code that another client has already, found by the database's
// key (a writer that took it and had not committed when the server looked);
// the text is ClientIdTaken without the code.
DOCREG_EXCEPTION(EClientIdTaken, EStorageError);
// The connection to the database server is gone (PostgreSQL restarted, say):
// the pool replaces it (storagepool.h).
DOCREG_EXCEPTION(EDatabaseLost, EStorageError);

// The refusal of a client's name that another client has, the same whether the
// server's check or the database finds it; without the name when it is empty.
QString ClientNameTaken(const QString& name);
// The refusal of a client's code that another client has; without the code when it is 0.
QString ClientIdTaken(int id);

struct TDatabaseSettings {
  enum class TKind { Sqlite, Postgres };
  TKind Kind = TKind::Sqlite;
  QString Path;  // SQLite file
  // How SQLite syncs its commits to disk: Full loses none on power loss, Normal
  // may lose the last ones (never the file's integrity) for faster commits.
  // With Full the writers of this process share their syncs (sqlite/groupsync.h):
  // each Commit still returns only once its changes are on disk.
  enum class TSqliteSync { Normal, Full };
  TSqliteSync SqliteSync = TSqliteSync::Full;
  // How long SQLite waits for a lock that another process holds on the same
  // file; within this process writers queue in the server instead (BeginWrite).
  int BusyTimeoutMs = 30'000;
  // How long a writer waits for its turn in that queue.
  int WriterWaitMs = 30'000;
  QString Host, User, Password, Database;
  int Port = 5432;

  // A file path, or postgresql://user[:password]@host[:port]/database.
  // EStorageError for a malformed URL.
  static TDatabaseSettings Parse(const QString& value);
  // Where the database lives, for the log (no password).
  QString Describe() const;
};

enum class TSequence { Client, Document };

class TBackend;

// A forward-only result read value by value, for long lists: no QVariant per
// value where the driver allows it. Columns are numbered from 0 as selected.
class TCursor {
 public:
  virtual ~TCursor() = default;
  virtual bool Next() = 0;  // EStorageError on failure; false after the last row
  virtual bool IsNull(int column) = 0;
  virtual qint64 Integer(int column) = 0;
  virtual QString Text(int column) = 0;
  // The same text as UTF-8, valid until the next call on the cursor; not
  // checked as UTF-8 (SQLite stores what it was given). A null view for null,
  // so that a reader of texts needs no IsNull call of its own.
  virtual QByteArrayView Utf8(int column) = 0;
  virtual QDate Date(int column) = 0;  // invalid for null or a malformed value
  virtual void Finish() noexcept = 0;  // done before the last row
};

// Finishes a cursor when the scope ends, also when reading its rows raised, so
// that no statement is left open on the connection.
class TCursorScope {
 public:
  explicit TCursorScope(TCursor& cursor) : FCursor(cursor) {}
  ~TCursorScope() { FCursor.Finish(); }
  TCursorScope(const TCursorScope&) = delete;
  TCursorScope& operator=(const TCursorScope&) = delete;

 private:
  TCursor& FCursor;
};

class TStorage {
 public:
  // Opens a connection of its own, usable from one thread at a time.
  // EStorageError when the database cannot be opened.
  explicit TStorage(const TDatabaseSettings& settings);
  ~TStorage();
  TStorage(const TStorage&) = delete;
  TStorage& operator=(const TStorage&) = delete;

  // Once per process, before any database is opened: each database's library
  // set up for a server whose connections are used by one thread at a time.
  static void SetUpLibraries();
  // Before the server's first connection to the database of "settings": what
  // its driver needs of the program and of the machine (SQLite: the driver on
  // the program's own library, the file's folder). EStorageError with the
  // reason when the database cannot be used.
  static void PrepareFor(const TDatabaseSettings& settings);
  // How many connections to the database of "settings" a server keeps at
  // most, shared by all its clients, unless it is told another number.
  static int DefaultConnections(const TDatabaseSettings& settings);

  // Creates the tables and sequences that are missing; safe to repeat.
  void CreateSchema();
  // Removes lines, and totals, whose document header was never stored and
  // whose holder is gone (a server that ended without cleaning up after an
  // unfinished new document; drafts.h), all of them: at a start.
  void RemoveOrphanLines();
  // The same while running, a batch at a time: of the new documents after
  // number "after" in the drafts rows, at most "limit" are looked at. The
  // last number looked at, for the next batch to go on from; 0 once the
  // batch reached the end.
  int SweepDrafts(int after, int limit);

  // A prepared statement for the text, reused across calls; values are bound
  // by position before Exec.
  QSqlQuery& Prepare(const QString& sql);
  void Exec(QSqlQuery& query);  // EStorageError on failure
  // Exec, then the first column of the first row (invalid when no row).
  QVariant ExecScalar(QSqlQuery& query);
  // Prepare, bind the values by position, Exec. The query stays positioned
  // before its first row until the next Prepare of the same text.
  QSqlQuery& Run(const QString& sql, std::initializer_list<QVariant> values = {});
  QVariant Scalar(const QString& sql, std::initializer_list<QVariant> values = {});
  // Prepare, bind, execute, for reading row by row. The cursor stays valid until
  // the next Select of the same text, a Commit or a Rollback; it releases the
  // statement's read lock when Next() has returned false.
  TCursor& Select(const QString& sql, std::initializer_list<QVariant> values = {});

  // Inserts rows: "head" is "INSERT INTO t (A, B, C) VALUES ", "values" holds
  // "columns" values per row, bound by position. Many rows go in one statement,
  // each value still a bound parameter. EStorageError on failure, with the rows
  // before the failing statement's inserted.
  void InsertRows(const QString& head, int columns, const std::vector<QVariant>& values);

  // How a date is bound and read back in this database.
  QVariant DateParam(QDate date) const;
  static QDate DateValue(const QVariant& value);
  // What a SELECT of rows read for a change ends with, so that the database
  // locks them where it locks rows (" FOR UPDATE"); empty where writers are
  // serialised as a whole.
  QString ForUpdate() const;

  // Transactions. A write transaction takes the write lock at once in SQLite,
  // so that concurrent writers wait instead of failing on the upgrade; the
  // writers of one process over one SQLite file wait their turn in a queue of
  // their own first, in the order they came, and never in SQLite's busy
  // handler (which sleeps and lets a later writer in first). Readers never
  // wait for a writer (WAL). EStorageError "база данных занята" when the turn
  // does not come within WriterWaitMs.
  void BeginWrite();
  void BeginRead();  // one consistent snapshot for several SELECTs
  void Commit();
  void Rollback() noexcept;
  bool InTransaction() const { return FInTransaction; }
  void Savepoint();
  void RollbackToSavepoint();
  void ReleaseSavepoint();

  // Whether each commit is on disk before Commit returns: always on
  // PostgreSQL, on SQLite unless its sync was lowered to Normal.
  bool CommitsDurable() const;

  // A read of many rows (a whole list) reads SQLite's file mapped into memory
  // while the scope lasts, rather than copied page by page into the
  // connection's cache. Mapping is off otherwise: a connection with its file
  // mapped maps it anew at its next read whenever another connection has
  // committed, and each unmapping holds up every thread of the server.
  class TBulkRead {
   public:
    explicit TBulkRead(TStorage& storage);
    ~TBulkRead();
    TBulkRead(const TBulkRead&) = delete;
    TBulkRead& operator=(const TBulkRead&) = delete;

   private:
    TStorage& FStorage;
  };

  // The next value of a sequence, in a transaction of its own when none is open.
  int NextId(TSequence sequence);

  // The client connection this database connection works for while it is
  // lent (0: the server's own work). SQLite's writers take their turns fairly
  // by it.
  void SetClient(quint64 client) { FClient = client; }
  quint64 Client() const { return FClient; }

  // The database's own ways, for the storage's own files (backend_p.h).
  TBackend& Backend() const { return *FBackend; }

 private:
  friend class TBackend;
  void FinishStatements() noexcept;
  // A transaction's BEGIN, COMMIT or savepoint.
  void Control(const QString& sql);
  void EndTransaction() noexcept;  // the transaction is over: the writers' queue moves on
  // Removes what is left of each document of "candidates" (DOC_ID, HOLDER
  // rows of no stored header, in DOC_ID order, bound to "after" and "limit")
  // whose holder is gone, in one write transaction; as SweepDrafts answers.
  int RemoveAbandoned(const QString& candidates, int after, int limit);

  TDatabaseSettings FSettings;
  QString FConnectionName;
  // Held rather than looked up by name: the lookup answers only on the thread
  // that opened the connection, and a pooled connection serves whichever
  // thread borrowed it.
  QSqlDatabase FDatabase;
  std::unordered_map<QString, QSqlQuery> FStatements;
  // Declared after the statements: its cursors go first.
  std::unique_ptr<TBackend> FBackend;
  bool FInTransaction = false;
  quint64 FClient = 0;
};

// Begins a write transaction; rolls it back unless Commit() was called.
class TWriteTransaction {
 public:
  explicit TWriteTransaction(TStorage& storage) : FStorage(storage) { FStorage.BeginWrite(); }
  ~TWriteTransaction() {
    if (!FDone) FStorage.Rollback();
  }
  void Commit() {
    FStorage.Commit();
    FDone = true;
  }

 private:
  TStorage& FStorage;
  bool FDone = false;
};

}  // namespace tavrel
