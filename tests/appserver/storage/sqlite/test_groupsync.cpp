// Writers over one SQLite file share their syncs: each commit is durable when
// its Commit returns, and several commits go to disk under one sync.
#include "appserver/storage/sqlite/groupsync.h"
#include "appserver/storage/storage.h"
#include "tests/support/tavrel_process.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace tavrel;

// A log in memory: a write is pending until a sync makes it durable.
struct TFakeLog {
  std::mutex Mutex;
  std::vector<int> Pending;
  std::set<int> Durable;
  bool FailNext = false;

  void Write(int record) {
    const std::lock_guard lock(Mutex);
    Pending.push_back(record);
  }
  bool IsDurable(int record) {
    const std::lock_guard lock(Mutex);
    return Durable.count(record) > 0;
  }
  bool Sync(QString& error) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a disk's flush
    const std::lock_guard lock(Mutex);
    if (FailNext) {
      FailNext = false;
      Pending.clear();  // what a failed flush leaves is lost
      error = QStringLiteral("Input/output error");
      return false;
    }
    Durable.insert(Pending.begin(), Pending.end());
    Pending.clear();
    return true;
  }
};

TEST(GroupSync, EveryCommitIsDurableWhenItsWaitEndsAndConcurrentCommitsShareSyncs) {
  TFakeLog log;
  TGroupSync group([&log](QString& error) { return log.Sync(error); });
  constexpr int kThreads = 12, kCommits = 30;
  std::atomic<int> notDurable{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int c = 0; c < kCommits; ++c) {
        const int record = t * kCommits + c;
        log.Write(record);
        group.WaitDurable(group.Committed());
        if (!log.IsDurable(record)) ++notDurable;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, notDurable.load());
  EXPECT_EQ(size_t(kThreads * kCommits), log.Durable.size());
  // Twelve writers committing while each sync takes its time: far fewer syncs than commits.
  EXPECT_LT(group.Syncs(), uint64_t(kThreads * kCommits / 2));
}

TEST(GroupSync, ACommitCoveredByAFailedSyncFailsEvenAfterALaterSyncSucceeded) {
  TFakeLog log;
  TGroupSync group([&log](QString& error) { return log.Sync(error); });
  const auto failure = [&group](uint64_t ticket) -> std::string {
    try {
      group.WaitDurable(ticket);
      return {};
    } catch (const EStorageError& e) {
      return e.Message().toStdString();
    }
  };
  const char* const kLost =
      "Ошибка базы данных при записи изменений на диск: изменения сохранены, но могут пропасть при сбое питания";

  const uint64_t first = group.Committed();
  const uint64_t second = group.Committed();
  log.FailNext = true;
  EXPECT_EQ(kLost, failure(second));
  const uint64_t third = group.Committed();
  EXPECT_EQ("", failure(third));  // the disk works again
  // The first was noted before the failed sync, which covered it.
  EXPECT_EQ(kLost, failure(first));
  EXPECT_EQ(kLost, failure(second));
  EXPECT_EQ("", failure(third));
  EXPECT_EQ(2u, group.Syncs());
}

TEST(GroupSync, WritersOfOneFileShareTheSyncsOfItsLogAndLoseNoCommit) {
  QTemporaryDir dir;
  const TDatabaseSettings settings = TDatabaseSettings::Parse(FreshDatabase(TestStorage::Sqlite, dir.path()));
  TStorage(settings).CreateSchema();
  constexpr int kThreads = 8, kCommits = 25;
  {
    std::vector<std::unique_ptr<TStorage>> connections;
    for (int t = 0; t < kThreads; ++t) connections.push_back(std::make_unique<TStorage>(settings));
    EXPECT_TRUE(connections[0]->CommitsDurable());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        TStorage& storage = *connections[size_t(t)];
        for (int c = 0; c < kCommits; ++c) {
          const int id = 1 + t * kCommits + c;
          if (c % 2) {  // a transaction, and a change on its own
            TWriteTransaction tx(storage);
            storage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)"),
                        {id, QStringLiteral("Клиент %1").arg(id)});
            tx.Commit();
          } else {
            storage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)"),
                        {id, QStringLiteral("Клиент %1").arg(id)});
          }
        }
      });
    for (std::thread& t : threads) t.join();
    const auto group = TGroupSync::ForLog(QFileInfo(settings.Path).canonicalFilePath() + QStringLiteral("-wal"));
    EXPECT_GE(group->Syncs(), 1u);
    EXPECT_LE(group->Syncs(), uint64_t(kThreads * kCommits));
  }
  TStorage reopened(settings);
  EXPECT_EQ(kThreads * kCommits, reopened.Scalar(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt());
}

}  // namespace
