// What peers can make the real server hold in memory is bounded, and a
// healthy client is served while they try: a request that unfolds into many
// values, unfinished long frames on many connections, a client that sends
// requests and takes no replies.
#include "appserver/storage/storage.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "platform/wire/frame.h"
#include "tests/support/rawclient.h"
#include "tests/support/sanitizer.h"
#include "tests/support/tavrel_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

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

// A healthy client that calls the server every few milliseconds from before
// an attack until Report: every call must be answered, and how long they took
// is printed beside the attack's memory.
class THealthyProbe {
 public:
  explicit THealthyProbe(quint16 port) {
    EXPECT_TRUE(FPeer.Open(port));
    FPeer.Send(ConnectRequest(RemoteModules::kRdmCommon));
    EXPECT_TRUE(FPeer.Read(30000).has_value());
    FThread = std::thread([this] { Run(); });
  }
  ~THealthyProbe() { Stop(); }

  void Report(const char* attack) {
    Stop();
    EXPECT_EQ(0, FFailures) << attack << ": calls of a healthy client not answered";
    if (FMs.empty()) return;
    std::sort(FMs.begin(), FMs.end());
    const auto at = [this](double q) { return FMs[std::min(FMs.size() - 1, size_t(q * double(FMs.size())))]; };
    std::printf("[ healthy  ] %s: %zu calls, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", attack, FMs.size(), at(0.5),
                at(0.99), FMs.back());
  }

 private:
  void Run() {
    for (quint64 id = 10; !FStop; ++id) {
      QElapsedTimer took;
      took.start();
      FPeer.Send(Requests::Invoke(id, RemoteModules::kDispNewClientID, TInvokeAccess::Call));
      const std::optional<TReply> reply = FPeer.Read(60000);
      if (!reply || !reply->Ok) {
        ++FFailures;
        return;
      }
      FMs.push_back(double(took.nsecsElapsed()) / 1e6);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }

  TRawClient FPeer;
  std::atomic<bool> FStop{false};
  int FFailures = 0;  // written by the probe's thread until it is joined
  std::vector<double> FMs;
  std::thread FThread;
};

// The CBOR of a text shorter than 24 bytes.
QByteArray Text(const char* text) {
  const QByteArray utf8(text);
  return char(0x60 + utf8.size()) + utf8;
}

// {"op": op, "id": 9, <members>}, with "items" after the members' head, each
// "item" "times" times, and the tail that closes them.
QByteArray Request(const char* op, const QByteArray& head, const QByteArray& item, qint64 times,
                   const QByteArray& tail) {
  QByteArray payload = char(0xBF) + Text("op") + Text(op) + Text("id") + char(0x09) + head;
  payload.reserve(payload.size() + item.size() * times + tail.size() + 1);
  for (qint64 i = 0; i < times; ++i) payload += item;
  return payload + tail + char(0xFF);
}

// An invoke whose argument is {"fields": [], "rows": [[] ...]}: "bytes" of empty rows.
QByteArray EmptyRows(qint64 bytes) {
  return Request("invoke",
                 Text("dispid") + char(0x01) + Text("access") + Text("call") + Text("args") + char(0x81) + char(0xA2) +
                     Text("fields") + char(0x80) + Text("rows") + char(0x9F),
                 QByteArray(1, char(0x80)), bytes, QByteArray(1, char(0xFF)));
}

// An apply of {"fields": [], "changes": [{"kind": "delete", "old": []} ...]}: "bytes" of them.
QByteArray EmptyChanges(qint64 bytes) {
  const QByteArray change = char(0xA2) + Text("kind") + Text("delete") + Text("old") + char(0x80);
  return Request("apply",
                 Text("provider") + Text("p") + Text("delta") + char(0xA2) + Text("fields") + char(0x80) +
                     Text("changes") + char(0x9F),
                 change, bytes / change.size(), QByteArray(1, char(0xFF)));
}

// A records request with "bytes" of parameters named by a MiB of letters each, each null.
QByteArray ParameterNames(qint64 bytes) {
  const char head[] = {char(0x7A), char(0x00), char(0x10), char(0x00), char(0x00)};  // a text of 1 MiB
  const QByteArray parameter = QByteArray(head, sizeof head) + QByteArray(kMiB, 'a') + char(0xF6);
  return Request("records", Text("provider") + Text("p") + Text("params") + char(0xBF), parameter,
                 bytes / parameter.size(), QByteArray(1, char(0xFF)));
}

// Sends one request frame and returns the reply to it.
std::optional<TReply> SendRequest(const TavrelProcess& server, QByteArray payload) {
  TRawClient peer;
  if (!peer.Open(server.Port())) return std::nullopt;
  // A server that refuses the frame before it is whole may close before all of it is sent: its refusal is read all the
  // same.
  peer.SendBytes(Frame::EncodeHeader(quint32(payload.size())) + payload);
  payload = QByteArray();
  return peer.Read(60000);
}

// Each shape of request that unfolds most per byte is refused while it is
// decoded, at a memory bounded by the request's budget, not by what it would take.
TEST(MemoryBounds, RequestsOfEmptyContainersAreRefusedWhileDecoded) {
  struct Case {
    const char* Name;
    QByteArray (*Build)(qint64);
    qint64 Bytes;
  } cases[] = {
      {"64 MiB of empty rows", EmptyRows, 64 * kMiB},
      {"64 MiB of empty changes", EmptyChanges, 64 * kMiB},
      {"200 MiB of parameter names", ParameterNames, 200 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TavrelProcess server;
    ASSERT_TRUE(server.Start()) << server.Log().toStdString();
    THealthyProbe probe(server.Port());
    const std::optional<TReply> reply = SendRequest(server, c.Build(c.Bytes));
    probe.Report(c.Name);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(9u, reply->Id);
    EXPECT_FALSE(reply->Ok);
    EXPECT_TRUE(reply->Error.startsWith(
        QStringLiteral("Неверный запрос: Запрос слишком велик: его значения заняли бы в памяти больше 64 МБ")))
        << reply->Error.toStdString();
    ExpectHealthyClientServed(server);
    // The frame itself, what decoding it may take, and the server's own.
    ExpectUnderBound(server, c.Name, c.Bytes + 256 * kMiB);
  }
}

// The address space the process has mapped so far (VmSize).
qint64 AddressSpace(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmSize:")) return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
  return -1;
}

// Under a limit of its address space, a server that cannot have the memory a
// request asks for refuses that request and goes on serving the others. The
// tighter limits fail the allocations of receiving the frame or of decoding it
// (where they fail depends on the allocator), the loosest leaves it to the
// decode budget.
TEST(MemoryBounds, AServerShortOfMemoryRefusesTheRequestAndGoesOn) {
#ifdef DOCREG_ASAN
  GTEST_SKIP() << "the sanitizer reserves more address space than any such limit";
#else
  int outOfMemory = 0;  // refusals for an allocation that failed, not for the budget
  for (const qint64 room : {160 * kMiB, 170 * kMiB, 180 * kMiB, 190 * kMiB, 200 * kMiB, 2048 * kMiB}) {
    SCOPED_TRACE(room / kMiB);
    TavrelProcess server;
    ASSERT_TRUE(server.Start()) << server.Log().toStdString();
    const qint64 mapped = AddressSpace(server.Pid());
    ASSERT_GT(mapped, 0);
    const rlimit limit{rlim_t(mapped + room), rlim_t(mapped + room)};
    ASSERT_EQ(0, prlimit(pid_t(server.Pid()), RLIMIT_AS, &limit, nullptr)) << strerror(errno);
    const std::optional<TReply> reply = SendRequest(server, EmptyRows(100 * kMiB));
    ASSERT_TRUE(reply.has_value()) << server.Log().toStdString();
    EXPECT_FALSE(reply->Ok);
    std::printf("[ memory   ] %lld MiB of room: %s\n", room / kMiB, qPrintable(reply->Error));
    const bool shortOfMemory =
        reply->Error ==
        QStringLiteral("Недостаточно памяти для запроса: сервер не может выполнить его сейчас, повторите позже");
    outOfMemory += shortOfMemory;
    EXPECT_TRUE(shortOfMemory || reply->Error.startsWith(QStringLiteral("Неверный запрос: Запрос слишком велик")))
        << reply->Error.toStdString();
    ExpectHealthyClientServed(server);
    EXPECT_NE(0, server.Pid()) << "the server ended: " << server.Log().toStdString();
  }
  EXPECT_GE(outOfMemory, 1) << "no limit made an allocation fail";
#endif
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
  THealthyProbe probe(server.Port());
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
  probe.Report("8 unfinished frames of 200 MiB");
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
  THealthyProbe probe(server.Port());
  EXPECT_EQ(256, SendFromManyPeers(server, 256, InvokeFrame(text)));
  probe.Report("256 connections each sending a frame of 8 MiB");
  ExpectUnderBound(server, "256 connections each sending a frame of 8 MiB");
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
  THealthyProbe probe(server.Port());
  EXPECT_EQ(64, SendFromManyPeers(server, 64, InvokeFrame(texts)));
  probe.Report("64 requests of 4 MB of empty texts");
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
