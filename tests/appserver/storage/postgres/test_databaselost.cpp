// A server whose PostgreSQL connections are cut under its connected clients:
// the next request gets a new database connection.
#include "appserver/storage/storage.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/support/tavrel_process.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Ends every other session of the database, as a restart of the cluster does.
int TerminateOtherSessions(const QString& url) {
  int ended = 0;
  {
    QSqlDatabase db = AddPostgresConnection(url, QStringLiteral("terminator"));
    if (db.open()) {
      QSqlQuery q(db);
      q.exec(
          QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                         " WHERE datname = current_database() AND pid <> pg_backend_pid()"));
      while (q.next()) ended += q.value(0).toBool() ? 1 : 0;
      // Termination is asked for, not awaited: wait until the sessions are gone.
      for (int waited = 0; waited < 5000; waited += 20) {
        q.exec(
            QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity"
                           " WHERE datname = current_database() AND pid <> pg_backend_pid()"));
        if (q.next() && q.value(0).toInt() == 0) break;
        QThread::msleep(20);
      }
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("terminator"));
  return ended;
}

TEST(DatabaseLost, ConnectedClientsGoOnOnceTheirDatabaseConnectionsWereCut) {
  if (qEnvironmentVariableIsEmpty("DOCREG_PG_URL")) GTEST_SKIP() << "needs the PostgreSQL cluster of ./test";
  TavrelProcess server(TestStorage::Postgres);
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  TSocketConnection common;
  common.SetPort(server.Port());
  common.SetServerName(RemoteModules::kRdmCommon.ProgId);
  common.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
  const int id = common.AppServer().Call(RemoteModules::kDispNewClientID).AsInteger();
  ASSERT_GT(TerminateOtherSessions(server.DatabaseArg()), 0);
  // The first request may meet the cut connection, and says so in Russian...
  try {
    common.AppServer().Call(RemoteModules::kDispNewClientID);
  } catch (const EServerError& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("нет связи с базой данных"))) << e.Message().toStdString();
  }
  // ...the next has a new one: the same client connection works again.
  EXPECT_GT(common.AppServer().Call(RemoteModules::kDispNewClientID).AsInteger(), id);
  EXPECT_TRUE(common.GetRecords(QStringLiteral("dspClient"), {}).Rows.empty());
  server.Stop();
  EXPECT_TRUE(server.Log().contains("database connection lost")) << server.Log().toStdString();
}

}  // namespace

namespace {

QString PgTemp(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(PG_TEMP_SCRIPT), args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QString();
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed() + QStringLiteral("ok");
}

// A cluster of its own, restarted under clients bound to the server: each goes
// on with its binding once the cluster is back.
TEST(DatabaseLost, ConnectedClientsGoOnAfterTheClusterRestarts) {
  if (qEnvironmentVariableIsEmpty("DOCREG_PG_URL")) GTEST_SKIP() << "needs PostgreSQL, as ./test gives";
  QTemporaryDir dir;
  // As root the cluster runs as the postgres user, who must reach its folder.
  QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther | QFileDevice::ExeGroup);
  const QString cluster = dir.filePath("cluster");
  QString url = PgTemp({QStringLiteral("start"), cluster});
  ASSERT_FALSE(url.isEmpty());
  url.chop(2);
  struct TStop {
    QString Cluster;
    ~TStop() { PgTemp({QStringLiteral("stop"), Cluster}); }
  } stop{cluster};
  TavrelProcess server(TestStorage::Postgres);
  server.UseDatabase(url);
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  std::vector<std::unique_ptr<TSocketConnection>> clients;
  for (int i = 0; i < 3; ++i) {
    auto c = std::make_unique<TSocketConnection>();
    c->SetPort(server.Port());
    c->SetServerName(RemoteModules::kRdmCommon.ProgId);
    c->SetServerGUID(RemoteModules::kRdmCommon.ClassId);
    ASSERT_GT(c->AppServer().Call(RemoteModules::kDispNewClientID).AsInteger(), 0);
    clients.push_back(std::move(c));
  }
  ASSERT_FALSE(PgTemp({QStringLiteral("restart"), cluster}).isEmpty());
  int failed = 0;
  for (auto& c : clients) {
    // A request may still meet a connection the restart broke, and says so...
    try {
      c->AppServer().Call(RemoteModules::kDispNewClientID);
    } catch (const EServerError& e) {
      ++failed;
      EXPECT_TRUE(e.Message().contains(QStringLiteral("нет связи с базой данных"))) << e.Message().toStdString();
    }
  }
  EXPECT_EQ(1, failed);  // the broken idle connections are closed with the first
  // ...and the next one of each client is served, on the same client connection.
  for (auto& c : clients) {
    EXPECT_TRUE(c->Connected());
    EXPECT_GT(c->AppServer().Call(RemoteModules::kDispNewClientID).AsInteger(), 0);
  }
}

}  // namespace
