#include "appserver/storage/storage.h"

#include "appserver/storage/drafts.h"
#include "appserver/storage/groupsync.h"
#include "appserver/storage/sqlitelibrary.h"
#include "platform/data/datetime.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <sqlite3.h>

namespace tavrel {

namespace {

QAtomicInt gConnectionCounter;

// Whether a statement changes the database (it then needs the writers' turn
// when it runs on its own, outside a transaction).
bool IsWriteStatement(const QString& sql) {
  const QStringView text = QStringView(sql).trimmed();
  for (const char* verb : {"INSERT ", "UPDATE ", "DELETE "})
    if (text.startsWith(QLatin1StringView(verb), Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace

// The writers of this process over one SQLite file, one at a time, in the
// order they came: the turn passes straight from the one leaving to the first
// waiting, so that no newcomer overtakes a writer already waiting.
class TWriterQueue {
 public:
  // The queue of the file at "path", shared by every connection to it.
  static std::shared_ptr<TWriterQueue> For(const QString& path) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<TWriterQueue>> queues;
    const QFileInfo info(path);
    const QString key = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const std::lock_guard lock(mutex);
    std::weak_ptr<TWriterQueue>& slot = queues[key];
    std::shared_ptr<TWriterQueue> queue = slot.lock();
    if (!queue) {
      queue = std::make_shared<TWriterQueue>();
      slot = queue;
    }
    return queue;
  }

  // Waits for the turn; false when it has not come within "ms".
  bool Enter(int ms) {
    std::unique_lock lock(FMutex);
    if (!FTaken && FWaiting.empty()) {
      FTaken = true;
      return true;
    }
    TWaiter me;
    FWaiting.push_back(&me);
    if (me.Turn.wait_for(lock, std::chrono::milliseconds(ms), [&me] { return me.Granted; })) return true;
    FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), &me));
    return false;
  }

  void Leave() noexcept {
    const std::lock_guard lock(FMutex);
    if (FWaiting.empty()) {
      FTaken = false;
      return;
    }
    TWaiter* next = FWaiting.front();
    FWaiting.pop_front();
    next->Granted = true;
    next->Turn.notify_one();  // under the lock: the waiter's state lives only while it waits
  }

 private:
  struct TWaiter {
    std::condition_variable Turn;
    bool Granted = false;
  };
  std::mutex FMutex;
  bool FTaken = false;
  std::deque<TWaiter*> FWaiting;
};

namespace {

// A driver's report of a failed statement: SQLite's extended result code or
// PostgreSQL's SQLSTATE, and the driver's own text, which only the log shows.
struct TDriverFault {
  bool Postgres = false;
  int SqliteCode = 0;
  QString SqlState;
  bool ConnectionLost = false;
  QString Text;
};

// What the statement was doing, for "Ошибка базы данных при ...".
QString Doing(const QString& sql) {
  const QString verb = sql.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toUpper();
  if (verb == QLatin1String("INSERT")) return QStringLiteral("записи");
  if (verb == QLatin1String("UPDATE")) return QStringLiteral("изменении");
  if (verb == QLatin1String("DELETE")) return QStringLiteral("удалении");
  if (verb == QLatin1String("SELECT")) return QStringLiteral("чтении");
  if (verb == QLatin1String("BEGIN") || verb == QLatin1String("SAVEPOINT")) return QStringLiteral("начале транзакции");
  if (verb == QLatin1String("COMMIT") || verb == QLatin1String("RELEASE"))
    return QStringLiteral("сохранении изменений");
  if (verb == QLatin1String("ROLLBACK")) return QStringLiteral("отмене изменений");
  if (verb == QLatin1String("CREATE")) return QStringLiteral("создании таблиц");
  return QStringLiteral("выполнении запроса");
}

bool IsClientNameUnique(const TDriverFault& f) {
  if (f.Postgres) return f.SqlState == QLatin1String("23505") && f.Text.contains(QLatin1String("clients_name_key"));
  return f.SqliteCode == SQLITE_CONSTRAINT_UNIQUE && f.Text.contains(QLatin1String("clients.NAME"));
}

QString SqliteCause(int code) {
  switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return QStringLiteral("нарушено ограничение уникальности");
    case SQLITE_CONSTRAINT_NOTNULL: return QStringLiteral("нарушено ограничение обязательного значения");
    case SQLITE_CONSTRAINT_FOREIGNKEY: return QStringLiteral("нарушено ограничение ссылочной целостности");
    case SQLITE_CONSTRAINT_CHECK: return QStringLiteral("нарушено ограничение проверки значений");
  }
  switch (code & 0xFF) {
    case SQLITE_CONSTRAINT: return QStringLiteral("нарушено ограничение целостности");
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QStringLiteral("база данных занята");
    case SQLITE_READONLY: return QStringLiteral("база данных доступна только для чтения");
    case SQLITE_FULL: return QStringLiteral("нет места на диске");
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: return QStringLiteral("нет доступа к файлу базы данных");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return QStringLiteral("файл базы данных поврежден");
    case SQLITE_TOOBIG: return QStringLiteral("слишком большое значение");
    case SQLITE_NOMEM: return QStringLiteral("недостаточно памяти");
  }
  return QStringLiteral("внутренняя ошибка SQLite (код %1)").arg(code);
}

QString PostgresCause(const TDriverFault& f) {
  const QString& s = f.SqlState;
  if (s == QLatin1String("23505")) return QStringLiteral("нарушено ограничение уникальности");
  if (s == QLatin1String("23502")) return QStringLiteral("нарушено ограничение обязательного значения");
  if (s == QLatin1String("23503")) return QStringLiteral("нарушено ограничение ссылочной целостности");
  if (s == QLatin1String("23514")) return QStringLiteral("нарушено ограничение проверки значений");
  if (s.startsWith(QLatin1String("23"))) return QStringLiteral("нарушено ограничение целостности");
  if (s == QLatin1String("40001") || s == QLatin1String("40P01") || s == QLatin1String("55P03"))
    return QStringLiteral("база данных занята");
  if (f.ConnectionLost || s.startsWith(QLatin1String("08")) || s.startsWith(QLatin1String("57P")))
    return QStringLiteral("нет связи с базой данных");
  if (s == QLatin1String("22001")) return QStringLiteral("слишком длинное значение");
  if (s.startsWith(QLatin1String("22"))) return QStringLiteral("неверное значение");
  if (s.startsWith(QLatin1String("53"))) return QStringLiteral("серверу базы данных недостаточно ресурсов");
  if (s.isEmpty()) return QStringLiteral("нет связи с базой данных");
  return QStringLiteral("внутренняя ошибка PostgreSQL (код %1)").arg(s);
}

[[noreturn]] void FailWith(const QString& sql, const TDriverFault& f) {
  qWarning().noquote() << "database error:" << (f.Postgres ? f.SqlState : QString::number(f.SqliteCode))
                       << f.Text.trimmed() << "in" << sql.left(200);
  if (IsClientNameUnique(f)) throw EClientNameTaken(ClientNameTaken(QString()));
  const QString text = QStringLiteral("Ошибка базы данных при %1: %2")
                           .arg(Doing(sql), f.Postgres ? PostgresCause(f) : SqliteCause(f.SqliteCode));
  if (f.Postgres && PostgresCause(f) == QStringLiteral("нет связи с базой данных")) throw EDatabaseLost(text);
  throw EStorageError(text);
}

TDriverFault SqliteFault(sqlite3* db) {
  TDriverFault f;
  f.SqliteCode = sqlite3_extended_errcode(db);
  f.Text = QString::fromUtf8(sqlite3_errmsg(db));
  return f;
}

[[noreturn]] void FailSqlite(sqlite3* db, const QString& sql) { FailWith(sql, SqliteFault(db)); }

// A failed QSqlQuery: "db" is SQLite's connection (null for PostgreSQL).
[[noreturn]] void FailQuery(bool postgres, sqlite3* db, const QString& sql, const QSqlError& error) {
  TDriverFault f;
  f.Postgres = postgres;
  f.Text = error.text();
  f.ConnectionLost = error.type() == QSqlError::ConnectionError;
  if (f.Postgres) {
    f.SqlState = error.nativeErrorCode();
  } else {
    f.SqliteCode = error.nativeErrorCode().toInt();
    // The driver may report the primary code only; the connection keeps the extended one.
    if (db && (sqlite3_extended_errcode(db) & 0xFF) == (f.SqliteCode & 0xFF))
      f.SqliteCode = sqlite3_extended_errcode(db);
  }
  FailWith(sql, f);
}

// SQLite through the C API on the driver's own connection: values straight from
// the record, texts converted once from UTF-8.
class TSqliteCursor : public TCursor {
 public:
  TSqliteCursor(sqlite3* db, const QString& sql) : FDb(db), FSql(sql) {
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &FStatement, nullptr) !=
        SQLITE_OK)
      FailSqlite(db, sql);
  }
  ~TSqliteCursor() override { sqlite3_finalize(FStatement); }

  void Bind(const QVariant* values, size_t count) {
    Finish();
    sqlite3_clear_bindings(FStatement);
    int i = 0;
    for (const QVariant* p = values; p != values + count; ++p) {
      const QVariant& v = *p;
      ++i;
      int rc = SQLITE_OK;
      switch (v.isNull() ? QMetaType::UnknownType : v.typeId()) {
        case QMetaType::UnknownType: rc = sqlite3_bind_null(FStatement, i); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Bool: rc = sqlite3_bind_int64(FStatement, i, v.toLongLong()); break;
        case QMetaType::Double: rc = sqlite3_bind_double(FStatement, i, v.toDouble()); break;
        case QMetaType::QDate: rc = BindText(i, v.toDate().toString(Qt::ISODate)); break;
        default: rc = BindText(i, v.toString()); break;
      }
      if (rc != SQLITE_OK) FailSqlite(FDb, FSql);
    }
  }

  bool Next() override {
    const int rc = sqlite3_step(FStatement);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
      const TDriverFault fault = SqliteFault(FDb);  // before the reset
      Finish();
      FailWith(FSql, fault);
    }
    Finish();
    return false;
  }
  bool IsNull(int column) override { return sqlite3_column_type(FStatement, column) == SQLITE_NULL; }
  qint64 Integer(int column) override { return sqlite3_column_int64(FStatement, column); }
  QString Text(int column) override {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
    return QString::fromUtf8(t, sqlite3_column_bytes(FStatement, column));
  }
  QByteArrayView Utf8(int column) override {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
    if (!t) return {};  // null (or out of memory, which the next step reports)
    return QByteArrayView(t, sqlite3_column_bytes(FStatement, column));
  }
  QDate Date(int column) override {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
    const int n = sqlite3_column_bytes(FStatement, column);
    if (!t) return {};
    const QDate date = ParseIsoDate(t, n);  // "YYYY-MM-DD" as DateParam stores it
    return date.isValid() ? date : TStorage::DateValue(QString::fromUtf8(t, n));
  }
  void Finish() noexcept override { sqlite3_reset(FStatement); }

 private:
  int BindText(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return sqlite3_bind_text64(FStatement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  }

  sqlite3* FDb;
  QString FSql;
  sqlite3_stmt* FStatement = nullptr;
};

// Any other driver: the prepared QSqlQuery, read by column index.
class TQueryCursor : public TCursor {
 public:
  TQueryCursor(bool postgres, QSqlQuery& query) : FPostgres(postgres), FQuery(query) {}
  bool Next() override {
    if (FQuery.next()) return true;
    const QSqlError error = FQuery.lastError();
    FQuery.finish();
    if (error.isValid()) FailQuery(FPostgres, nullptr, FQuery.lastQuery(), error);
    return false;
  }
  bool IsNull(int column) override { return FQuery.isNull(column); }
  qint64 Integer(int column) override { return FQuery.value(column).toLongLong(); }
  QString Text(int column) override { return FQuery.value(column).toString(); }
  QByteArrayView Utf8(int column) override {
    const QVariant value = FQuery.value(column);
    if (value.isNull()) return {};
    FUtf8 = value.toString().toUtf8();
    return QByteArrayView(FUtf8.constData(), FUtf8.size());
  }
  QDate Date(int column) override { return TStorage::DateValue(FQuery.value(column)); }
  void Finish() noexcept override { FQuery.finish(); }

 private:
  bool FPostgres;
  QSqlQuery& FQuery;
  QByteArray FUtf8;  // the last Utf8 text
};

// The schema, one statement each; identical for both databases except for the
// identifier sequences.
const char* const kTables[] = {
    "CREATE TABLE IF NOT EXISTS clients ("
    " CLIENT_ID INTEGER NOT NULL PRIMARY KEY,"
    " NAME VARCHAR(100) NOT NULL UNIQUE,"
    " INN VARCHAR(12),"
    " ADDRESS VARCHAR(200))",
    "CREATE TABLE IF NOT EXISTS documents ("
    " DOC_ID INTEGER NOT NULL PRIMARY KEY,"
    " DOC_NUM VARCHAR(40) NOT NULL,"
    " DOC_DATE DATE NOT NULL,"
    " FROM_ID INTEGER NOT NULL REFERENCES clients (CLIENT_ID),"
    " TO_ID INTEGER NOT NULL REFERENCES clients (CLIENT_ID),"
    " CHECK (FROM_ID <> TO_ID))",
    // No foreign key to documents: the lines of a new document are stored
    // before its header. Amounts are currency scaled by 10000.
    "CREATE TABLE IF NOT EXISTS lines ("
    " DOC_ID INTEGER NOT NULL,"
    " LINE_NUM INTEGER NOT NULL,"
    " CONTENT VARCHAR(250) NOT NULL,"
    " COUNT_NUM BIGINT NOT NULL,"
    " PRICE BIGINT NOT NULL,"
    " PRIMARY KEY (DOC_ID, LINE_NUM))",  // SQLite: clustered by the key, see CreateSchema
    // Each document's total, kept by every change of its lines (a new
    // document's too, before its header exists). Scaled by 10000.
    "CREATE TABLE IF NOT EXISTS doc_totals ("
    " DOC_ID INTEGER NOT NULL PRIMARY KEY,"
    " TOTAL BIGINT NOT NULL)",
    // New documents in progress and the server holding each (drafts.h).
    "CREATE TABLE IF NOT EXISTS drafts ("
    " DOC_ID INTEGER NOT NULL PRIMARY KEY,"
    " HOLDER VARCHAR(40) NOT NULL,"
    " RENEWED BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS documents_date ON documents (DOC_DATE)",
    "CREATE INDEX IF NOT EXISTS documents_from ON documents (FROM_ID)",
    "CREATE INDEX IF NOT EXISTS documents_to ON documents (TO_ID)",
};

// A database file that does not exist yet is created here, for its owner only,
// before SQLite opens it: an empty file is an empty database, and SQLite gives
// the -wal and -shm files beside it the database file's mode. Created with the
// mode at once, so the file is never readable by others, not even for a moment;
// an existing file is left as it is (NewOnly), also when another connection
// created it just now.
void CreatePrivateFile(const QString& path) {
  if (path.isEmpty() || path == QLatin1String(":memory:")) return;
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    file.close();
  // Any other failure (a missing folder) is SQLite's to report on opening.
}

const char* SequenceKey(TSequence sequence) { return sequence == TSequence::Client ? "client" : "document"; }

}  // namespace

TDatabaseSettings TDatabaseSettings::Parse(const QString& value) {
  TDatabaseSettings s;
  if (!value.startsWith(QLatin1String("postgresql://"))) {
    s.Kind = TKind::Sqlite;
    s.Path = value;
    return s;
  }
  const QUrl url(value, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2)
    throw EStorageError(
        QStringLiteral("Неверный адрес базы данных PostgreSQL: ожидается "
                       "postgresql://пользователь@хост:порт/база"));
  s.Kind = TKind::Postgres;
  s.Host = url.host();
  s.Port = url.port(5432);
  s.User = url.userName();
  s.Password = url.password();
  s.Database = url.path().mid(1);
  return s;
}

QString TDatabaseSettings::Describe() const {
  if (Kind == TKind::Sqlite) return QStringLiteral("SQLite %1").arg(Path);
  return QStringLiteral("PostgreSQL %1@%2:%3/%4").arg(User, Host).arg(Port).arg(Database);
}

TStorage::TStorage(const TDatabaseSettings& settings)
    : FSettings(settings), FConnectionName(QStringLiteral("tavrel-%1").arg(gConnectionCounter.fetchAndAddRelaxed(1))) {
  QString error;
  {
    FDatabase = QSqlDatabase::addDatabase(IsPostgres() ? "QPSQL" : "QSQLITE", FConnectionName);
    QSqlDatabase& db = FDatabase;
    if (IsPostgres()) {
      db.setHostName(settings.Host);
      db.setPort(settings.Port);
      db.setUserName(settings.User);
      db.setPassword(settings.Password);
      db.setDatabaseName(settings.Database);
    } else {
      CreatePrivateFile(settings.Path);
      db.setDatabaseName(settings.Path);
      // Only another process on the same file keeps a writer waiting here.
      db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(settings.BusyTimeoutMs));
    }
    if (!db.open()) error = db.lastError().text();
    // The program has made sure at start (CheckSqliteLibrary) that the driver
    // runs on the library it links: the handle may be used through the C API.
    FSqlite = DriverHandle(db);
  }
  if (!error.isEmpty()) {
    FDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(FConnectionName);
    throw EStorageError(QStringLiteral("Не удается открыть базу данных %1: %2").arg(settings.Describe(), error));
  }
  if (!IsPostgres() && !settings.Path.isEmpty() && settings.Path != QLatin1String(":memory:")) {
    FWriters = TWriterQueue::For(settings.Path);
    // In place of SQLite's own checkpoint at commit, inside the writer's turn.
    sqlite3_wal_hook(FSqlite, &TStorage::OnWalCommit, this);
  }
  ApplyConnectionSettings();
}

void TStorage::ApplyConnectionSettings() {
  if (!IsPostgres()) {
    const QString journal = Scalar(QStringLiteral("PRAGMA journal_mode=WAL")).toString();
    ExecText(QStringLiteral("PRAGMA foreign_keys=ON"));
    bool full = FSettings.SqliteSync == TDatabaseSettings::TSqliteSync::Full;
    if (full && FWriters && journal.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
      // The writers' syncs are the server's own, one for several commits.
      FGroupSync =
          TGroupSync::ForLog(QString::fromLocal8Bit(sqlite3_filename_wal(sqlite3_db_filename(FSqlite, "main"))));
      full = false;
    }
    ExecText(full ? QStringLiteral("PRAGMA synchronous=FULL") : QStringLiteral("PRAGMA synchronous=NORMAL"));
    FDurableCommits = full || FGroupSync;
    // Mapped only for a bulk read (TBulkRead).
    ExecText(QStringLiteral("PRAGMA mmap_size=0"));
    ExecText(QStringLiteral("PRAGMA cache_size=-65536"));
  } else {
    ExecText(QStringLiteral("SET client_min_messages TO WARNING"));
  }
}

TStorage::~TStorage() {
  if (FInTransaction) Rollback();
  FCursors.clear();
  FStatements.clear();
  FDatabase.close();
  FDatabase = QSqlDatabase();
  QSqlDatabase::removeDatabase(FConnectionName);
}

void TStorage::CreateSchema() {
  BeginWrite();
  try {
    for (const char* sql : kTables) {
      QString text = QString::fromLatin1(sql);
      // A document's lines side by side in the key's order: one seek reads them all.
      if (!IsPostgres() && text.contains(QLatin1String("TABLE IF NOT EXISTS lines"))) text += " WITHOUT ROWID";
      ExecText(text);
    }
    if (IsPostgres()) {
      ExecText(QStringLiteral("CREATE SEQUENCE IF NOT EXISTS client_id_seq"));
      ExecText(QStringLiteral("CREATE SEQUENCE IF NOT EXISTS document_id_seq"));
    } else {
      ExecText(
          QStringLiteral("CREATE TABLE IF NOT EXISTS sequences (NAME VARCHAR(20) NOT NULL PRIMARY KEY,"
                         " VALUE INTEGER NOT NULL)"));
      ExecText(QStringLiteral("INSERT OR IGNORE INTO sequences (NAME, VALUE) VALUES ('client', 0), ('document', 0)"));
    }
    Commit();
  } catch (...) {
    Rollback();
    throw;
  }
}

void TStorage::RemoveOrphanLines() {
  TWriteTransaction tx(*this);
  // Holdings not renewed for a while belong to servers that are gone.
  Run(QStringLiteral("DELETE FROM drafts WHERE RENEWED < ?"),
      {QDateTime::currentSecsSinceEpoch() - kDraftLeaseSeconds});
  Run(QStringLiteral("DELETE FROM lines WHERE NOT EXISTS"
                     " (SELECT 1 FROM documents d WHERE d.DOC_ID = lines.DOC_ID)"
                     " AND NOT EXISTS (SELECT 1 FROM drafts h WHERE h.DOC_ID = lines.DOC_ID)"),
      {});
  Run(QStringLiteral("DELETE FROM doc_totals WHERE NOT EXISTS"
                     " (SELECT 1 FROM documents d WHERE d.DOC_ID = doc_totals.DOC_ID)"
                     " AND NOT EXISTS (SELECT 1 FROM drafts h WHERE h.DOC_ID = doc_totals.DOC_ID)"),
      {});
  tx.Commit();
}

QSqlQuery& TStorage::Prepare(const QString& sql) {
  auto it = FStatements.find(sql);
  if (it == FStatements.end()) {
    QSqlQuery query(FDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) Fail(sql, query.lastError());
    it = FStatements.emplace(sql, std::move(query)).first;
  } else {
    it->second.finish();
  }
  return it->second;
}

void TStorage::Exec(QSqlQuery& query) {
  if (FWriters && !FInTransaction && IsWriteStatement(query.lastQuery())) {
    // A change on its own is a transaction of its own: it waits its turn too.
    if (!FWriters->Enter(FSettings.WriterWaitMs))
      throw EStorageError(
          QStringLiteral("Ошибка базы данных при %1: база данных занята").arg(Doing(query.lastQuery())));
    const bool ok = query.exec();
    const uint64_t ticket = ok && FGroupSync ? FGroupSync->Committed() : 0;
    FWriters->Leave();
    if (!ok) Fail(query.lastQuery(), query.lastError());
    CheckpointIfDue();
    if (ticket) FGroupSync->WaitDurable(ticket);
    return;
  }
  if (!query.exec()) Fail(query.lastQuery(), query.lastError());
}

QVariant TStorage::ExecScalar(QSqlQuery& query) {
  Exec(query);
  QVariant result;
  if (query.next()) result = query.value(0);
  query.finish();
  return result;
}

QSqlQuery& TStorage::Run(const QString& sql, std::initializer_list<QVariant> values) {
  QSqlQuery& query = Prepare(sql);
  int i = 0;
  for (const QVariant& v : values) query.bindValue(i++, v);
  Exec(query);
  return query;
}

QVariant TStorage::Scalar(const QString& sql, std::initializer_list<QVariant> values) {
  QSqlQuery& query = Run(sql, values);
  QVariant result;
  if (query.next()) result = query.value(0);
  query.finish();
  return result;
}

TCursor& TStorage::Select(const QString& sql, std::initializer_list<QVariant> values) {
  return SelectBound(sql, values.begin(), values.size());
}

TCursor& TStorage::SelectBound(const QString& sql, const QVariant* values, size_t count) {
  auto it = FCursors.find(sql);
  if (FSqlite) {
    if (it == FCursors.end()) it = FCursors.emplace(sql, std::make_unique<TSqliteCursor>(FSqlite, sql)).first;
    static_cast<TSqliteCursor&>(*it->second).Bind(values, count);
    return *it->second;
  }
  QSqlQuery& query = Prepare(sql);
  for (size_t i = 0; i < count; ++i) query.bindValue(int(i), values[i]);
  Exec(query);
  if (it == FCursors.end()) it = FCursors.emplace(sql, std::make_unique<TQueryCursor>(IsPostgres(), query)).first;
  return *it->second;
}

void TStorage::InsertRows(const QString& head, int columns, const std::vector<QVariant>& values) {
  if (FWriters && !FInTransaction) {  // on its own: a transaction of its own, in the writers' turn
    TWriteTransaction tx(*this);
    InsertRows(head, columns, values);
    tx.Commit();
    return;
  }
  // A few statement sizes only, so that few are kept prepared: full batches,
  // then the rest in smaller ones.
  static constexpr size_t kRows[] = {256, 32, 4, 1};
  const size_t perRow = size_t(columns);
  QString row = QStringLiteral("(?");
  for (int c = 1; c < columns; ++c) row += QStringLiteral(", ?");
  row += QLatin1Char(')');
  size_t done = 0;
  const size_t total = values.size() / perRow;
  for (const size_t rows : kRows) {
    if (total - done < rows) continue;
    QString sql = head;
    sql.reserve(head.size() + qsizetype(rows) * (row.size() + 2));
    for (size_t r = 0; r < rows; ++r) {
      if (r) sql += QStringLiteral(", ");
      sql += row;
    }
    while (total - done >= rows) {
      TCursor& c = SelectBound(sql, values.data() + done * perRow, rows * perRow);
      c.Next();  // an INSERT returns no row; a failure throws
      c.Finish();
      done += rows;
    }
  }
}

void TStorage::FinishCursors() noexcept {
  if (!FSqlite) return;
  for (auto& [sql, cursor] : FCursors) static_cast<TSqliteCursor&>(*cursor).Finish();
}

QVariant TStorage::DateParam(QDate date) const {
  if (IsPostgres()) return QVariant(date);
  return QVariant(date.toString(Qt::ISODate));
}

QDate TStorage::DateValue(const QVariant& value) {
  if (value.typeId() == QMetaType::QDate) return value.toDate();
  return ParseIsoDate(QStringView(value.toString()).left(10));
}

void TStorage::BeginWrite() {
  if (FWriters) {
    if (!FWriters->Enter(FSettings.WriterWaitMs))
      throw EStorageError(QStringLiteral("Ошибка базы данных при начале транзакции: база данных занята"));
    FWriting = true;
  }
  try {
    Control(IsPostgres() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
  } catch (...) {
    EndTransaction();
    throw;
  }
  FInTransaction = true;
}

void TStorage::EndTransaction() noexcept {
  FInTransaction = false;
  if (FWriting) {
    FWriting = false;
    FWriters->Leave();
    CheckpointIfDue();
  }
}

int TStorage::OnWalCommit(void* storage, sqlite3*, const char*, int pages) {
  static_cast<TStorage*>(storage)->FWalPages = pages;
  return SQLITE_OK;
}

void TStorage::CheckpointIfDue() noexcept {
  // As often as SQLite's own would (its default of 1000 pages).
  constexpr int kCheckpointPages = 1000;
  if (!FSqlite || FWalPages < kCheckpointPages) return;
  FWalPages = 0;
  // Passive: copies what no reader still needs, beside the writers; busy only
  // when another connection is copying already.
  const int rc = sqlite3_wal_checkpoint_v2(FSqlite, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY)
    qWarning().noquote() << "checkpoint of the SQLite log:" << QString::fromUtf8(sqlite3_errmsg(FSqlite));
}

void TStorage::BeginRead() {
  Control(IsPostgres() ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") : QStringLiteral("BEGIN"));
  FInTransaction = true;
}

void TStorage::Commit() {
  // A SQLite statement still positioned on a row keeps the transaction busy.
  for (auto& [sql, query] : FStatements) query.finish();
  FinishCursors();
  Control(QStringLiteral("COMMIT"));
  const uint64_t ticket = FGroupSync && FWriting ? FGroupSync->Committed() : 0;
  EndTransaction();
  // After the turn has passed on: the next writer works while this one syncs.
  if (ticket) FGroupSync->WaitDurable(ticket);
}

void TStorage::Rollback() noexcept {
  if (!FInTransaction) return;
  for (auto& [sql, query] : FStatements) query.finish();
  FinishCursors();
  {
    QSqlQuery query(FDatabase);
    query.exec(QStringLiteral("ROLLBACK"));
  }
  EndTransaction();
}

void TStorage::Savepoint() { Control(QStringLiteral("SAVEPOINT change")); }
void TStorage::RollbackToSavepoint() {
  for (auto& [sql, query] : FStatements) query.finish();
  FinishCursors();
  Control(QStringLiteral("ROLLBACK TO SAVEPOINT change"));
}
void TStorage::ReleaseSavepoint() { Control(QStringLiteral("RELEASE SAVEPOINT change")); }

int TStorage::NextId(TSequence sequence) {
  const bool own = !FInTransaction;
  if (own) BeginWrite();
  try {
    QVariant value;
    if (IsPostgres()) {
      value = Scalar(sequence == TSequence::Client ? QStringLiteral("SELECT nextval('client_id_seq')")
                                                   : QStringLiteral("SELECT nextval('document_id_seq')"));
    } else {
      const QVariant key = QString::fromLatin1(SequenceKey(sequence));
      Run(QStringLiteral("UPDATE sequences SET VALUE = VALUE + 1 WHERE NAME = ?"), {key});
      value = Scalar(QStringLiteral("SELECT VALUE FROM sequences WHERE NAME = ?"), {key});
    }
    if (!value.isValid())
      throw EStorageError(QStringLiteral("Ошибка базы данных при выборе нового кода: нет счетчика"));
    if (own) Commit();
    return value.toInt();
  } catch (...) {
    if (own) Rollback();
    throw;
  }
}

TStorage::TBulkRead::TBulkRead(TStorage& storage) : FStorage(storage) {
  if (FStorage.FSqlite) FStorage.ExecText(QStringLiteral("PRAGMA mmap_size=1073741824"));
}

TStorage::TBulkRead::~TBulkRead() {
  if (FStorage.FSqlite) sqlite3_exec(FStorage.FSqlite, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr);
}

void TStorage::Control(const QString& sql) {
  if (!FSqlite) return ExecText(sql);
  TCursor& statement = Select(sql);
  statement.Next();  // no row; a failure throws
}

void TStorage::ExecText(const QString& sql) {
  QSqlQuery query(FDatabase);
  if (!query.exec(sql)) Fail(sql, query.lastError());
}

void TStorage::Fail(const QString& sql, const QSqlError& error) const { FailQuery(IsPostgres(), FSqlite, sql, error); }

QString ClientNameTaken(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("Клиент с таким наименованием уже есть");
  return QStringLiteral("Клиент с наименованием \"%1\" уже есть").arg(name);
}

}  // namespace tavrel
