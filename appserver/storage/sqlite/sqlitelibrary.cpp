/*
 * Finds out whether the connection behind Qt's QSQLITE driver may be handed to the SQLite this
 * program links. CheckSqliteLibrary opens a passing in-memory database while a probe function is
 * registered, asks it for its version and for the probe, then tries the raw handle, and throws the
 * first mismatch found. UseSqliteWithoutConnectionLocks has to run before that, because
 * registering the probe starts the library and its threading mode is fixed from then on.
 * DriverHandle gives out the raw pointer.
 */
#include "appserver/storage/sqlite/sqlitelibrary.h"

#include "appserver/storage/storage.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <sqlite3.h>

namespace tavrel {

namespace {

constexpr char kProbeFunction[] = "tavrel_library_probe";

void ProbeValue(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 1); }

// SQLite calls this for each connection as it opens; a result other than SQLITE_OK would make that
// opening fail.
int RegisterProbe(sqlite3* db, const char**, const sqlite3_api_routines*) {
  return sqlite3_create_function_v2(db, kProbeFunction, 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ProbeValue,
                                    nullptr, nullptr, nullptr);
}

// sqlite3_auto_extension takes every entry point as void(void).
void (*ProbeEntryPoint())() { return reinterpret_cast<void (*)()>(&RegisterProbe); }

// Registered with the program's library for the connections opened meanwhile.
class TProbeRegistration {
 public:
  // The list of automatic extensions belongs to the whole library, so the registration is
  // withdrawn by the destructor, which finds it by the same function pointer.
  TProbeRegistration() { sqlite3_auto_extension(ProbeEntryPoint()); }
  ~TProbeRegistration() { sqlite3_cancel_auto_extension(ProbeEntryPoint()); }
  TProbeRegistration(const TProbeRegistration&) = delete;
  TProbeRegistration& operator=(const TProbeRegistration&) = delete;
};

// sqlite_source_id() of the connection, asked through the program's library.
QString SourceIdThrough(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  QString id;
  if (sqlite3_prepare_v2(db, "SELECT sqlite_source_id()", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    id = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  // Also right after a failed prepare: the statement is null then, and finalizing null does
  // nothing.
  sqlite3_finalize(statement);
  return id;
}

TSqliteDriverView Inspect(QSqlDatabase& db) {
  TSqliteDriverView view;
  QSqlQuery query(db);
  if (query.exec(QStringLiteral("SELECT sqlite_version(), sqlite_source_id()")) && query.next())
    view.Library = {query.value(0).toString(), query.value(1).toString()};
  query.finish();
  // A second copy of SQLite has its own list of extensions, so there the probe is an unknown
  // function and the query fails, even when version and source are the same.
  view.SharesLibrary = query.exec(QStringLiteral("SELECT %1()").arg(QLatin1String(kProbeFunction))) && query.next() &&
                       query.value(0).toInt() == 1;
  query.finish();
  if (!view.SharesLibrary) return view;
  if (sqlite3* handle = DriverHandle(db)) view.HandleUsable = SourceIdThrough(handle) == view.Library.SourceId;
  return view;
}

}  // namespace

TSqliteLibrary ProgramSqlite() {
  return {QString::fromLatin1(sqlite3_libversion()), QString::fromLatin1(sqlite3_sourceid())};
}

TSqliteDriverView InspectSqliteDriver() {
  const QString name = QStringLiteral("tavrel-sqlite-library");
  // Stands before db.open(), since automatic extensions reach only connections opened after their
  // registration.
  const TProbeRegistration probe;
  TSqliteDriverView view;
  QString error;
  {
    // The block ends the life of "db" before removeDatabase, which must not find the connection in
    // use. The error is thrown only after that, so the name is freed on failure too.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (db.open())
      view = Inspect(db);
    else
      error = db.lastError().text();
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  if (!error.isEmpty())
    throw EStorageError(QStringLiteral("Драйвер Qt QSQLITE не открывает базу данных: %1").arg(error));
  return view;
}

QString SqliteLibraryMismatch(const TSqliteLibrary& program, const TSqliteDriverView& driver) {
  // Asked first, as a driver on another version fails the probe as well and would get the less
  // exact message. A driver whose version query failed has empty strings here and ends in this
  // branch.
  if (driver.Library.Version != program.Version || driver.Library.SourceId != program.SourceId)
    return QStringLiteral(
               "Драйвер Qt QSQLITE работает на другой библиотеке SQLite (%1, %2), чем сервер (%3, %4): "
               "запуск невозможен")
        .arg(driver.Library.Version, driver.Library.SourceId, program.Version, program.SourceId);
  if (!driver.SharesLibrary)
    return QStringLiteral(
               "Драйвер Qt QSQLITE работает на своей копии библиотеки SQLite %1, а не на библиотеке сервера: "
               "запуск невозможен")
        .arg(program.Version);
  if (!driver.HandleUsable)
    return QStringLiteral(
        "Соединение драйвера Qt QSQLITE недоступно через библиотеку SQLite сервера: запуск невозможен");
  return {};
}

void CheckSqliteLibrary() {
  const QString mismatch = SqliteLibraryMismatch(ProgramSqlite(), InspectSqliteDriver());
  if (!mismatch.isEmpty()) throw EStorageError(mismatch);
}

bool UseSqliteWithoutConnectionLocks() { return sqlite3_config(SQLITE_CONFIG_MULTITHREAD) == SQLITE_OK; }

sqlite3* DriverHandle(const QSqlDatabase& db) {
  const QVariant handle = db.isOpen() ? db.driver()->handle() : QVariant();
  // The handle's type depends on the driver, so its name is checked before the cast; a closed
  // database gives an invalid QVariant and so null.
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
  // constData points at the stored pointer, not at the connection, hence the dereference.
  return *static_cast<sqlite3* const*>(handle.constData());
}

}  // namespace tavrel
