// A server whose PostgreSQL connections are cut under its connected clients:
// the next request gets a new database connection.
#include "appserver/storage/storage.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/support/tavrel_process.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Ends every other session of the database, as a restart of the cluster does.
int TerminateOtherSessions(const QString& url) {
  const tavrel::TDatabaseSettings s = tavrel::TDatabaseSettings::Parse(url);
  int ended = 0;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("terminator"));
    db.setHostName(s.Host);
    db.setPort(s.Port);
    db.setUserName(s.User);
    db.setPassword(s.Password);
    db.setDatabaseName(s.Database);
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
