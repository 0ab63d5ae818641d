// Long applies on the real server: one apply's size is bounded, and a client's
// short save waits for the apply in progress, not for a queue of other
// clients' long ones.
#include "appserver/net/serversettings.h"
#include "appserver/storage/storage.h"
#include "platform/net/remotemodules.h"
#include "tests/appserver/deltabuilder.h"
#include "tests/support/rawclient.h"
#include "tests/support/tavrel_process.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace tavrel;

// A raw client bound to rdmCommon, with the fields of the client directory.
struct TDirectoryPeer {
  TRawClient Peer;
  QVector<TFieldDef> Fields;

  explicit TDirectoryPeer(quint16 port) {
    EXPECT_TRUE(Peer.Open(port));
    Peer.Send(ConnectRequest(RemoteModules::kRdmCommon));
    EXPECT_TRUE(Peer.Read(30000).has_value());
    Peer.Send(Requests::Records(2, QStringLiteral("dspClient")));
    const std::optional<TReply> directory = Peer.Read(30000);
    EXPECT_TRUE(directory && directory->Packet);
    if (directory && directory->Packet) Fields = directory->Packet->Fields;
  }
  std::optional<TReply> Apply(quint64 id, const TDelta& delta) {
    Peer.Send(Requests::Apply(id, QStringLiteral("dspClient"), delta, -1));
    return Peer.Read(60000);
  }
};

// "count" new clients from code "first" on.
TDelta NewClients(const QVector<TFieldDef>& fields, int first, int count) {
  TDeltaBuilder delta(fields);
  for (int i = first; i < first + count; ++i)
    delta.Insert({{"CLIENT_ID", Variant(int32_t(i))}, {"NAME", Variant(QStringLiteral("Клиент %1").arg(i))}});
  return delta;
}

// Deletions of "count" clients that do not exist: each refused, nothing
// stored, and the database's writer held for all of them.
TDelta RefusedDeletions(const QVector<TFieldDef>& fields, int count) {
  TDeltaBuilder delta(fields);
  EXPECT_EQ("CLIENT_ID", fields.value(0).Name.toStdString());
  EXPECT_EQ("NAME", fields.value(1).Name.toStdString());
  TRow old(size_t(fields.size()));
  for (int i = 0; i < count; ++i) {
    old[0] = Variant(int32_t(1'000'000 + i));
    old[1] = Variant(QStringLiteral("Нет такого %1").arg(i));
    delta.Delete(old);
  }
  return delta;
}

int StoredClients(const TavrelProcess& server) {
  TStorage storage(TDatabaseSettings::Parse(server.DatabaseArg()));
  return storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt();
}

class WriterTurnsTest : public ::testing::TestWithParam<TestStorage> {};

TEST_P(WriterTurnsTest, AnApplyBeyondTheBoundIsRefusedWholeAndOneWithinItIsStored) {
  TavrelProcess server(GetParam(), {QStringLiteral("--max-apply-changes"), QStringLiteral("100")});
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  TDirectoryPeer client(server.Port());
  ASSERT_EQ("CLIENT_ID", client.Fields.value(0).Name.toStdString());

  std::optional<TReply> reply = client.Apply(10, NewClients(client.Fields, 1, 101));
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->Ok);
  EXPECT_EQ(QStringLiteral("Сохранение слишком велико: 101 изменений, а в одном сохранении допустимо не более 100. "
                           "Ничего не сохранено: сохраните изменения частями"),
            reply->Error);
  EXPECT_EQ(0, StoredClients(server));

  reply = client.Apply(11, NewClients(client.Fields, 1, 100));
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->Ok) << reply->Error.toStdString();
  ASSERT_TRUE(reply->Apply.has_value());
  EXPECT_EQ(0, reply->Apply->ErrorCount);
  EXPECT_EQ(100, StoredClients(server));
}

TEST(ApplyBound, IsAnOptionWithADefaultFarAboveADocumentsLines) {
  TServerSettings settings;
  QString text;
  ASSERT_EQ(TServerSettings::TParse::Ok, TServerSettings::Parse({}, &settings, &text));
  EXPECT_EQ(50'000, settings.MaxApplyChanges);
  for (const char* wrong : {"0", "много", "100000001"}) {
    EXPECT_EQ(
        TServerSettings::TParse::Error,
        TServerSettings::Parse({QStringLiteral("--max-apply-changes"), QString::fromUtf8(wrong)}, &settings, &text));
    EXPECT_EQ(QStringLiteral("Неверное число --max-apply-changes: %1").arg(QString::fromUtf8(wrong)), text);
  }
}

// Four peers send applies of 20,000 refused deletions one after another; a
// healthy client's one-line saves, sent between, each wait for at most the
// apply in progress: not one of the peers' applies waiting is done before
// the save is. SQLite's one writer is the server's to share; PostgreSQL's
// writers do not wait for one another's rows here.
TEST(WriterTurns, ASaveWaitsForTheApplyInProgressNotForTheQueueOfLongOnes) {
  constexpr int kPeers = 4, kDeletions = 20'000, kSaves = 12;
  TavrelProcess server;
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();

  std::atomic<bool> stop{false};
  std::atomic<int> applied{0};
  std::mutex mutex;
  std::vector<qint64> applyMs;
  std::vector<std::thread> peers;
  for (int p = 0; p < kPeers; ++p)
    peers.emplace_back([&] {
      TDirectoryPeer peer(server.Port());
      const TDelta deletions = RefusedDeletions(peer.Fields, kDeletions);
      for (quint64 id = 10; !stop; ++id) {
        QElapsedTimer took;
        took.start();
        const std::optional<TReply> reply = peer.Apply(id, deletions);
        if (!reply || !reply->Ok || !reply->Apply || reply->Apply->ErrorCount != kDeletions) {
          ADD_FAILURE() << "a long apply: " << (reply ? reply->Error.toStdString() : "no reply");
          return;
        }
        ++applied;
        const std::lock_guard lock(mutex);
        applyMs.push_back(took.elapsed());
      }
    });
  // Every peer has had its turns by now.
  while (applied < 2 * kPeers) QThread::msleep(10);

  TDirectoryPeer healthy(server.Port());
  std::vector<qint64> saveMs;
  int mostOvertaking = 0;
  for (int save = 0; save < kSaves; ++save) {
    QThread::msleep(7 * save % 40);  // at different points of the apply in progress
    const int before = applied;
    QElapsedTimer took;
    took.start();
    const std::optional<TReply> reply = healthy.Apply(quint64(100 + save), NewClients(healthy.Fields, save + 1, 1));
    saveMs.push_back(took.elapsed());
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->Ok && reply->Apply && reply->Apply->ErrorCount == 0) << reply->Error.toStdString();
    // The apply in progress is done before the save, and at most one other
    // that ended as the save was sent.
    mostOvertaking = std::max(mostOvertaking, applied - before);
  }
  stop = true;
  for (std::thread& t : peers) t.join();
  EXPECT_LE(mostOvertaking, 2);
  EXPECT_EQ(kSaves, StoredClients(server));

  std::sort(saveMs.begin(), saveMs.end());
  std::sort(applyMs.begin(), applyMs.end());
  std::printf(
      "[ turns    ] a save among %d peers' applies of %d deletions: median %lld ms, max %lld ms; "
      "their applies median %lld ms, max %lld ms; applies done while a save waited, at most %d\n",
      kPeers, kDeletions, static_cast<long long>(saveMs[saveMs.size() / 2]), static_cast<long long>(saveMs.back()),
      static_cast<long long>(applyMs[applyMs.size() / 2]), static_cast<long long>(applyMs.back()), mostOvertaking);
}

INSTANTIATE_TEST_SUITE_P(Storages, WriterTurnsTest, ::testing::ValuesIn(TestStorages()),
                         [](const auto& info) { return std::string(TestStorageName(info.param)); });

}  // namespace
