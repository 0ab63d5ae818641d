#pragma once
// Long lists are read through the SQLite C API on the connection of Qt's QSQLITE
// driver. That is sound only when the driver runs on the very library this
// program links: another version, or a second copy of the same one, would be
// handed a connection it did not make.

#include <QString>

class QSqlDatabase;
struct sqlite3;

namespace tavrel {

struct TSqliteLibrary {
  QString Version;   // sqlite_version(), e.g. "3.40.1"
  QString SourceId;  // sqlite_source_id(): the date and hash of its source
};

// What the program sees of the SQLite behind Qt's driver.
struct TSqliteDriverView {
  TSqliteLibrary Library;  // as the driver's connection reports it
  // An extension registered through the program's library reached a
  // connection the driver opened: they share one library's global state.
  bool SharesLibrary = false;
  // A statement prepared through the program's library on the driver's handle ran.
  bool HandleUsable = false;
};

// The library this program links.
TSqliteLibrary ProgramSqlite();
// Opens an in-memory database through Qt's driver and looks at its library;
// the driver's handle is only touched once the libraries are known to be one.
// EStorageError when the driver cannot open a database at all.
TSqliteDriverView InspectSqliteDriver();
// Why the driver's connection cannot be read through the program's library, for
// the user; empty when it can.
QString SqliteLibraryMismatch(const TSqliteLibrary& program, const TSqliteDriverView& driver);
// EStorageError with the reason unless the driver runs on the program's library.
void CheckSqliteLibrary();

// Before any database is opened: the library without its lock around every
// call. Each connection of the server is used by one thread at a time (a
// session's own storage), which is all that this mode asks. False when the
// library was started already and keeps its locks.
bool UseSqliteWithoutConnectionLocks();

// The driver's own connection of an open QSQLITE database; null for another driver.
sqlite3* DriverHandle(const QSqlDatabase& db);

}  // namespace tavrel
