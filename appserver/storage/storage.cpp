#include "appserver/storage/storage.h"

#include "appserver/storage/sqlitelibrary.h"
#include "platform/data/datetime.h"

#include <QAtomicInt>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>
#include <sqlite3.h>

namespace tavrel {

namespace {

QAtomicInt gConnectionCounter;

[[noreturn]] void FailWith(const QString& driverText) {
  throw EStorageError(QStringLiteral("Ошибка базы данных: %1").arg(driverText.trimmed()));
}

// SQLite through the C API on the driver's own connection: values straight from
// the record, texts converted once from UTF-8.
class TSqliteCursor : public TCursor {
 public:
  TSqliteCursor(sqlite3* db, const QString& sql) : FDb(db) {
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &FStatement, nullptr) !=
        SQLITE_OK)
      FailWith(QString::fromUtf8(sqlite3_errmsg(db)));
  }
  ~TSqliteCursor() override { sqlite3_finalize(FStatement); }

  void Bind(std::initializer_list<QVariant> values) {
    Finish();
    sqlite3_clear_bindings(FStatement);
    int i = 0;
    for (const QVariant& v : values) {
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
      if (rc != SQLITE_OK) FailWith(QString::fromUtf8(sqlite3_errmsg(FDb)));
    }
  }

  bool Next() override {
    const int rc = sqlite3_step(FStatement);
    if (rc == SQLITE_ROW) return true;
    Finish();
    if (rc != SQLITE_DONE) FailWith(QString::fromUtf8(sqlite3_errmsg(FDb)));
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
  sqlite3_stmt* FStatement = nullptr;
};

// Any other driver: the prepared QSqlQuery, read by column index.
class TQueryCursor : public TCursor {
 public:
  explicit TQueryCursor(QSqlQuery& query) : FQuery(query) {}
  bool Next() override {
    if (FQuery.next()) return true;
    const QSqlError error = FQuery.lastError();
    FQuery.finish();
    if (error.isValid()) FailWith(error.text());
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
    QSqlDatabase db = QSqlDatabase::addDatabase(IsPostgres() ? "QPSQL" : "QSQLITE", FConnectionName);
    if (IsPostgres()) {
      db.setHostName(settings.Host);
      db.setPort(settings.Port);
      db.setUserName(settings.User);
      db.setPassword(settings.Password);
      db.setDatabaseName(settings.Database);
    } else {
      CreatePrivateFile(settings.Path);
      db.setDatabaseName(settings.Path);
      db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    }
    if (!db.open()) error = db.lastError().text();
    // The program has made sure at start (CheckSqliteLibrary) that the driver
    // runs on the library it links: the handle may be used through the C API.
    FSqlite = DriverHandle(db);
  }
  if (!error.isEmpty()) {
    QSqlDatabase::removeDatabase(FConnectionName);
    throw EStorageError(QStringLiteral("Не удается открыть базу данных %1: %2").arg(settings.Describe(), error));
  }
  if (!IsPostgres()) {
    ExecText(QStringLiteral("PRAGMA journal_mode=WAL"));
    ExecText(QStringLiteral("PRAGMA foreign_keys=ON"));
    ExecText(settings.SqliteSync == TDatabaseSettings::TSqliteSync::Full ? QStringLiteral("PRAGMA synchronous=FULL")
                                                                         : QStringLiteral("PRAGMA synchronous=NORMAL"));
    // Large lists read the file through the page cache of the system, not pread.
    ExecText(QStringLiteral("PRAGMA mmap_size=1073741824"));
    ExecText(QStringLiteral("PRAGMA cache_size=-65536"));
  } else {
    ExecText(QStringLiteral("SET client_min_messages TO WARNING"));
  }
}

TStorage::~TStorage() {
  if (FInTransaction) Rollback();
  FCursors.clear();
  FStatements.clear();
  QSqlDatabase::database(FConnectionName, false).close();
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
  ExecText(
      QStringLiteral("DELETE FROM lines WHERE NOT EXISTS"
                     " (SELECT 1 FROM documents d WHERE d.DOC_ID = lines.DOC_ID)"));
  ExecText(
      QStringLiteral("DELETE FROM doc_totals WHERE NOT EXISTS"
                     " (SELECT 1 FROM documents d WHERE d.DOC_ID = doc_totals.DOC_ID)"));
  tx.Commit();
}

QSqlQuery& TStorage::Prepare(const QString& sql) {
  auto it = FStatements.find(sql);
  if (it == FStatements.end()) {
    QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
    query.setForwardOnly(true);
    if (!query.prepare(sql)) Fail(QStringLiteral("prepare"), query.lastError().text());
    it = FStatements.emplace(sql, std::move(query)).first;
  } else {
    it->second.finish();
  }
  return it->second;
}

void TStorage::Exec(QSqlQuery& query) {
  if (!query.exec()) Fail(QStringLiteral("exec"), query.lastError().text());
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
  auto it = FCursors.find(sql);
  if (FSqlite) {
    if (it == FCursors.end()) it = FCursors.emplace(sql, std::make_unique<TSqliteCursor>(FSqlite, sql)).first;
    static_cast<TSqliteCursor&>(*it->second).Bind(values);
    return *it->second;
  }
  QSqlQuery& query = Run(sql, values);
  if (it == FCursors.end()) it = FCursors.emplace(sql, std::make_unique<TQueryCursor>(query)).first;
  return *it->second;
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
  ExecText(IsPostgres() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
  FInTransaction = true;
}

void TStorage::BeginRead() {
  ExecText(IsPostgres() ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") : QStringLiteral("BEGIN"));
  FInTransaction = true;
}

void TStorage::Commit() {
  // A SQLite statement still positioned on a row keeps the transaction busy.
  for (auto& [sql, query] : FStatements) query.finish();
  FinishCursors();
  ExecText(QStringLiteral("COMMIT"));
  FInTransaction = false;
}

void TStorage::Rollback() noexcept {
  if (!FInTransaction) return;
  FInTransaction = false;
  for (auto& [sql, query] : FStatements) query.finish();
  FinishCursors();
  QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
  query.exec(QStringLiteral("ROLLBACK"));
}

void TStorage::Savepoint() { ExecText(QStringLiteral("SAVEPOINT change")); }
void TStorage::RollbackToSavepoint() {
  for (auto& [sql, query] : FStatements) query.finish();
  FinishCursors();
  ExecText(QStringLiteral("ROLLBACK TO SAVEPOINT change"));
}
void TStorage::ReleaseSavepoint() { ExecText(QStringLiteral("RELEASE SAVEPOINT change")); }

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
    if (!value.isValid()) Fail(QStringLiteral("sequence"), QStringLiteral("no value"));
    if (own) Commit();
    return value.toInt();
  } catch (...) {
    if (own) Rollback();
    throw;
  }
}

void TStorage::ExecText(const QString& sql) {
  QSqlQuery query(QSqlDatabase::database(FConnectionName, false));
  if (!query.exec(sql)) Fail(QStringLiteral("exec"), query.lastError().text());
}

void TStorage::Fail(const QString& what, const QString& driverText) {
  (void)what;
  FailWith(driverText);
}

}  // namespace tavrel
