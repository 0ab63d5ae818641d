// The writers of one server over one SQLite file take turns in the server's
// own queue: a second writer waits there for the first to finish, never in
// SQLite's busy handler, and readers go on while a writer holds its turn.
#include "appserver/storage/sqlite/writerqueue.h"
#include "appserver/storage/storage.h"
#include "appserver/storage/storagepool.h"
#include "tests/support/tavrel_process.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace tavrel;
using namespace std::chrono_literals;

class WriterQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SQLite's own wait so short that a writer left to it fails at once.
    Settings = TDatabaseSettings::Parse(FreshDatabase(TestStorage::Sqlite, Dir.path()));
    Settings.BusyTimeoutMs = 20;
    TStorage(Settings).CreateSchema();
  }

  // A second connection begins while the first holds its write for "holdMs":
  // what the second did (empty when it succeeded) and whether it got its turn
  // only after the first had committed.
  struct TOutcome {
    std::string Error;
    bool AfterFirst = false;
  };
  TOutcome SecondWriterWhileFirstHolds(const std::function<void(TStorage&)>& second, std::chrono::milliseconds hold) {
    TStorage first(Settings), other(Settings);
    first.BeginWrite();
    first.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (1, 'Первый')"));
    std::atomic<bool> committed{false};
    std::promise<void> started;
    auto done = std::async(std::launch::async, [&] {
      TOutcome outcome;
      started.set_value();
      try {
        second(other);
        outcome.AfterFirst = committed.load();
      } catch (const Exception& e) {
        outcome.Error = e.Message().toStdString();
      }
      return outcome;
    });
    started.get_future().wait();
    std::this_thread::sleep_for(hold);  // well beyond SQLite's own wait
    committed = true;
    first.Commit();
    return done.get();
  }

  QTemporaryDir Dir;
  TDatabaseSettings Settings;
};

TEST_F(WriterQueueTest, ASecondWriterWaitsItsTurnInsteadOfFailingOnTheBusyLock) {
  struct TCase {
    const char* Name;
    std::function<void(TStorage&)> Write;
  } cases[] = {
      {"a write transaction",
       [](TStorage& s) {
         TWriteTransaction tx(s);
         s.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (2, 'Второй')"));
         tx.Commit();
       }},
      {"a change on its own",
       [](TStorage& s) { s.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (2, 'Второй')")); }},
      {"a new number", [](TStorage& s) { EXPECT_EQ(1, s.NextId(TSequence::Document)); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStorage(Settings).Run(QStringLiteral("DELETE FROM clients"));
    const TOutcome outcome = SecondWriterWhileFirstHolds(c.Write, 300ms);
    EXPECT_EQ("", outcome.Error);
    EXPECT_TRUE(outcome.AfterFirst);
    TStorage(Settings).Run(QStringLiteral("UPDATE sequences SET VALUE = 0"));
  }
}

TEST_F(WriterQueueTest, AWriterWhoseTurnDoesNotComeIsRefusedAsBusy) {
  Settings.WriterWaitMs = 50;
  const TOutcome outcome = SecondWriterWhileFirstHolds([](TStorage& s) { s.BeginWrite(); }, 500ms);
  EXPECT_EQ("Ошибка базы данных при начале транзакции: база данных занята", outcome.Error);
  // The refused writer left the queue: the next one gets its turn at once.
  TStorage next(Settings);
  TWriteTransaction tx(next);
  next.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (3, 'Третий')"));
  tx.Commit();
}

TEST_F(WriterQueueTest, ReadersGoOnWhileAWriterHoldsItsTurn) {
  TStorage writer(Settings), reader(Settings);
  writer.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (1, 'Был')"));
  writer.BeginWrite();
  writer.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (2, 'Новый')"));
  // On the writer's own thread: a reader that waited for the writer would
  // never get on (and fail once SQLite's short wait is over).
  EXPECT_EQ(1, reader.Scalar(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt());
  reader.BeginRead();
  TCursor& c = reader.Select(QStringLiteral("SELECT NAME FROM clients ORDER BY CLIENT_ID"));
  ASSERT_TRUE(c.Next());
  EXPECT_EQ("Был", c.Text(0).toStdString());
  EXPECT_FALSE(c.Next());
  reader.Commit();
  writer.Commit();
  EXPECT_EQ(2, reader.Scalar(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt());
}

// The server copies SQLite's log back into the database file as it grows, as
// SQLite itself would at commit, so that the log does not grow without end.
TEST_F(WriterQueueTest, TheLogIsCopiedBackAsItGrows) {
  Settings.SqliteSync = TDatabaseSettings::TSqliteSync::Normal;
  TStorage storage(Settings);
  const QString content(200, QChar(0x0416));      // 400 bytes of UTF-8
  constexpr int kTransactions = 400, kRows = 25;  // some 4 MB of rows, 8 MB and more of log pages
  for (int t = 0; t < kTransactions; ++t) {
    TWriteTransaction tx(storage);
    std::vector<QVariant> values;
    for (int r = 0; r < kRows; ++r) values.insert(values.end(), {t, r, content, qint64(10'000), qint64(10'000)});
    storage.InsertRows(QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES "), 5,
                       values);
    tx.Commit();
  }
  EXPECT_EQ(kTransactions * kRows, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines")).toInt());
  const qint64 log = QFileInfo(Settings.Path + QStringLiteral("-wal")).size();
  EXPECT_GT(log, 0);
  EXPECT_LT(log, 6 * 1024 * 1024);  // about 1000 pages at most, and a transaction
}

// Many writers at once through the server's pool, each adding to one counter:
// none fails on the busy lock, none is lost.
TEST_F(WriterQueueTest, PooledWritersAllGetTheirTurn) {
  TStorage(Settings).Run(QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (1, 0)"));
  TStoragePool pool(Settings, 8, 30'000);
  constexpr int kThreads = 16, kWrites = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        try {
          TStoragePool::TLease lease = pool.Borrow();
          TWriteTransaction tx(*lease);
          const qint64 total =
              lease->Scalar(QStringLiteral("SELECT TOTAL FROM doc_totals WHERE DOC_ID = 1")).toLongLong();
          lease->Run(QStringLiteral("UPDATE doc_totals SET TOTAL = ? WHERE DOC_ID = 1"), {total + 1});
          tx.Commit();
        } catch (const Exception& e) {
          ADD_FAILURE() << e.Message().toStdString();
          ++failures;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(kThreads * kWrites,
            TStorage(Settings).Scalar(QStringLiteral("SELECT TOTAL FROM doc_totals WHERE DOC_ID = 1")).toInt());
}

// The turns of writers of several clients, each entering after the one before
// it waits: in what order the clients got the file after the first holder.
std::vector<quint64> TurnsAfter(TWriterQueue& queue, quint64 holder, const std::vector<quint64>& waiting,
                                std::chrono::milliseconds apart = 30ms) {
  std::mutex mutex;
  std::vector<quint64> order;
  EXPECT_TRUE(queue.Enter(holder, 1000));
  std::vector<std::thread> threads;
  for (const quint64 client : waiting) {
    threads.emplace_back([&, client] {
      EXPECT_TRUE(queue.Enter(client, 5000));
      {
        const std::lock_guard lock(mutex);
        order.push_back(client);
      }
      queue.Leave();
    });
    std::this_thread::sleep_for(apart);  // waiting by now: the arrivals are in this order
  }
  queue.Leave();
  for (std::thread& t : threads) t.join();
  return order;
}

TEST(WriterTurns, ClientsThatHaveNotWrittenGoInTheOrderTheyCame) {
  TWriterQueue queue;
  EXPECT_EQ((std::vector<quint64>{2, 3, 4}), TurnsAfter(queue, 1, {2, 3, 4}));
}

// A client whose last turn held the file long waits behind the short turns of
// others, although it came first: a short save waits for the turn in
// progress, not for a queue of long applies. Its next turn, short, is in
// the order of arrival again.
TEST(WriterTurns, AClientWhoseLastTurnWasLongWaitsBehindShortTurns) {
  TWriterQueue queue;
  ASSERT_TRUE(queue.Enter(7, 1000));
  std::this_thread::sleep_for(TWriterQueue::kLongTurn + 30ms);
  queue.Leave();
  EXPECT_EQ((std::vector<quint64>{2, 3, 7}), TurnsAfter(queue, 1, {7, 2, 3}));
  EXPECT_EQ((std::vector<quint64>{7, 2}), TurnsAfter(queue, 1, {7, 2}));
}

// Between two clients whose last turns were long, the far shorter goes first;
// turns of like length keep their order (under a slow build a save's own turn
// may be longer than kLongTurn and must still go before long applies).
TEST(WriterTurns, AFarShorterLastTurnGoesFirstAndLikeLengthsKeepTheirOrder) {
  const auto hold = [](TWriterQueue& queue, quint64 client, std::chrono::milliseconds ms) {
    ASSERT_TRUE(queue.Enter(client, 1000));
    std::this_thread::sleep_for(ms);
    queue.Leave();
  };
  TWriterQueue far;
  hold(far, 9, 250ms);
  hold(far, 8, 40ms);
  EXPECT_EQ((std::vector<quint64>{8, 9}), TurnsAfter(far, 1, {9, 8}));
  TWriterQueue like;
  hold(like, 9, 70ms);
  hold(like, 8, 40ms);
  EXPECT_EQ((std::vector<quint64>{9, 8}), TurnsAfter(like, 1, {9, 8}));
}

// However many short turns come, a long one is overtaken by a bounded number
// of them: it is never held back for ever.
TEST(WriterTurns, ALongTurnIsOvertakenByABoundedNumberOfShortOnes) {
  TWriterQueue queue;
  ASSERT_TRUE(queue.Enter(9, 1000));
  std::this_thread::sleep_for(TWriterQueue::kLongTurn + 30ms);
  queue.Leave();
  std::vector<quint64> waiting{9};
  for (quint64 c = 100; c < 100 + TWriterQueue::kMostOvertaking + 4; ++c) waiting.push_back(c);
  const std::vector<quint64> order = TurnsAfter(queue, 1, waiting, 10ms);
  ASSERT_EQ(waiting.size(), order.size());
  EXPECT_EQ(size_t(TWriterQueue::kMostOvertaking), size_t(std::find(order.begin(), order.end(), 9u) - order.begin()));
}

// A connection maps the file only for a bulk read: mapped, it would map the
// file anew after every other connection's commit.
TEST_F(WriterQueueTest, AConnectionMapsTheFileOnlyWhileABulkReadLasts) {
  TStorage storage(Settings);
  const auto mapped = [&storage] { return storage.Scalar(QStringLiteral("PRAGMA mmap_size")).toLongLong(); };
  EXPECT_EQ(0, mapped());
  {
    const TStorage::TBulkRead bulk(storage);
    EXPECT_GT(mapped(), 0);
  }
  EXPECT_EQ(0, mapped());
}

}  // namespace
