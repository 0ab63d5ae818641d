#pragma once
// PostgreSQL's failures told in Russian: their SQLSTATE mapped to the causes
// the user reads (driverfault.h); the server's own text goes to the log. A
// lost connection is EDatabaseLost, for the pool to replace it.

#include "appserver/storage/driverfault.h"

#include <QString>

class QSqlError;

namespace tavrel {

// The cause told for a SQLSTATE; "connectionLost" when the driver found the
// connection gone.
QString PostgresCause(const QString& sqlState, bool connectionLost);
// A failed QSqlQuery of "sql", raised as RaiseFault does.
[[noreturn]] void FailPostgres(const QString& sql, const QSqlError& error);

}  // namespace tavrel
