// What peers can make the real server hold in memory is bounded, and a
// healthy client is served while they try: a request that unfolds into many
// values, unfinished long frames on many connections, a client that sends
// requests and takes no replies.
#include "appserver/storage/storage.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "platform/wire/frame.h"
#include "tests/support/rawclient.h"
#include "tests/support/tavrel_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define DOCREG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOCREG_ASAN 1
#endif
#endif

namespace {

constexpr qint64 kMiB = 1 << 20;
// The bound the server must keep whatever its peers send.
constexpr qint64 kBound = 512 * kMiB;

// The most memory the process has held so far (VmHWM).
qint64 PeakRss(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
  return -1;
}

void ExpectUnderBound(const TavrelProcess& server, const char* attack, [[maybe_unused]] qint64 bound = kBound) {
  const qint64 peak = PeakRss(server.Pid());
  std::printf("[ memory   ] %s: server peak RSS %.1f MiB\n", attack, double(peak) / kMiB);
#ifndef DOCREG_ASAN  // the sanitizer's own shadow memory is no measure of the server's
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, bound) << attack;
#endif
}

// A client of the ordinary kind gets its answer.
void ExpectHealthyClientServed(const TavrelProcess& server) {
  TSocketConnection healthy;
  healthy.SetPort(server.Port());
  healthy.SetServerName(RemoteModules::kRdmCommon.ProgId);
  healthy.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
  EXPECT_GT(healthy.AppServer().Call(RemoteModules::kDispNewClientID).AsInteger(), 0);
}

// 64 MiB of nulls as the arguments of one call: 64 million values decoded.
TEST(MemoryBounds, ARequestThatUnfoldsIntoManyValuesIsRefusedWhileDecoded) {
  TavrelProcess server;
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  QByteArray payload;
  payload += char(0xA5);  // a map of five
  for (const char* key : {"op", "id", "dispid", "access"}) {
    payload += char(0x60 + int(strlen(key)));
    payload += key;
    if (!strcmp(key, "op")) payload += QByteArray("\x66invoke");
    if (!strcmp(key, "id")) payload += char(0x07);
    if (!strcmp(key, "dispid")) payload += char(0x01);
    if (!strcmp(key, "access"))
      payload += QByteArray(
          "\x64"
          "call");
  }
  payload += QByteArray(
      "\x64"
      "args");
  payload += char(0x9F);  // an array of indefinite length
  payload += QByteArray(64 * kMiB, char(0xF6));
  payload += char(0xFF);
  TRawClient peer;
  ASSERT_TRUE(peer.Open(server.Port()));
  ASSERT_TRUE(peer.SendBytes(Frame::EncodeHeader(quint32(payload.size())) + payload));
  payload = QByteArray();
  const std::optional<TReply> reply = peer.Read(30000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(7u, reply->Id);
  EXPECT_FALSE(reply->Ok);
  EXPECT_TRUE(reply->Error.startsWith(
      QStringLiteral("Неверный запрос: Запрос слишком велик: его значения заняли бы в памяти больше 64 МБ")))
      << reply->Error.toStdString();
  ExpectHealthyClientServed(server);
  ExpectUnderBound(server, "64 MiB of nulls");
}

// Eight connections each begin a frame of 200 MiB and send 150 MiB of it.
TEST(MemoryBounds, UnfinishedLongFramesTogetherStayWithinTheServersBudget) {
  TavrelProcess server;
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  const QByteArray chunk(150 * kMiB, 'x');
  std::vector<std::unique_ptr<TRawClient>> peers;
  int refused = 0, holding = 0;
  for (int i = 0; i < 8; ++i) {
    peers.push_back(std::make_unique<TRawClient>());
    TRawClient& p = *peers.back();
    ASSERT_TRUE(p.Open(server.Port()));
    const bool sent = p.SendBytes(Frame::EncodeHeader(200 * kMiB)) && p.SendBytes(chunk);
    // A peer the budget refuses is told why, and closed.
    QThread::msleep(100);
    if (const std::optional<TReply> reply = p.Read(sent ? 300 : 5000)) {
      ++refused;
      EXPECT_TRUE(reply->Error.startsWith(QStringLiteral("Сервер перегружен: принятые и еще не разобранные запросы")))
          << reply->Error.toStdString();
    } else {
      ++holding;
    }
  }
  EXPECT_GE(refused, 6);
  EXPECT_GE(holding, 1);  // the first fits the budget and is still being received
  ExpectHealthyClientServed(server);
  ExpectUnderBound(server, "8 unfinished frames of 200 MiB");
}

// A client sends a hundred requests for a long list and takes no reply for a
// while: the server stops reading it instead of holding the replies.
TEST(MemoryBounds, AClientThatTakesNoRepliesIsNotReadOnUntilItDoes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("clients.sqlite");
  {
    tavrel::TStorage storage(tavrel::TDatabaseSettings::Parse(path));
    storage.CreateSchema();
    tavrel::TWriteTransaction tx(storage);
    const QString name = QString(80, QChar(u'Ж'));
    for (int id = 1; id <= 20000; ++id)
      storage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME, INN, ADDRESS) VALUES (?, ?, ?, ?)"),
                  {id, name + QString::number(id), QStringLiteral("7700000000"), name});
    tx.Commit();
  }
  TavrelProcess server;
  server.UseDatabase(path);
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  TRawClient peer;
  ASSERT_TRUE(peer.Open(server.Port()));
  peer.Send(ConnectRequest(RemoteModules::kRdmCommon));
  ASSERT_TRUE(peer.Read(30000).has_value());
  constexpr int kRequests = 100;
  for (int i = 0; i < kRequests; ++i) {
    TRequest q;
    q.Op = TRequestOp::Records;
    q.Id = quint64(100 + i);
    q.Provider = QStringLiteral("dspClient");
    peer.Send(q);
  }
  // Each list is over 3 MB: a hundred of them unread would be over 300 MB.
  QThread::msleep(3000);
  ExpectHealthyClientServed(server);
  // Not read on, it holds no more than a few of its replies.
  ExpectUnderBound(server, "100 pipelined lists of 3 MB, none taken", 128 * kMiB);
  // Taken at last, every reply comes, in order, each list whole.
  int lists = 0;
  while (lists < kRequests) {
    const std::optional<TReply> reply = peer.Read(30000);
    ASSERT_TRUE(reply.has_value()) << "after " << lists << " lists";
    ASSERT_TRUE(reply->Ok) << reply->Error.toStdString();
    ASSERT_EQ(quint64(100 + lists), reply->Id);
    if (!reply->More) ++lists;
  }
}

}  // namespace

namespace {

// What the process holds now (VmRSS).
qint64 CurrentRss(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
  return -1;
}

// What the server freed goes back to the system once the attack is over: its
// resident memory falls under "bound" within ten seconds.
void ExpectGivenBack(const TavrelProcess& server, const char* attack, [[maybe_unused]] qint64 bound = 100 * kMiB) {
  QElapsedTimer since;
  since.start();
  qint64 rss = CurrentRss(server.Pid());
  while (rss >= bound && since.elapsed() < 10000) {
    QThread::msleep(100);
    rss = CurrentRss(server.Pid());
  }
  std::printf("[ memory   ] %s: server RSS %.1f MiB %.1f s after\n", attack, double(rss) / kMiB,
              double(since.elapsed()) / 1000);
#ifndef DOCREG_ASAN
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, bound) << attack << ": still resident 10 s after";
#endif
}

// One call with the given arguments' bytes (a CBOR array, already encoded).
QByteArray InvokeFrame(const QByteArray& args) {
  QByteArray payload(
      "\xA5\x62op\x66invoke\x62id\x07\x66"
      "dispid\x01\x66"
      "access\x64"
      "call\x64"
      "args");
  payload += args;
  return Frame::EncodeHeader(quint32(payload.size())) + payload;
}

// "peers" connections at once, each sending "frame" as soon as all are open and
// reading its reply; all closed on return. The number of replies. The
// server's log is taken meanwhile: a full pipe would hold its threads up.
int SendFromManyPeers(TavrelProcess& server, int peers, const QByteArray& frame) {
  std::barrier ready(peers);
  std::atomic<int> replies{0}, done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < peers; ++i)
    threads.emplace_back([&, port = server.Port()] {
      TRawClient peer;
      const bool open = peer.Open(port);
      ready.arrive_and_wait();
      if (open) peer.SendBytes(frame);  // one the budget refuses is told why, and closed
      if (open && peer.Read(60000)) ++replies;
      ++done;
    });
  while (done < peers) server.WaitForLog([](const QString&) { return false; }, 50);
  for (std::thread& t : threads) t.join();
  return replies;
}

// 256 connections, each its own thread in the server, send 8 MiB frames at once.
TEST(MemoryBounds, ManyConnectionsSendingLongFramesAtOnceAreGivenBackAfter) {
  TavrelProcess server;
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  QByteArray text("\x81\x7A", 2);  // an array of one text of 8 MiB
  text += Frame::EncodeHeader(8 * kMiB);
  text += QByteArray(8 * kMiB, 'a');
  EXPECT_EQ(256, SendFromManyPeers(server, 256, InvokeFrame(text)));
  ExpectUnderBound(server, "256 connections each sending a frame of 8 MiB", 448 * kMiB);
  ExpectGivenBack(server, "256 connections each sending a frame of 8 MiB");
  ExpectHealthyClientServed(server);
}

// 64 connections send at once a call of four million empty texts each.
TEST(MemoryBounds, ManyRequestsOfSmallValuesAtOnceAreGivenBackAfter) {
  TavrelProcess server;
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  QByteArray texts;
  texts += char(0x9F);
  texts += QByteArray(4'000'000, char(0x60));
  texts += char(0xFF);
  EXPECT_EQ(64, SendFromManyPeers(server, 64, InvokeFrame(texts)));
  ExpectUnderBound(server, "64 requests of 4 MB of empty texts");
  ExpectGivenBack(server, "64 requests of 4 MB of empty texts");
  ExpectHealthyClientServed(server);
}

// A long frame, and in the same write the beginning of the next one: the
// connection stays open, and the room the long frame took is not kept for it.
TEST(MemoryBounds, ALongFrameIsNotHeldForTheConnectionAfterIt) {
  TavrelProcess server;
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  TRawClient peer;
  ASSERT_TRUE(peer.Open(server.Port()));
  QByteArray frames = Frame::Encode(QByteArray(128 * kMiB, 'x'));  // not a request at all
  frames += Frame::EncodeHeader(1000) + QByteArray(10, char(0xA0));
  ASSERT_TRUE(peer.SendBytes(frames));
  frames = QByteArray();
  const std::optional<TReply> reply = peer.Read(30000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->Ok);
  EXPECT_TRUE(reply->Error.startsWith(QStringLiteral("Неверный запрос"))) << reply->Error.toStdString();
  ExpectGivenBack(server, "a connection open after a frame of 128 MiB");
  EXPECT_TRUE(peer.StillOpen());  // it waits for the rest of its second frame
}

}  // namespace
