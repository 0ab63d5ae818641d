// Peers that ask for a long list and read nothing: the real server reads
// their lists into bounded memory and gives the database connection back, so
// that they cannot take the pool from everyone else.
#include "appserver/net/serversettings.h"
#include "appserver/storage/storage.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/rawclient.h"
#include "tests/support/tavrel_process.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace tavrel;

constexpr int kPool = 2;  // --db-connections
constexpr int kListsPerPeer = 2;

// "rows" clients with long names and addresses (about 600 bytes a row), put
// in by the database itself: fast enough on PostgreSQL for lists of 60 MB.
QString DatabaseOfClients(TestStorage storage, const QString& dir, int rows) {
  const QString database = FreshDatabase(storage, dir);
  TStorage db(TDatabaseSettings::Parse(database));
  db.CreateSchema();
  TWriteTransaction tx(db);
  const QString name = QString(90, QChar(u'Ж')), address = QString(200, QChar(u'Щ'));
  db.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME, INN, ADDRESS) "
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                        "SELECT i, '%2' || i, '7700000000', '%3' FROM n")
             .arg(rows)
             .arg(name, address));
  tx.Commit();
  return database;
}

// A peer bound to rdmCommon that asks for the client directory "lists" times
// and reads nothing until told.
std::unique_ptr<TRawClient> SlowPeer(quint16 port, int lists) {
  auto peer = std::make_unique<TRawClient>();
  EXPECT_TRUE(peer->Open(port));
  peer->Send(ConnectRequest(RemoteModules::kRdmCommon));
  EXPECT_TRUE(peer->Read(30000).has_value());
  for (int i = 0; i < lists; ++i) peer->Send(Requests::Records(quint64(100 + i), QStringLiteral("dspClient")));
  return peer;
}

// The replies of one list, read at last: its rows in all, or the text of the
// failure that ended it.
struct TListRead {
  qsizetype Rows = 0;
  QString Error;
};

TListRead ReadList(TRawClient& peer, quint64 id) {
  TListRead list;
  for (;;) {
    const std::optional<TReply> reply = peer.Read(30000);
    if (!reply) {
      list.Error = QStringLiteral("no reply");
      return list;
    }
    EXPECT_EQ(id, reply->Id);
    if (!reply->Ok) {
      list.Error = reply->Error;
      return list;
    }
    if (reply->Packet) list.Rows += reply->Packet->Rows.size();
    if (!reply->More) return list;
  }
}

// A client of the ordinary kind: each of "calls" calls answered within 2 s,
// not refused for want of a database connection.
void ExpectCallsServedPromptly(quint16 port, int calls) {
  TSocketConnection healthy;
  healthy.SetPort(port);
  healthy.SetServerName(RemoteModules::kRdmCommon.ProgId);
  healthy.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
  for (int call = 0; call < calls; ++call) {
    QElapsedTimer took;
    took.start();
    Variant id;
    try {
      id = healthy.AppServer().Call(RemoteModules::kDispNewClientID);
    } catch (const Exception& e) {
      ADD_FAILURE() << "call " << call << " refused after " << took.elapsed() << " ms: " << e.Message().toStdString();
      return;
    }
    EXPECT_GT(id.AsInteger(), 0);
    EXPECT_LT(took.elapsed(), 2000) << "call " << call;
  }
}

class SlowListPeersTest : public ::testing::TestWithParam<TestStorage> {};

// As many peers as the pool has connections each ask for two lists of 12 MB,
// far more than the socket takes, and read nothing: meanwhile a healthy
// client's calls and lists are served at once, and the peers' lists are whole
// when they read at last.
TEST_P(SlowListPeersTest, PeersThatReadNothingHoldNoDatabaseConnection) {
  constexpr int kRows = 20000;
  QTemporaryDir dir;
  TavrelProcess server(GetParam(), {QStringLiteral("--db-connections"), QString::number(kPool)});
  server.UseDatabase(DatabaseOfClients(GetParam(), dir.path(), kRows));
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();

  std::vector<std::unique_ptr<TRawClient>> peers;
  for (int i = 0; i < kPool; ++i) peers.push_back(SlowPeer(server.Port(), kListsPerPeer));
  QThread::msleep(1500);  // their first lists read as far as their sockets take them

  ExpectCallsServedPromptly(server.Port(), 5);
  {
    TRawClient reader;
    ASSERT_TRUE(reader.Open(server.Port()));
    reader.Send(ConnectRequest(RemoteModules::kRdmCommon));
    ASSERT_TRUE(reader.Read(30000).has_value());
    QElapsedTimer took;
    took.start();
    reader.Send(Requests::Records(7, QStringLiteral("dspClient")));
    const TListRead list = ReadList(reader, 7);
    EXPECT_TRUE(list.Error.isEmpty()) << list.Error.toStdString();
    EXPECT_EQ(kRows, list.Rows);
    EXPECT_LT(took.elapsed(), 5000);
  }

  for (size_t p = 0; p < peers.size(); ++p)
    for (int i = 0; i < kListsPerPeer; ++i) {
      const TListRead list = ReadList(*peers[p], quint64(100 + i));
      EXPECT_TRUE(list.Error.isEmpty()) << "peer " << p << " list " << i << ": " << list.Error.toStdString();
      EXPECT_EQ(kRows, list.Rows) << "peer " << p << " list " << i;
    }
}

// A list longer than a peer that reads nothing may have held for it is
// refused, in Russian, after the parts it was sent, as soon as another request
// wants its database connection (the healthy client's calls are served
// meanwhile); the peer's connection goes on.
TEST_P(SlowListPeersTest, AListBeyondWhatMayBeHeldForItsPeerIsRefused) {
  constexpr int kRows = 100000;  // about 60 MB: beyond the socket and the bound held
  QTemporaryDir dir;
  TavrelProcess server(GetParam(), {QStringLiteral("--db-connections"), QString::number(kPool)});
  server.UseDatabase(DatabaseOfClients(GetParam(), dir.path(), kRows));
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();

  std::vector<std::unique_ptr<TRawClient>> peers;
  for (int i = 0; i < kPool; ++i) peers.push_back(SlowPeer(server.Port(), 1));
  QThread::msleep(3000);

  ExpectCallsServedPromptly(server.Port(), 5);

  // Those that gave their connection up were refused; any other waited on
  // and is whole.
  int refused = 0;
  for (const auto& peer : peers) {
    const TListRead list = ReadList(*peer, 100);
    if (list.Error.isEmpty()) {
      EXPECT_EQ(kRows, list.Rows);
    } else {
      ++refused;
      EXPECT_EQ(QStringLiteral("Клиент не принимает список, а его непринятая часть превысила %1 МБ: "
                               "список прерван, повторите запрос")
                    .arg(kHeldListBytes >> 20),
                list.Error);
    }
    // The connection goes on: a short request of it is answered.
    ASSERT_TRUE(peer->Send(Requests::Invoke(8, RemoteModules::kDispNewClientID, TInvokeAccess::Call)));
    const std::optional<TReply> reply = peer->Read(10000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->Ok) << reply->Error.toStdString();
    EXPECT_GT(reply->Result.AsInteger(), 0);
  }
  EXPECT_GE(refused, 1);
}

// With no other request wanting a database connection, a list beyond what
// may be held for its client waits for it: a client that reads late still
// gets the whole list.
TEST_P(SlowListPeersTest, AListBeyondTheHeldBoundWaitsForItsClientWhileNoOneElseNeedsTheConnection) {
  constexpr int kRows = 100000;
  QTemporaryDir dir;
  TavrelProcess server(GetParam(), {QStringLiteral("--db-connections"), QString::number(kPool)});
  server.UseDatabase(DatabaseOfClients(GetParam(), dir.path(), kRows));
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  const std::unique_ptr<TRawClient> peer = SlowPeer(server.Port(), 1);
  QThread::msleep(3000);
  const TListRead list = ReadList(*peer, 100);
  EXPECT_TRUE(list.Error.isEmpty()) << list.Error.toStdString();
  EXPECT_EQ(kRows, list.Rows);
}

// Four peers each leave about 25 MB of a 30 MB list untaken, within what one
// connection may have held but beyond what all together may: the lists over
// the server's bound are refused, the others are whole, and once read the
// memory held is free again for the next lists.
TEST_P(SlowListPeersTest, ListsHeldForAllPeersStayWithinTheServersBound) {
  constexpr int kRows = 50000;
  constexpr int kPeers = 4;
  QTemporaryDir dir;
  TavrelProcess server(GetParam(), {QStringLiteral("--db-connections"), QString::number(kPool)});
  server.UseDatabase(DatabaseOfClients(GetParam(), dir.path(), kRows));
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();

  std::vector<std::unique_ptr<TRawClient>> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(SlowPeer(server.Port(), 1));
  QThread::msleep(3000);
  ExpectCallsServedPromptly(server.Port(), 5);

  const QString overloaded =
      QStringLiteral(
          "Сервер перегружен: списки, которые клиенты еще не приняли, заняли всю отведенную им память "
          "(%1 МБ); повторите действие позже")
          .arg(kHeldListsBytes >> 20);
  std::vector<size_t> refused;
  for (size_t p = 0; p < peers.size(); ++p) {
    const TListRead list = ReadList(*peers[p], 100);
    if (list.Error.isEmpty()) {
      EXPECT_EQ(kRows, list.Rows) << "peer " << p;
    } else {
      EXPECT_EQ(overloaded, list.Error) << "peer " << p;
      refused.push_back(p);
    }
  }
  ASSERT_FALSE(refused.empty());
  EXPECT_LT(refused.size(), size_t(kPeers));

  // What was held is given back: two of them, asking again and reading
  // nothing for a while, fit the server's bound and get their lists whole.
  for (int p = 0; p < 2; ++p) ASSERT_TRUE(peers[size_t(p)]->Send(Requests::Records(101, QStringLiteral("dspClient"))));
  QThread::msleep(3000);
  for (int p = 0; p < 2; ++p) {
    const TListRead list = ReadList(*peers[size_t(p)], 101);
    EXPECT_TRUE(list.Error.isEmpty()) << "peer " << p << ": " << list.Error.toStdString();
    EXPECT_EQ(kRows, list.Rows) << "peer " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, SlowListPeersTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
