/*
 * Runs the server as a child process, with a new QProcess for each start. The first Start settles
 * the database and later ones reuse it, so data survives Stop or Kill followed by Start. Both of
 * these move the remaining stderr into FLog before dropping the process, so the log spans all
 * starts of one object.
 */
#include "tests/support/tavrel_process.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <algorithm>

namespace {

// The port from the line tavrel writes to its standard output once it listens,
// "tavrel: слушает 127.0.0.1:PORT"; 0 when it exits or stays silent.
quint16 ListeningPort(QProcess& process) {
  // canReadLine and waitForReadyRead look at the current read channel only.
  process.setReadChannel(QProcess::StandardOutput);
  QDeadlineTimer deadline(15000);
  while (!process.canReadLine()) {
    if (process.state() != QProcess::Running || deadline.hasExpired()) return 0;
    process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
  }
  const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
  if (!line.startsWith(QStringLiteral("tavrel: слушает "))) return 0;
  return line.mid(line.lastIndexOf(QLatin1Char(':')) + 1).toUShort();
}

}  // namespace

QSqlDatabase AddPostgresConnection(const QString& url, const QString& name) {
  const QUrl u(url);
  QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
  db.setHostName(u.host());
  db.setPort(u.port(5432));
  db.setUserName(u.userName());
  db.setPassword(u.password());
  // Drops the leading slash of the path: "/t_ab" names the database "t_ab".
  db.setDatabaseName(u.path().mid(1));
  return db;
}

namespace {

// A fresh, empty database in the test cluster; returns its URL.
QString CreatePostgresDatabase() {
  const QUrl base(qEnvironmentVariable("DOCREG_PG_URL"));
  // Sixteen of the UUID's hex digits keep names distinct between calls; the connection borrows the
  // same name.
  const QString name = "t_" + QUuid::createUuid().toString(QUuid::Id128).left(16);
  {
    QSqlDatabase db = AddPostgresConnection(base.toString(), name);
    if (!db.open()) qFatal("test cluster: %s", qPrintable(db.lastError().text()));
    QSqlQuery q(db);
    // The name is ours, made of hex digits only.
    if (!q.exec("CREATE DATABASE " + name)) qFatal("test cluster: %s", qPrintable(q.lastError().text()));
    db.close();
  }
  // The block above has already destroyed the connection and query objects, as Qt requires before
  // a connection is removed.
  QSqlDatabase::removeDatabase(name);
  QUrl url = base;
  url.setPath("/" + name);
  return url.toString();
}

}  // namespace

std::vector<TestStorage> TestStorages() {
  std::vector<TestStorage> result{TestStorage::Sqlite};
  if (!qEnvironmentVariableIsEmpty("DOCREG_PG_URL")) result.push_back(TestStorage::Postgres);
  return result;
}

QString FreshDatabase(TestStorage storage, const QString& dir) {
  // SQLite gets only a path here, the same one for the same "dir"; PostgreSQL gets a new database
  // on each call.
  return storage == TestStorage::Sqlite ? dir + "/tavrel.sqlite" : CreatePostgresDatabase();
}

QString TavrelPath() {
  // Another build's server may be measured by the same tests.
  const QString other = qEnvironmentVariable("DOCREG_TAVREL");
  return other.isEmpty() ? QStringLiteral(TAVREL_PATH) : other;
}

const char* TestStorageName(TestStorage storage) { return storage == TestStorage::Sqlite ? "Sqlite" : "Postgres"; }

TavrelProcess::TavrelProcess(TestStorage storage, QStringList extraArgs)
    : FStorage(storage), FExtraArgs(std::move(extraArgs)) {}

TavrelProcess::~TavrelProcess() { Stop(); }

bool TavrelProcess::Start() {
  if (FDatabase.isEmpty()) FDatabase = FreshDatabase(FStorage, FDir.path());
  FProcess = std::make_unique<QProcess>();
  FProcess->setProcessChannelMode(QProcess::SeparateChannels);
  QStringList args{"--listen", "127.0.0.1", "--port", "0", "--database", FDatabase};
  args += FExtraArgs;
  FProcess->start(TavrelPath(), args);
  FPort = FProcess->waitForStarted(10000) ? ListeningPort(*FProcess) : 0;
  if (FPort != 0) return true;
  // Collects stderr, so that Log() can explain the failure, and leaves no child running.
  Stop();
  return false;
}

void TavrelProcess::Stop() {
  if (!FProcess) return;
  FExitCode = -1;
  if (FProcess->state() != QProcess::NotRunning) {
    FProcess->terminate();
    if (!FProcess->waitForFinished(10000)) FProcess->kill();
    FProcess->waitForFinished(5000);
  }
  // A killed or crashed process reports CrashExit, so the -1 set above stands.
  if (FProcess->exitStatus() == QProcess::NormalExit) FExitCode = FProcess->exitCode();
  FLog += FProcess->readAllStandardError();
  FProcess.reset();
}

void TavrelProcess::Kill() {
  // FExitCode is left alone and still tells of the last Stop.
  if (!FProcess) return;
  FProcess->kill();
  FProcess->waitForFinished(5000);
  FLog += FProcess->readAllStandardError();
  FProcess.reset();
}

QString TavrelProcess::Log() const {
  // Reading consumes the pipe, so the bytes are kept in FLog. Decoding the whole of it each time
  // keeps a character split between two reads intact.
  if (FProcess) FLog += FProcess->readAllStandardError();
  return QString::fromLocal8Bit(FLog);
}

bool TavrelProcess::WaitForLog(const std::function<bool(const QString&)>& reached, int ms) {
  QDeadlineTimer deadline(ms);
  for (;;) {
    // Tested before the process state, so a line written just before exit still counts. The log
    // includes earlier starts, whose lines can satisfy "reached" at once.
    if (reached(Log())) return true;
    if (!FProcess || FProcess->state() != QProcess::Running || deadline.hasExpired()) return false;
    // ListeningPort left the channel on standard output, where new stderr text would not end the
    // wait.
    FProcess->setReadChannel(QProcess::StandardError);
    FProcess->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
  }
}

qint64 TavrelProcess::Pid() const { return FProcess ? FProcess->processId() : 0; }
