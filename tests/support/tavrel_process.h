#pragma once
// The real application server for tests: `tavrel` started on a loopback port of
// the system's choosing (--port 0, the port read from the line it writes once
// it listens) with a database of its own, stopped when the object goes.
//
// Storage: Sqlite gives a fresh file in a temporary folder; Postgres a fresh
// database created in the cluster that DOCREG_PG_URL names (./test starts one).

#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

enum class TestStorage { Sqlite, Postgres };

// The storages to run a data-driven test against: always SQLite, PostgreSQL when
// DOCREG_PG_URL is set.
std::vector<TestStorage> TestStorages();
QString TavrelPath();  // the executable under test: the build's own, or $DOCREG_TAVREL
const char* TestStorageName(TestStorage storage);
// A fresh, empty database for tests that open the storage in process: a file in
// "dir" for SQLite, a new database in the test cluster for PostgreSQL. Returns
// the value tavrel takes as --database.
QString FreshDatabase(TestStorage storage, const QString& dir);

// A QtSql connection named "name" to the database a postgresql:// URL names,
// not yet opened; the caller removes it (QSqlDatabase::removeDatabase).
QSqlDatabase AddPostgresConnection(const QString& url, const QString& name);

class TavrelProcess {
 public:
  explicit TavrelProcess(TestStorage storage = TestStorage::Sqlite, QStringList extraArgs = {});
  ~TavrelProcess();

  // Runs on an existing database (a --database value) instead of a fresh one; before Start.
  void UseDatabase(const QString& databaseArg) { FDatabase = databaseArg; }
  // Starts the server and waits until it listens; false with Log() on failure.
  // Each start has a port of its own: Port() changes.
  bool Start();
  void Stop();                                // terminates and waits
  int ExitCode() const { return FExitCode; }  // of the last Stop; -1 when it had to be killed
  void Kill();                                // ends it at once, as a crash would
  quint16 Port() const { return FPort; }
  qint64 Pid() const;  // of the running process; 0 when none
  const QString& DatabaseArg() const { return FDatabase; }
  QString Log() const;  // everything it wrote to stderr so far
  // Waits until "reached" holds for the log, read as it grows: proof that the
  // server got past a point. False when it exits or "ms" pass first.
  bool WaitForLog(const std::function<bool(const QString&)>& reached, int ms = 10000);

 private:
  TestStorage FStorage;
  QStringList FExtraArgs;
  QTemporaryDir FDir;
  QString FDatabase;
  quint16 FPort = 0;
  std::unique_ptr<QProcess> FProcess;
  mutable QByteArray FLog;
  int FExitCode = -1;
};
