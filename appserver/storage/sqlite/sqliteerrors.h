#pragma once
// SQLite's failures told in Russian: its extended result codes mapped to the
// causes the user reads (driverfault.h); its own text goes to the log.

#include "appserver/storage/driverfault.h"

#include <QString>

class QSqlError;
struct sqlite3;

namespace tavrel {

// The cause told for an extended result code.
QString SqliteCause(int code);
// The connection's last failure.
TDriverFault SqliteFault(sqlite3* db);
// The failure of "sql" on the connection, raised as RaiseFault does.
[[noreturn]] void FailSqlite(sqlite3* db, const QString& sql);
// A failed QSqlQuery of "sql" on the driver's connection "db" (null when the
// driver's handle is not at hand).
[[noreturn]] void FailSqliteQuery(sqlite3* db, const QString& sql, const QSqlError& error);

}  // namespace tavrel
