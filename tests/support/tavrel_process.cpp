#include "tests/support/tavrel_process.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUuid>

namespace {

quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A fresh, empty database in the test cluster; returns its URL.
QString CreatePostgresDatabase() {
  const QUrl base(qEnvironmentVariable("DOCREG_PG_URL"));
  const QString name = "t_" + QUuid::createUuid().toString(QUuid::Id128).left(16);
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
    db.setHostName(base.host());
    db.setPort(base.port(5432));
    db.setUserName(base.userName());
    db.setPassword(base.password());
    db.setDatabaseName(base.path().mid(1));
    if (!db.open()) qFatal("test cluster: %s", qPrintable(db.lastError().text()));
    QSqlQuery q(db);
    // The name is ours, made of hex digits only.
    if (!q.exec("CREATE DATABASE " + name)) qFatal("test cluster: %s", qPrintable(q.lastError().text()));
    db.close();
  }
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
  return storage == TestStorage::Sqlite ? dir + "/tavrel.sqlite" : CreatePostgresDatabase();
}

QString TavrelPath() { return QStringLiteral(TAVREL_PATH); }

const char* TestStorageName(TestStorage storage) { return storage == TestStorage::Sqlite ? "Sqlite" : "Postgres"; }

TavrelProcess::TavrelProcess(TestStorage storage, QStringList extraArgs)
    : FStorage(storage), FExtraArgs(std::move(extraArgs)) {}

TavrelProcess::~TavrelProcess() { Stop(); }

bool TavrelProcess::Start() {
  if (FDatabase.isEmpty()) FDatabase = FreshDatabase(FStorage, FDir.path());
  for (int attempt = 0; attempt < 5; ++attempt) {
    FPort = FreePort();
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::SeparateChannels);
    FProcess->setStandardOutputFile(QProcess::nullDevice());
    QStringList args{"--listen", "127.0.0.1", "--port", QString::number(FPort), "--database", FDatabase};
    args += FExtraArgs;
    FProcess->start(TAVREL_PATH, args);
    if (!FProcess->waitForStarted(10000)) return false;
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && FProcess->state() == QProcess::Running) {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, FPort);
      if (probe.waitForConnected(200)) {
        probe.abort();
        return true;
      }
      QThread::msleep(20);
    }
    Log();
    Stop();
  }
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
  if (FProcess->exitStatus() == QProcess::NormalExit) FExitCode = FProcess->exitCode();
  FLog += FProcess->readAllStandardError();
  FProcess.reset();
}

void TavrelProcess::Kill() {
  if (!FProcess) return;
  FProcess->kill();
  FProcess->waitForFinished(5000);
  FLog += FProcess->readAllStandardError();
  FProcess.reset();
}

QString TavrelProcess::Log() const {
  if (FProcess) FLog += FProcess->readAllStandardError();
  return QString::fromLocal8Bit(FLog);
}
