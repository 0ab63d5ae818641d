/*
 * Turns a SQLite result code and message into a TDriverFault and raises it. Both raising functions
 * build the fault through Fault, which adds the cause from SqliteCause; they differ in the source
 * of the code, the connection itself or the QSqlError of a failed query.
 */
#include "appserver/storage/sqlite/sqliteerrors.h"

#include <QSqlError>
#include <sqlite3.h>

namespace tavrel {

namespace {

TDriverFault Fault(int code, QString text) {
  TDriverFault f;
  f.Code = QString::number(code);
  f.Cause = SqliteCause(code);
  // The code tells only the kind of constraint; which column it was stands in SQLite's message
  // alone, as table.column. The text is moved away only after both searches.
  f.ClientNameTaken = code == SQLITE_CONSTRAINT_UNIQUE && text.contains(QLatin1String("clients.NAME"));
  f.ClientIdTaken = code == SQLITE_CONSTRAINT_PRIMARYKEY && text.contains(QLatin1String("clients.CLIENT_ID"));
  f.Text = std::move(text);
  return f;
}

}  // namespace

// Extended codes with a cause of their own are matched whole; the rest fall back to the primary
// code in the low byte. SQLITE_BUSY_SNAPSHOT, 517, gives 517 & 0xFF = 5, which is SQLITE_BUSY.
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

TDriverFault SqliteFault(sqlite3* db) {
  return Fault(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

void FailSqlite(sqlite3* db, const QString& sql) { RaiseFault(sql, SqliteFault(db)); }

void FailSqliteQuery(sqlite3* db, const QString& sql, const QSqlError& error) {
  // The connection's code replaces this one only when the primary codes agree, else it belongs to
  // another result: 19 from the driver and 2067 on the connection agree (2067 & 0xFF = 19), so
  // 2067 is told as a uniqueness failure.
  int code = error.nativeErrorCode().toInt();
  // The driver may report the primary code only; the connection keeps the extended one.
  if (db && (sqlite3_extended_errcode(db) & 0xFF) == (code & 0xFF)) code = sqlite3_extended_errcode(db);
  RaiseFault(sql, Fault(code, error.text()));
}

}  // namespace tavrel
