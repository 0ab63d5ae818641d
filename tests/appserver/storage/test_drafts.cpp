// New documents in progress on several servers over one database: a sweep,
// at a start or while running, removes only the lines of documents whose
// holder is gone, whatever the servers' clocks say; a header whose lines were
// removed all the same is refused, not stored without them.
#include "appserver/storage/drafts.h"
#include "appserver/storage/storage.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/appserver/deltabuilder.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/sanitizer.h"
#include "tests/support/tavrel_process.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace tavrel;

const char kLinesRemoved[] =
    "Строки нового документа были удалены на сервере до сохранения его заголовка; документ не сохранен."
    " Создайте документ заново и введите его строки еще раз";

const char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Whatever starts while it lasts runs with its clock "seconds" off (libfaketime).
class TSkewedClock {
 public:
  explicit TSkewedClock(int seconds) {
    if (seconds == 0) return;
    qputenv("LD_PRELOAD", kFakeTime);
    qputenv("FAKETIME", QByteArray::number(seconds).prepend(seconds > 0 ? "+" : ""));
    qputenv("FAKETIME_DONT_FAKE_MONOTONIC", "1");
  }
  ~TSkewedClock() {
    qunsetenv("LD_PRELOAD");
    qunsetenv("FAKETIME");
    qunsetenv("FAKETIME_DONT_FAKE_MONOTONIC");
  }
  TSkewedClock(const TSkewedClock&) = delete;
  TSkewedClock& operator=(const TSkewedClock&) = delete;
};

class DraftTest : public ::testing::TestWithParam<TestStorage> {
 protected:
  std::unique_ptr<TSocketConnection> Connect(const TavrelProcess& server, const RemoteModules::TModuleId& module) {
    auto c = std::make_unique<TSocketConnection>();
    c->SetPort(server.Port());
    c->SetServerName(module.ProgId);
    c->SetServerGUID(module.ClassId);
    return c;
  }
  int AddClient(TSocketConnection& common, const char* name) {
    const int id = common.AppServer().Call(RemoteModules::kDispNewClientID).AsInteger();
    const TDataPacket clients = common.GetRecords("dspClient", {});
    EXPECT_EQ(0, common
                     .ApplyUpdates("dspClient",
                                   TDeltaBuilder(clients.Fields)
                                       .Insert({{"CLIENT_ID", Variant(int32_t(id))}, {"NAME", Variant(QString(name))}}),
                                   0)
                     .ErrorCount);
    return id;
  }
  static TDelta Header(TSocketConnection& doc, int from, int to) {
    return TDeltaBuilder(doc.GetRecords("dspTitle", {}).Fields)
        .Insert({{"DOC_NUM", Variant(QStringLiteral("1"))},
                 {"DOC_DATE", Variant(TDateTime::FromDate(QDate(2024, 3, 15)))},
                 {"FROM_ID", Variant(int32_t(from))},
                 {"TO_ID", Variant(int32_t(to))}});
  }
  static int LineCount(const QString& database) {
    TStorage storage(TDatabaseSettings::Parse(database));
    return storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines")).toInt();
  }
  // A new document of "lines" lines on "server", its header not saved.
  std::unique_ptr<TSocketConnection> StartDocument(const TavrelProcess& server, int lines) {
    auto doc = Connect(server, RemoteModules::kRdmDoc);
    doc->AppServer().Call(RemoteModules::kDispNewDoc);
    EXPECT_EQ(0, doc->ApplyUpdates("dspBody", Lines(*doc, lines), -1).ErrorCount);
    return doc;
  }
  static TDelta Lines(TSocketConnection& doc, int count) {
    TDeltaBuilder body(doc.GetRecords("dspBody", {}).Fields);
    for (int n = 1; n <= count; ++n)
      body.Insert({{"LINE_NUM", Variant(int32_t(n))},
                   {"CONTENT", Variant(QStringLiteral("Строка %1").arg(n))},
                   {"COUNT_NUM", Variant(Cur("1"))},
                   {"PRICE", Variant(Cur("2"))}});
    return body;
  }
};

TEST_P(DraftTest, AnotherServersStartLeavesTheLinesOfADocumentInProgress) {
  TavrelProcess first(GetParam());
  ASSERT_TRUE(first.Start()) << first.Log().toStdString();
  TavrelProcess second(GetParam());
  second.UseDatabase(first.DatabaseArg());
  ASSERT_TRUE(second.Start()) << second.Log().toStdString();

  auto common = Connect(first, RemoteModules::kRdmCommon);
  const int a = AddClient(*common, "Альфа"), b = AddClient(*common, "Бета");
  auto doc = Connect(first, RemoteModules::kRdmDoc);
  doc->AppServer().Call(RemoteModules::kDispNewDoc);
  ASSERT_EQ(0, doc->ApplyUpdates("dspBody", Lines(*doc, 3), -1).ErrorCount);

  // The other server restarts while the user is still typing on the first.
  second.Stop();
  ASSERT_TRUE(second.Start()) << second.Log().toStdString();

  ASSERT_EQ(0, doc->ApplyUpdates("dspTitle", Header(*doc, a, b), 0).ErrorCount);
  EXPECT_EQ("", doc->AppServer().Call(RemoteModules::kDispGetErrors).AsString().toStdString());
  EXPECT_EQ(3u, doc->GetRecords("dspBody", {}).Rows.size());
  EXPECT_EQ(Cur("6"), doc->AppServer().Get(RemoteModules::kDispDocSumma).AsCurrency());
  // Stored, the document is held no more.
  TStorage storage(TDatabaseSettings::Parse(first.DatabaseArg()));
  EXPECT_EQ(0, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM drafts")).toInt());
}

TEST_P(DraftTest, AStartRemovesTheLinesOfDocumentsNoRunningServerHolds) {
  TavrelProcess holder(GetParam());
  ASSERT_TRUE(holder.Start()) << holder.Log().toStdString();
  auto doc = StartDocument(holder, 2);  // held by a running server
  {
    TStorage storage(TDatabaseSettings::Parse(holder.DatabaseArg()));
    TWriteTransaction tx(storage);
    // 901: a holder gone long ago (a process of another boot; on PostgreSQL
    // no one holds its lock); 902: no one holds it.
    for (int docId : {901, 902})
      storage.Run(
          QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, 1, 'x', 1, 1)"),
          {docId});
    storage.Run(QStringLiteral("INSERT INTO drafts (DOC_ID, HOLDER, RENEWED) VALUES (901, '1:1:00000000', 0)"));
    tx.Commit();
  }
  TavrelProcess other(GetParam());
  other.UseDatabase(holder.DatabaseArg());
  ASSERT_TRUE(other.Start()) << other.Log().toStdString();
  TStorage storage(TDatabaseSettings::Parse(holder.DatabaseArg()));
  EXPECT_EQ(0, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines WHERE DOC_ID IN (901, 902)")).toInt());
  EXPECT_EQ(2, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines")).toInt());
  EXPECT_EQ(1, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM drafts")).toInt());
}

// A holding is never judged by a clock: a server whose clock is ahead starts
// while another server's client types, or the holder's own clock is behind
// when a correct server starts; the lines stay and the header saves them all.
TEST_P(DraftTest, SkewedClocksLeaveTheLinesOfADocumentInProgress) {
#ifdef DOCREG_ASAN
  GTEST_SKIP() << "libfaketime cannot be loaded ahead of the sanitizer's runtime";
#endif
  ASSERT_TRUE(QFileInfo::exists(QString::fromLatin1(kFakeTime))) << "libfaketime: scripts/setup installs it";
  struct TCase {
    const char* Name;
    int HolderSkew, StarterSkew;
  };
  for (const TCase& c : {TCase{"a starter 200 s ahead", 0, 200}, TCase{"a holder 200 s behind", -200, 0}}) {
    SCOPED_TRACE(c.Name);
    TavrelProcess holder(GetParam());
    {
      const TSkewedClock skew(c.HolderSkew);
      ASSERT_TRUE(holder.Start()) << holder.Log().toStdString();
    }
    auto common = Connect(holder, RemoteModules::kRdmCommon);
    const int a = AddClient(*common, "Альфа"), b = AddClient(*common, "Бета");
    auto doc = StartDocument(holder, 30);

    TavrelProcess starter(GetParam());
    starter.UseDatabase(holder.DatabaseArg());
    {
      const TSkewedClock skew(c.StarterSkew);
      ASSERT_TRUE(starter.Start()) << starter.Log().toStdString();
    }
    EXPECT_EQ(30, LineCount(holder.DatabaseArg()));
    ASSERT_EQ(0, doc->ApplyUpdates("dspTitle", Header(*doc, a, b), 0).ErrorCount);
    EXPECT_EQ(30u, doc->GetRecords("dspBody", {}).Rows.size());
    EXPECT_EQ(Cur("60"), doc->AppServer().Get(RemoteModules::kDispDocSumma).AsCurrency());
  }
}

// Lines removed under a new document by anyone else (here by hand, as a
// server of an older version would) make its header's save fail, with the
// reason, rather than store a document without them; the refusal stays.
TEST_P(DraftTest, AHeaderWhoseLinesWereRemovedIsRefused) {
  TavrelProcess server(GetParam());
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  auto common = Connect(server, RemoteModules::kRdmCommon);
  const int a = AddClient(*common, "Альфа"), b = AddClient(*common, "Бета");
  for (const char* removed : {"DELETE FROM lines", "DELETE FROM lines WHERE LINE_NUM = 2"}) {
    SCOPED_TRACE(removed);
    auto doc = StartDocument(server, 3);
    {
      TStorage storage(TDatabaseSettings::Parse(server.DatabaseArg()));
      storage.Run(QString::fromLatin1(removed));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(1, doc->ApplyUpdates("dspTitle", Header(*doc, a, b), 0).ErrorCount);
      EXPECT_EQ(kLinesRemoved, doc->AppServer().Call(RemoteModules::kDispGetErrors).AsString().toStdString());
    }
    TStorage storage(TDatabaseSettings::Parse(server.DatabaseArg()));
    EXPECT_EQ(0, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM documents")).toInt());
  }
  // A new document with no lines posted has none to lose.
  auto empty = Connect(server, RemoteModules::kRdmDoc);
  empty->AppServer().Call(RemoteModules::kDispNewDoc);
  EXPECT_EQ(0, empty->ApplyUpdates("dspTitle", Header(*empty, a, b), 0).ErrorCount);
}

// PostgreSQL: the holding connection lost, another server's start may sweep
// the lines meanwhile; the header's save is refused, not stored without them.
TEST_P(DraftTest, AHoldingLostWithItsConnectionRefusesTheHeader) {
  if (GetParam() != TestStorage::Postgres) GTEST_SKIP() << "SQLite holds a draft by its process, no connection";
  TavrelProcess holder(GetParam());
  ASSERT_TRUE(holder.Start()) << holder.Log().toStdString();
  auto common = Connect(holder, RemoteModules::kRdmCommon);
  const int a = AddClient(*common, "Альфа"), b = AddClient(*common, "Бета");
  auto doc = StartDocument(holder, 5);
  {
    TStorage storage(TDatabaseSettings::Parse(holder.DatabaseArg()));
    EXPECT_EQ(1, storage
                     .Scalar(QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_locks"
                                            " WHERE locktype = 'advisory' AND database ="
                                            " (SELECT oid FROM pg_database WHERE datname = current_database())"))
                     .toInt());
  }
  TavrelProcess other(GetParam());
  other.UseDatabase(holder.DatabaseArg());
  ASSERT_TRUE(other.Start()) << other.Log().toStdString();
  EXPECT_EQ(1, doc->ApplyUpdates("dspTitle", Header(*doc, a, b), 0).ErrorCount);
  EXPECT_EQ(kLinesRemoved, doc->AppServer().Call(RemoteModules::kDispGetErrors).AsString().toStdString());
}

// A server killed with a new document in progress leaves its lines; a
// running server sweeps them at its next tick, without a start, and leaves
// its own client's.
TEST_P(DraftTest, ARunningServerSweepsTheLinesOfAServerKilled) {
  TavrelProcess killed(GetParam());
  ASSERT_TRUE(killed.Start()) << killed.Log().toStdString();
  TavrelProcess running(GetParam());
  running.UseDatabase(killed.DatabaseArg());
  ASSERT_TRUE(running.Start()) << running.Log().toStdString();
  auto kept = StartDocument(running, 2);
  auto left = StartDocument(killed, 3);
  killed.Kill();
  ASSERT_EQ(5, LineCount(running.DatabaseArg()));
  // A tick comes every 30 s.
  QDeadlineTimer deadline(45'000);
  while (LineCount(running.DatabaseArg()) != 2 && !deadline.hasExpired()) QThread::msleep(200);
  EXPECT_EQ(2, LineCount(running.DatabaseArg()));
  TStorage storage(TDatabaseSettings::Parse(running.DatabaseArg()));
  EXPECT_EQ(1, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM drafts")).toInt());
}

// The sweep while running goes a batch at a time and on from where the last
// batch ended: documents held for long keep no later abandoned one from it.
TEST_P(DraftTest, TheSweepGoesOnPastTheDocumentsStillHeld) {
  QTemporaryDir dir;
  const QString database = FreshDatabase(GetParam(), dir.path());
  TStorage holder(TDatabaseSettings::Parse(database));
  holder.CreateSchema();
  for (int docId : {1, 2, 3}) HoldDraft(holder, docId);  // by this process, which runs
  TStorage sweeper(TDatabaseSettings::Parse(database));
  for (int docId : {1, 4}) {
    TWriteTransaction tx(sweeper);
    sweeper.Run(
        QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, 1, 'x', 1, 1)"),
        {docId});
    if (docId == 4)  // a process of another boot
      sweeper.Run(QStringLiteral("INSERT INTO drafts (DOC_ID, HOLDER, RENEWED) VALUES (4, '1:1:00000000', 0)"));
    tx.Commit();
  }
  const auto lines = [&] {
    return sweeper.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines WHERE DOC_ID = 4")).toInt();
  };
  EXPECT_EQ(2, sweeper.SweepDrafts(0, 2));
  EXPECT_EQ(1, lines());
  EXPECT_EQ(4, sweeper.SweepDrafts(2, 2));
  EXPECT_EQ(0, lines());
  EXPECT_EQ(0, sweeper.SweepDrafts(4, 2));
  EXPECT_EQ(1, sweeper.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines")).toInt());
  EXPECT_EQ(3, sweeper.Scalar(QStringLiteral("SELECT COUNT(*) FROM drafts")).toInt());
  for (int docId : {1, 2, 3}) {
    EXPECT_TRUE(DraftKept(holder, docId));
    ReleaseDraft(holder, docId);
  }
}

// A holding given up while its row could not be removed (the database
// failed as the document was discarded) is swept while this process runs.
TEST_P(DraftTest, ADraftGivenUpWithItsRowLeftIsSwept) {
  QTemporaryDir dir;
  const QString database = FreshDatabase(GetParam(), dir.path());
  TStorage storage(TDatabaseSettings::Parse(database));
  storage.CreateSchema();
  for (int docId : {1, 2}) {
    HoldDraft(storage, docId);
    storage.Run(
        QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, 1, 'x', 1, 1)"),
        {docId});
  }
  ForgetDraft(storage, 2);
  TStorage sweeper(TDatabaseSettings::Parse(database));
  EXPECT_EQ(0, sweeper.SweepDrafts(0, 10));
  EXPECT_EQ(1, sweeper.Scalar(QStringLiteral("SELECT DOC_ID FROM lines")).toInt());
  EXPECT_EQ(1, sweeper.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines")).toInt());
  EXPECT_TRUE(DraftKept(storage, 1));
  EXPECT_FALSE(DraftKept(storage, 2));
  ReleaseDraft(storage, 1);
}

INSTANTIATE_TEST_SUITE_P(Storages, DraftTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
