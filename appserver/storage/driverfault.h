#pragma once
// A driver's report of a failed statement, as a database's backend reads it
// (sqlite/sqliteerrors.h, postgres/postgreserrors.h), and the one way it is
// told: the driver's own words to the log, the user a Russian text.
// Internal to appserver/storage.

#include <QString>

namespace tavrel {

struct TDriverFault {
  QString Code;                  // SQLite's extended result code or PostgreSQL's SQLSTATE, for the log
  QString Text;                  // the driver's own text, for the log only
  QString Cause;                 // in Russian, after "Ошибка базы данных при ...: "
  bool ClientNameTaken = false;  // the unique constraint on the clients' names
  bool ClientIdTaken = false;    // the clients' key
  bool ConnectionLost = false;   // the connection is gone (EDatabaseLost)
};

// What the statement was doing, for "Ошибка базы данных при ...".
QString Doing(const QString& sql);

// Logs the fault, then raises it: EClientNameTaken, EClientIdTaken, EDatabaseLost or EStorageError.
[[noreturn]] void RaiseFault(const QString& sql, const TDriverFault& fault);

}  // namespace tavrel
