// The server's database connections are a bounded pool that client
// connections borrow from per request: any number of clients over a few
// database connections.
#include "appserver/net/serversettings.h"
#include "appserver/storage/storagepool.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/support/tavrel_process.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

namespace {

using tavrel::TDatabaseSettings;
using tavrel::TStorage;
using tavrel::TStoragePool;

TEST(StoragePool, LendsUpToItsCapacityWaitsForAGivenBackOneAndClosesBrokenOnes) {
  QTemporaryDir dir;
  const TDatabaseSettings settings = TDatabaseSettings::Parse(dir.filePath("pool.sqlite"));
  TStoragePool pool(settings, 2, 300);
  {
    TStoragePool::TLease a = pool.Borrow();
    TStoragePool::TLease b = pool.Borrow();
    EXPECT_EQ(2, pool.OpenCount());
    try {
      pool.Borrow();
      ADD_FAILURE() << "a third connection was lent";
    } catch (const tavrel::EStorageError& e) {
      EXPECT_EQ(QStringLiteral("Все соединения с базой данных заняты (2): сервер перегружен, повторите действие позже"),
                e.Message());
    }
    // A borrower waiting while all are lent gets the first one given back.
    TStorage* given = &*a;
    std::future<TStorage*> waiting = std::async(std::launch::async, [&] {
      TStoragePool::TLease c = pool.Borrow();
      c->Scalar(QStringLiteral("SELECT 1"));  // usable from the borrowing thread
      return &*c;
    });
    QThread::msleep(50);
    a = TStoragePool::TLease();
    EXPECT_EQ(given, waiting.get());
    EXPECT_EQ(2, pool.OpenCount());
    // A transaction left open is rolled back when the connection is given back.
    b->BeginWrite();
  }
  {
    TStoragePool::TLease d = pool.Borrow();
    EXPECT_FALSE(d->InTransaction());
    // A broken connection is closed, and the idle ones with it.
    d.Discard();
  }
  EXPECT_EQ(0, pool.OpenCount());
  EXPECT_EQ(1, pool.Borrow()->Scalar(QStringLiteral("SELECT 1")).toInt());
}

// The pool's size: a few connections for a shared PostgreSQL, more for SQLite,
// where they cost only memory; or what --db-connections says.
TEST(StoragePool, ItsSizeDependsOnTheStorageUnlessGiven) {
  struct Case {
    QStringList Args;
    int Size;  // 0: refused
  } cases[] = {
      {{"--database", "/tmp/x.sqlite"}, 16},
      {{"--database", "postgresql://u@127.0.0.1:5432/db"}, 8},
      {{"--database", "postgresql://u@127.0.0.1:5432/db", "--db-connections", "3"}, 3},
      {{"--database", "/tmp/x.sqlite", "--db-connections", "0"}, 0},
  };
  for (const Case& c : cases) {
    tavrel::TServerSettings settings;
    QString text;
    const auto parsed = tavrel::TServerSettings::Parse(c.Args, &settings, &text);
    if (c.Size == 0) {
      EXPECT_EQ(tavrel::TServerSettings::TParse::Error, parsed);
      EXPECT_EQ(QStringLiteral("Неверное число --db-connections: 0"), text);
    } else {
      ASSERT_EQ(tavrel::TServerSettings::TParse::Ok, parsed) << text.toStdString();
      EXPECT_EQ(c.Size, settings.DbConnections) << c.Args.join(' ').toStdString();
    }
  }
}

int ServerDatabaseConnections(const QString& url) {
  int count = -1;
  {
    QSqlDatabase db = AddPostgresConnection(url, QStringLiteral("counter"));
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity"
                                " WHERE datname = current_database() AND pid <> pg_backend_pid()")) &&
          q.next())
        count = q.value(0).toInt();
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("counter"));
  return count;
}

// A thousand clients, each bound and calling, held open at once, over a pool of
// four: each is served, and the database never sees more than the pool.
TEST(StoragePool, AThousandClientConnectionsShareFourDatabaseConnections) {
  if (qEnvironmentVariableIsEmpty("DOCREG_PG_URL")) GTEST_SKIP() << "needs the PostgreSQL cluster of ./test";
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < 1200) GTEST_SKIP() << "needs 1200 open files, the limit is " << files.rlim_cur;
  constexpr int kClients = 1000, kThreads = 10, kPool = 4;
  TavrelProcess server(TestStorage::Postgres,
                       {"--db-connections", QString::number(kPool), "--max-connections", "1100"});
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();

  std::atomic<int> served{0}, peak{0}, finished{0};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), ServerDatabaseConnections(server.DatabaseArg())));
      QThread::msleep(20);
    }
  });
  std::vector<std::thread> threads;
  std::vector<QString> failures(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        std::vector<std::unique_ptr<TSocketConnection>> clients;
        for (int i = 0; i < kClients / kThreads; ++i) {
          auto c = std::make_unique<TSocketConnection>();
          c->SetPort(server.Port());
          c->SetServerName(RemoteModules::kRdmCommon.ProgId);
          c->SetServerGUID(RemoteModules::kRdmCommon.ClassId);
          if (c->AppServer().Call(RemoteModules::kDispNewClientID).AsInteger() > 0) ++served;
          clients.push_back(std::move(c));  // stays open while the others come
        }
        // Every one of them still has its binding and is served again.
        for (auto& c : clients)
          if (c->AppServer().Call(RemoteModules::kDispNewClientID).AsInteger() > 0) ++served;
      } catch (const Exception& e) {
        failures[t] = e.Message();
      }
      ++finished;
    });
  // The server's log comes through a pipe that only this thread's event loop
  // empties: a full pipe would hold the server up in its logging.
  while (finished.load() < kThreads) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  for (auto& t : threads) t.join();
  done = true;
  watcher.join();
  for (const QString& f : failures) EXPECT_TRUE(f.isEmpty()) << f.toStdString();
  EXPECT_EQ(2 * kClients, served.load());
  EXPECT_GT(peak.load(), 0);
  EXPECT_LE(peak.load(), kPool + 1);  // the pool, and the server's own renewal of drafts
}

}  // namespace
