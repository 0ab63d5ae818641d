/*
 * Runs TSocketConnection against a scripted peer on a real local socket and checks what both sides
 * saw. A script gets each request with the zero-based number of its connection and returns the
 * bytes to answer with, which lets a test spoil the first connection and serve the second
 * normally. Two kinds of failure are kept apart throughout: EServerError is the server's own
 * refusal and leaves the stream in step, while ESocketError covers lost connections, timeouts and
 * bad replies. The later tests follow lists sent in parts, taken either whole or through the event
 * loop.
 */
#include "platform/data/columnstore.h"
#include "platform/data/dataset.h"
#include "platform/data/errors.h"
#include "platform/net/socketconnection.h"
#include "platform/wire/frame.h"
#include "tests/support/event_wait.h"
#include "tests/support/fakepeer.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// A connection to a peer with counters on its two events.
struct Fixture {
  // The peer has to be started first, because the port to connect to is what Start returns.
  // Nothing is connected yet, so a test can still change limits and timeouts before its first use.
  explicit Fixture(TFakePeer::Script script) : Peer(std::move(script)) {
    Connection = std::make_unique<TSocketConnection>();
    Connection->SetPort(Peer.Start());
    Connection->SetServerName(QStringLiteral("Tavrel.rdmCommon"));
    Connection->SetServerGUID(QStringLiteral("{CA383560-4D18-11D6-B0C0-001022FE327D}"));
    Connection->AfterConnect = [this](TSocketConnection& c) {
      ++AfterConnects;
      // AppServer connects on first use, so the connection must count as connected by the time
      // this runs, or the call would start connecting again.
      Server = c.AppServer();  // as a data module stores its server object
    };
    Connection->BeforeDisconnect = [this](TSocketConnection&) {
      ++BeforeDisconnects;
      // Dropping the handle here lets a test tell from Server whether the event ran.
      Server = TServerDisp();
    };
  }
  // The connection goes first: its BeforeDisconnect still writes the members below.
  ~Fixture() { Connection.reset(); }

  TFakePeer Peer;
  std::unique_ptr<TSocketConnection> Connection;
  TServerDisp Server;
  int AfterConnects = 0;
  int BeforeDisconnects = 0;
};

// Gives the peer's ordinary answers the signature of a script; the connection number plays no
// part.
QByteArray Normal(const TRequest& q, int) { return TFakePeer::Normal(q); }

// Returns the text of the expected exception, or a text that can't equal it when another Exception
// or none came. A single comparison thus checks both type and message, and a failure prints what
// really happened. E has to be caught before Exception, its base, or the first handler would take
// everything.
template <class E>
QString MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  } catch (const Exception& e) {
    return QStringLiteral("wrong exception: ") + e.Message();
  }
  return QStringLiteral("no exception");
}

TEST(SocketConnection, DefaultsAndProperties) {
  TSocketConnection c;
  EXPECT_EQ(c.Address(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(c.Port(), 211);
  EXPECT_EQ(c.ReplyTimeoutMs(), 30000);
  EXPECT_FALSE(c.Connected());
  // Read and written by name as well, through Qt's property system, since that way needs the
  // declared properties and not just the C++ accessors.
  EXPECT_EQ(c.property("Port").toInt(), 211);
  c.setProperty("ServerName", QStringLiteral("Tavrel.rdmDoc"));
  EXPECT_EQ(c.ServerName(), QStringLiteral("Tavrel.rdmDoc"));
}

TEST(SocketConnection, ConnectsOnceBindsTheModuleAndRunsItsEvents) {
  Fixture f(Normal);
  f.Connection->SetConnected(true);
  // A second connect would show up below as a second event, a second connection or a second
  // request.
  f.Connection->SetConnected(true);  // already connected: nothing
  EXPECT_TRUE(f.Connection->Connected());
  EXPECT_EQ(f.AfterConnects, 1);
  EXPECT_FALSE(f.Server.IsEmpty());
  EXPECT_EQ(f.Peer.Connections(), 1);
  const auto requests = f.Peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Op, TRequestOp::Connect);
  EXPECT_EQ(requests[0].Server, QStringLiteral("Tavrel.rdmCommon"));
  EXPECT_EQ(requests[0].Guid, QStringLiteral("{CA383560-4D18-11D6-B0C0-001022FE327D}"));

  f.Connection->SetConnected(false);
  // Disconnecting twice has to run BeforeDisconnect once, just as connecting twice runs
  // AfterConnect once.
  f.Connection->SetConnected(false);
  EXPECT_FALSE(f.Connection->Connected());
  EXPECT_EQ(f.BeforeDisconnects, 1);
  EXPECT_TRUE(f.Server.IsEmpty());
}

TEST(SocketConnection, FirstUseConnectsAndDestructionDisconnectsWithEvents) {
  Fixture f(Normal);
  // No Open before this: asking for the server object connects. The peer answers a dispatch call
  // with its first argument, so getting 17 back shows that the argument made the whole trip.
  EXPECT_EQ(f.Connection->AppServer().Get(4, {Variant(17)}), Variant(17));
  EXPECT_EQ(f.AfterConnects, 1);
  f.Connection.reset();
  EXPECT_EQ(f.BeforeDisconnects, 1);
  // BeforeDisconnect has put an empty TServerDisp into Server by now, and a call through such a
  // handle raises ESocketError.
  EXPECT_THROW(f.Server.Call(1), ESocketError);  // a handle outliving its connection
}

TEST(SocketConnection, DispatchAndProviderCallsCarryTheirArguments) {
  Fixture f(Normal);
  TServerDisp server = f.Connection->AppServer();
  EXPECT_EQ(server.Get(4, {Variant(5)}), Variant(5));
  server.Put(3, Variant(12));
  // Two arguments are sent and the first returns, which fixes their order.
  EXPECT_EQ(server.Call(1, {Variant(QDate(2024, 5, 1)), Variant(QDate(2024, 5, 31))}), Variant(QDate(2024, 5, 1)));

  const TDataPacket packet = f.Connection->GetRecords(QStringLiteral("dspDocList"),
                                                      {{QStringLiteral("FromDate"), Variant(QDate(2024, 1, 1))}});
  ASSERT_EQ(packet.Rows.size(), 1u);
  EXPECT_EQ(packet.Rows[0][0], Variant(QStringLiteral("dspDocList")));

  TDelta delta;
  delta.Fields = packet.Fields;
  TChange del;
  del.Kind = TUpdateKind::Delete;
  del.Old = {Variant("x")};
  // The peer refuses each change and numbers its refusals from 0, so the second error reads "Отказ
  // 1". With -1 as the limit both errors are reported.
  delta.Changes = {del, del};
  const TApplyResult result = f.Connection->ApplyUpdates(QStringLiteral("dspClient"), delta, -1);
  EXPECT_EQ(result.ErrorCount, 2);
  ASSERT_EQ(result.Errors.size(), 2u);
  EXPECT_EQ(result.Errors[1].Message, QStringLiteral("Отказ 1"));

  const auto q = f.Peer.Requests();
  // Six requests: the connect that AppServer caused, then get, put, call, records and apply. Index
  // 0 is therefore the connect and the calls start at 1.
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[1].Access, TInvokeAccess::Get);
  EXPECT_EQ(q[1].DispId, 4);
  EXPECT_EQ(q[2].Access, TInvokeAccess::Put);
  EXPECT_EQ(q[2].Args, std::vector<Variant>{Variant(12)});
  EXPECT_EQ(q[3].Access, TInvokeAccess::Call);
  EXPECT_EQ(q[3].Args.size(), 2u);
  EXPECT_EQ(q[4].Op, TRequestOp::Records);
  EXPECT_EQ(q[4].Params[0].first, QStringLiteral("FromDate"));
  EXPECT_EQ(q[5].Op, TRequestOp::Apply);
  EXPECT_EQ(q[5].MaxErrors, -1);
  EXPECT_EQ(q[5].Delta, delta);
  for (size_t i = 1; i < q.size(); ++i) EXPECT_GT(q[i].Id, q[i - 1].Id);  // ids are fresh
}

// The provider's name picks the answer here: "dspNone" is refused, "dspEmpty" gets a successful
// reply without a packet, and any other name gets a normal list.
TEST(SocketConnection, RecordsInColumnsOpenADataSetAsRowsDo) {
  Fixture f([](const TRequest& q, int) {
    if (q.Op == TRequestOp::Records && q.Provider == QStringLiteral("dspNone"))
      return TFakePeer::Error(q, QStringLiteral("Провайдер не найден"));
    if (q.Op == TRequestOp::Records && q.Provider == QStringLiteral("dspEmpty")) {
      TReply r;
      r.Id = q.Id;
      return MessageCodec::EncodeReply(r);  // ok, but no packet
    }
    return TFakePeer::Normal(q);
  });
  TClientDataSet ds(QStringLiteral("cdsClient"));
  ds.SetRemoteServer(f.Connection.get());
  ds.SetProviderName(QStringLiteral("dspClient"));
  // Open both connects and fetches, so server and provider have to be set before it.
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("dspClient"));
  ds.Close();

  TColumnarPacket columns;
  EXPECT_EQ(MessageOf<EServerError>([&] { f.Connection->GetRecordColumns(QStringLiteral("dspNone"), {}, columns); }),
            QStringLiteral("Провайдер не найден"));
  // A reply that decodes but lacks its packet is a bad answer, hence ESocketError. Its frame was
  // read to the end, however, so the stream is still in step and the connection is kept, as the
  // checks below require.
  EXPECT_EQ(MessageOf<ESocketError>([&] { f.Connection->GetRecordColumns(QStringLiteral("dspEmpty"), {}, columns); }),
            QStringLiteral("Неверный ответ сервера приложений 127.0.0.1:%1: нет \"packet\"").arg(f.Connection->Port()));
  EXPECT_TRUE(f.Connection->Connected());
  EXPECT_EQ(f.Peer.Connections(), 1);
  const auto q = f.Peer.Requests();
  // The connect and three fetches; closing the data set sent nothing.
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[1].Op, TRequestOp::Records);
  EXPECT_EQ(q[1].Provider, QStringLiteral("dspClient"));
}

TEST(SocketConnection, BadRecordsReplyBreaksTheConnection) {
  Fixture f([](const TRequest& q, int connection) {
    if (connection == 0 && q.Op == TRequestOp::Records) {
      QByteArray reply = TFakePeer::Normal(q);
      // 0x64 announces a text of four bytes, and the replacement also has four. The CBOR structure
      // stays intact, so it is the check of the text itself that must refuse the reply, 0xc0 being
      // a byte that valid UTF-8 can't contain.
      return reply.replace(QByteArray("\x64NAME"), QByteArray("\x64N\xc0ME"));  // invalid UTF-8 in the packet
    }
    return TFakePeer::Normal(q);
  });
  TColumnarPacket columns;
  const QString message =
      MessageOf<ESocketError>([&] { f.Connection->GetRecordColumns(QStringLiteral("dspClient"), {}, columns); });
  EXPECT_TRUE(message.startsWith(QStringLiteral("Неверный ответ сервера приложений"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("текст не в кодировке UTF-8"))) << message.toStdString();
  EXPECT_FALSE(f.Connection->Connected());
  EXPECT_EQ(f.BeforeDisconnects, 1);
  // The columns object is the one the failed fetch was given. A single row afterwards shows that
  // nothing from the broken packet was left in it.
  EXPECT_TRUE(f.Connection->GetRecordColumns(QStringLiteral("dspClient"), {}, columns));
  EXPECT_EQ(columns.RowCount, 1);
  EXPECT_EQ(f.Peer.Connections(), 2);
}

TEST(SocketConnection, RefusedConnectionNamesAddressAndPort) {
  TSocketConnection c;
  const quint16 port = ClosedPort();
  c.SetPort(port);
  int after = 0;
  c.AfterConnect = [&](TSocketConnection&) { ++after; };
  EXPECT_EQ(MessageOf<ESocketError>([&] { c.SetConnected(true); }),
            QStringLiteral("Не удается подключиться к серверу приложений 127.0.0.1:%1").arg(port));
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(after, 0);
  // A fetch connects by itself, so it fails in the same way as the explicit attempt.
  EXPECT_THROW(c.GetRecords(QStringLiteral("dspClient"), {}), ESocketError);
}

// The socket connects but the server refuses to bind the module. That doesn't count as connected,
// so neither event runs: BeforeDisconnect belongs only to a connection whose AfterConnect was due.
TEST(SocketConnection, ServerRefusingTheModuleLeavesItUnconnected) {
  Fixture f([](const TRequest& q, int) {
    return q.Op == TRequestOp::Connect ? TFakePeer::Error(q, QStringLiteral("Неизвестный модуль 'X'"))
                                       : TFakePeer::Normal(q);
  });
  EXPECT_EQ(MessageOf<EServerError>([&] { f.Connection->Open(); }), QStringLiteral("Неизвестный модуль 'X'"));
  EXPECT_FALSE(f.Connection->Connected());
  EXPECT_EQ(f.AfterConnects, 0);
  f.Connection.reset();
  EXPECT_EQ(f.BeforeDisconnects, 0);
}

TEST(SocketConnection, ServerErrorRaisesItsTextAndKeepsTheConnection) {
  Fixture f([](const TRequest& q, int) {
    if (q.Op == TRequestOp::Invoke && q.DispId == 4) return TFakePeer::Error(q, QStringLiteral("Клиент 99 не найден"));
    return TFakePeer::Normal(q);
  });
  TServerDisp server = f.Connection->AppServer();
  // The server's text is passed on word for word, with no address added, unlike the texts of
  // socket errors.
  EXPECT_EQ(MessageOf<EServerError>([&] { server.Get(4, {Variant(99)}); }), QStringLiteral("Клиент 99 не найден"));
  EXPECT_TRUE(f.Connection->Connected());
  EXPECT_EQ(server.Call(1, {Variant(7)}), Variant(7));
  // The later call used the same socket; a silent reconnect would make this 2.
  EXPECT_EQ(f.Peer.Connections(), 1);
}

// The first connection fails in the given way during the call after the connect;
// the connection must report it, be marked broken once, and reconnect on next use.
void ExpectBrokenThenReconnects(Fixture& f, const QString& expectedPrefix) {
  f.Connection->Open();
  // An assertion that fails in a helper leaves only the helper, so callers must not rely on its
  // outcome for later steps.
  ASSERT_EQ(f.AfterConnects, 1);
  const QString message = MessageOf<ESocketError>([&] { f.Connection->AppServer().Call(1, {Variant(1)}); });
  EXPECT_TRUE(message.startsWith(expectedPrefix)) << message.toStdString();
  // Whatever the kind of failure, the user has to be told which server it was.
  EXPECT_TRUE(message.contains(QStringLiteral("127.0.0.1:%1").arg(f.Connection->Port()))) << message.toStdString();
  EXPECT_FALSE(f.Connection->Connected());
  EXPECT_EQ(f.BeforeDisconnects, 1);
  EXPECT_TRUE(f.Server.IsEmpty());

  // The next use connects again without any call to Open.
  EXPECT_EQ(f.Connection->AppServer().Call(1, {Variant(2)}), Variant(2));
  EXPECT_EQ(f.Peer.Connections(), 2);
  EXPECT_EQ(f.AfterConnects, 2);
  f.Connection.reset();
  EXPECT_EQ(f.BeforeDisconnects, 2);  // not run again for the broken one
}

TEST(SocketConnection, PeerClosingMidRequestIsALostConnection) {
  Fixture f(Normal);
  TRequest bind;
  bind.Op = TRequestOp::Connect;
  bind.Id = 1;
  bind.Server = f.Connection->ServerName();
  bind.Guid = f.Connection->ServerGUID();
  // The count covers the whole connect request, so that one is answered, and then three bytes of
  // the next frame, fewer than its four-byte header. The request built above must encode to the
  // same size as the one the connection sends, so it repeats the same server, GUID and a one-byte
  // id.
  f.Peer.SetCloseFirstAfterBytes(Frame::Encode(MessageCodec::EncodeRequest(bind)).size() + 3);
  ExpectBrokenThenReconnects(f, QStringLiteral("Соединение с сервером приложений"));
}

TEST(SocketConnection, AnIdleConnectionTheServerClosedIsOpenedAgainBeforeTheNextRequest) {
  // The first connection is closed by the server once bound, as a restart would.
  Fixture f([](const TRequest& q, int connection) {
    // The prefix tells the peer to close after sending this reply.
    return connection == 0 ? TFakePeer::kThenClose + TFakePeer::Normal(q) : TFakePeer::Normal(q);
  });
  f.Connection->Open();
  // Sleeping doesn't run the event loop, so the client's socket isn't told of the close while
  // waiting. The connection has to find out for itself when the next request is made. The wait
  // ends after about five seconds if the peer doesn't close.
  for (int waited = 0; f.Peer.Disconnections() == 0 && waited < 5000; waited += 10) QThread::msleep(10);
  ASSERT_EQ(1, f.Peer.Disconnections());
  EXPECT_EQ(f.Connection->AppServer().Get(4, {Variant(17)}), Variant(17));  // no error on the way
  EXPECT_EQ(2, f.Peer.Connections());
  // The closed connection still gets its BeforeDisconnect, which makes the events pair up:
  // connect, disconnect, connect.
  EXPECT_EQ(1, f.BeforeDisconnects);
  EXPECT_EQ(2, f.AfterConnects);
}

// The records of a peer that sends them in three parts, the second with a
// field named "secondName" (the others "NAME").
QByteArray InParts(const TRequest& q, const QString& secondName) {
  if (q.Op != TRequestOp::Records) return TFakePeer::Normal(q);
  QByteArray frames;
  for (int part = 0; part < 3; ++part) {
    TReply r;
    r.Id = q.Id;
    // Set on parts 0 and 1 and clear on part 2; the clear flag is what ends the list. All three
    // replies bear the id of the one request.
    r.More = part < 2;
    TDataPacket p;
    p.Fields = {TFieldDef{.Name = part == 1 ? secondName : QStringLiteral("NAME"), .DataType = TFieldType::String}};
    // Rows are numbered through the parts (0 and 1, 2 and 3, 4 and 5), so a lost, repeated or
    // swapped part changes the sequence.
    p.Rows = {{Variant(QStringLiteral("строка %1").arg(2 * part))},
              {Variant(QStringLiteral("строка %1").arg(2 * part + 1))}};
    r.Packet = p;
    frames += Frame::Encode(MessageCodec::EncodeReply(r));
  }
  // Several frames answer one request here, so they are framed already, and kRaw has the peer send
  // them as they are.
  return TFakePeer::kRaw + frames;
}

TEST(SocketConnection, AListInPartsArrivesWholeInBothForms) {
  Fixture f([](const TRequest& q, int) { return InParts(q, QStringLiteral("NAME")); });
  const TDataPacket rows = f.Connection->GetRecords("dspClient", {});
  TColumnarPacket columns;
  ASSERT_TRUE(f.Connection->GetRecordColumns("dspClient", {}, columns));
  ASSERT_EQ(6u, rows.Rows.size());
  ASSERT_EQ(6, columns.RowCount);
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(Variant(QStringLiteral("строка %1").arg(r)), rows.Rows[size_t(r)][0]);
    EXPECT_EQ(Variant(QStringLiteral("строка %1").arg(r)), columns.Columns[0].Get(r));
  }
  // Had a part been left unread, it would be taken for the reply to this call.
  EXPECT_EQ(f.Connection->AppServer().Get(4, {Variant(17)}), Variant(17));  // still in step
}

TEST(SocketConnection, PartsOfAListWithOtherFieldsBreakTheConnection) {
  Fixture f([](const TRequest& q, int) { return InParts(q, QStringLiteral("OTHER")); });
  TColumnarPacket columns;
  // The second fetch starts on a broken connection, so it connects again and meets the same bad
  // list. Both forms must refuse it instead of joining columns that don't match.
  for (const auto& fetch :
       std::vector<std::function<void()>>{[&] { f.Connection->GetRecords("dspClient", {}); },
                                          [&] { f.Connection->GetRecordColumns("dspClient", {}, columns); }}) {
    EXPECT_TRUE(MessageOf<ESocketError>(fetch).startsWith(QStringLiteral("Неверный ответ сервера приложений")));
    EXPECT_FALSE(f.Connection->Connected());
  }
}

TEST(SocketConnection, SilentPeerTimesOut) {
  Fixture f([](const TRequest& q, int connection) {
    // An empty answer makes the peer stay silent with the socket open, so nothing but the timeout
    // can end the wait.
    return connection == 0 && q.Op == TRequestOp::Invoke ? QByteArray() : TFakePeer::Normal(q);
  });
  f.Connection->SetReplyTimeoutMs(300);
  ExpectBrokenThenReconnects(f, QStringLiteral("Сервер приложений 127.0.0.1"));
}

TEST(SocketConnection, SilentPeerTimesOutTheConnectItself) {
  Fixture f([](const TRequest&, int) { return QByteArray(); });
  f.Connection->SetReplyTimeoutMs(200);
  const QString message = MessageOf<ESocketError>([&] { f.Connection->Open(); });
  // The 200 ms limit appears as seconds with a decimal comma, and it applies to the binding
  // request as well as to later ones.
  EXPECT_EQ(message, QStringLiteral("Сервер приложений 127.0.0.1:%1 не ответил за 0,2 с").arg(f.Connection->Port()));
  EXPECT_FALSE(f.Connection->Connected());
  EXPECT_EQ(f.AfterConnects, 0);
}

// A list of "parts" parts of "rows" rows each (an ID and a number of 40
// characters), optionally refused by the server after "refuseAfter" parts.
QByteArray Numbered(const TRequest& q, int parts, int rows, int refuseAfter = -1) {
  if (q.Op != TRequestOp::Records) return TFakePeer::Normal(q);
  QByteArray frames;
  for (int part = 0; part < parts; ++part) {
    // The refusal takes the place of the part with this index: with 3, parts 0 to 2 are sent and
    // then the error, which ends the list. The default of -1 matches no part.
    if (part == refuseAfter) {
      frames += Frame::Encode(MessageCodec::EncodeReply(TReply::Failure(q.Id, QStringLiteral("Отказ сервера"))));
      break;
    }
    TReply r;
    r.Id = q.Id;
    r.More = part + 1 < parts;
    TDataPacket p;
    p.Fields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
                TFieldDef{.Name = "NUM", .DataType = TFieldType::String, .Size = 40}};
    for (int row = 0; row < rows; ++row) {
      // Ids continue across parts. With 500 rows a part, row 5 of part 2 has the id 1005.
      const int id = part * rows + row;
      p.Rows.push_back({Variant(id), Variant(QStringLiteral("%1").arg(id, 40, 10, QChar('0')))});
    }
    r.Packet = p;
    frames += Frame::Encode(MessageCodec::EncodeReply(r));
  }
  return TFakePeer::kRaw + frames;
}

constexpr int kParts = 40, kPartRows = 500;  // about 26 KB a part on the wire

QByteArray LongList(const TRequest& q, int) { return Numbered(q, kParts, kPartRows); }

// What a list's receiver was handed.
struct TReceived : IListReceiver {
  std::vector<int> Ids;
  int Calls = 0;
  bool Last = false;
  QString Failure;
  void ListRows(TColumnarPacket& rows, bool last) override {
    ++Calls;
    for (int r = 0; r < rows.RowCount; ++r) Ids.push_back(rows.Columns[0].Get(r).AsInteger());
    Last = last;
  }
  void ListFailed(const Exception& error) override { Failure = error.Message(); }
};

// The range is half open: Ids(500, 20000) holds 500 to 19999, which is 19500 numbers. "to" must
// not be less than "from", or the size would wrap to a huge value.
std::vector<int> Ids(int from, int to) {
  std::vector<int> ids(static_cast<size_t>(to - from));
  std::iota(ids.begin(), ids.end(), from);
  return ids;
}

TEST(SocketConnection, AListIsBoundedByWhatItsRowsTakeNotByTheFrame) {
  Fixture f(LongList);
  // The frame limit is checked against each part by itself, so a list of 20000 rows passes
  // although no single frame could carry it.
  f.Connection->SetMaxFrameBytes(64 * 1024);  // each part fits, the list is 16 times that
  TColumnarPacket columns;
  ASSERT_TRUE(f.Connection->GetRecordColumns("dspDocList", {}, columns));
  EXPECT_EQ(kParts * kPartRows, columns.RowCount);
  EXPECT_EQ(size_t(kParts * kPartRows), f.Connection->GetRecords("dspDocList", {}).Rows.size());

  // This limit is on the joined list in the client's memory, so it is passed midway, after several
  // parts that were each acceptable.
  f.Connection->SetMaxListBytes(256 * 1024);
  const QString refusal = QStringLiteral(
      "Список слишком велик: в памяти клиента он занял бы больше 256 КБ, допустимых для одного списка. Выберите "
      "период короче");
  TColumnarPacket again;
  EXPECT_EQ(refusal, MessageOf<ESocketError>([&] { f.Connection->GetRecordColumns("dspDocList", {}, again); }));
  EXPECT_FALSE(f.Connection->Connected());  // the rest of the list was on its way
  // The fetch connects again first, and the row form has to obey the same bound with the same
  // text.
  EXPECT_EQ(refusal, MessageOf<ESocketError>([&] { f.Connection->GetRecords("dspDocList", {}); }));
  EXPECT_EQ(f.Connection->AppServer().Get(4, {Variant(17)}), Variant(17));
}

TEST(SocketConnection, ALongListComesFromTheEventLoopAfterItsFirstPart) {
  Fixture f(LongList);
  TReceived received;
  TColumnarPacket first;
  // True means that more parts are to come. The first part is already in "first", while the others
  // go to the receiver, which has to outlive the list or be taken off with StopList.
  ASSERT_TRUE(f.Connection->BeginRecordColumns("dspDocList", {}, first, &received));
  EXPECT_EQ(kPartRows, first.RowCount);
  EXPECT_EQ(0, received.Calls);  // only from the event loop
  EXPECT_TRUE(f.Connection->ListArriving());
  // qWaitFor runs the event loop, without which the remaining parts would not be handed over.
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.Last; }, 10000));
  // Starts at 500, since the rows returned in the first part aren't given to the receiver again.
  EXPECT_EQ(Ids(kPartRows, kParts * kPartRows), received.Ids);
  EXPECT_TRUE(received.Failure.isEmpty());
  EXPECT_FALSE(f.Connection->ListArriving());
  EXPECT_EQ(f.Connection->AppServer().Get(4, {Variant(17)}), Variant(17));
  EXPECT_EQ(1, f.Peer.Connections());

  // A list of one part is all there in the first.
  Fixture one([](const TRequest& q, int) { return Numbered(q, 1, 3); });
  TReceived none;
  EXPECT_FALSE(one.Connection->BeginRecordColumns("dspDocList", {}, first, &none));
  EXPECT_EQ(3, first.RowCount);
  // Gives a late delivery the chance to happen, so that the zero below means something. The list
  // was complete when the call returned false, hence the receiver isn't called even to say so.
  DrainEvents();
  EXPECT_EQ(0, none.Calls);
}

TEST(SocketConnection, ARequestWhileAListArrivesTakesTheRestFirstAndHandsItOverLater) {
  Fixture f(LongList);
  TReceived received;
  TColumnarPacket first;
  ASSERT_TRUE(f.Connection->BeginRecordColumns("dspDocList", {}, first, &received));
  // The answer to this call stands behind the remaining parts in the stream. They have to be read
  // and kept first, and the list counts as arrived although its receiver has seen nothing.
  EXPECT_EQ(f.Connection->AppServer().Get(4, {Variant(17)}), Variant(17));
  EXPECT_FALSE(f.Connection->ListArriving());
  // The receiver isn't called from inside another request, where its owner may not expect rows.
  EXPECT_EQ(0, received.Calls);
  DrainEvents();
  EXPECT_TRUE(received.Last);
  // Parts kept back come out complete and in order.
  EXPECT_EQ(Ids(kPartRows, kParts * kPartRows), received.Ids);
  EXPECT_EQ(1, f.Peer.Connections());
}

TEST(SocketConnection, AStoppedListCutsTheConnectionAndTheNextRequestConnectsAgain) {
  Fixture f(LongList);
  TReceived received;
  TColumnarPacket first;
  ASSERT_TRUE(f.Connection->BeginRecordColumns("dspDocList", {}, first, &received));
  // The rest of the list is still on its way and would stand before any later reply. Cutting the
  // connection gets rid of it without reading it all, and the next request pays with a new
  // connect.
  f.Connection->StopList(&received);
  EXPECT_FALSE(f.Connection->ListArriving());
  EXPECT_FALSE(f.Connection->Connected());
  EXPECT_EQ(1, f.BeforeDisconnects);
  DrainEvents();
  // Once StopList has returned the receiver gets nothing more, not even a failure, so it may be
  // destroyed.
  EXPECT_EQ(0, received.Calls);
  EXPECT_EQ(f.Connection->AppServer().Get(4, {Variant(17)}), Variant(17));
  EXPECT_EQ(2, f.Peer.Connections());
  // And a list again, whole.
  TReceived next;
  // Stopping one list must leave no state behind that would cut short or mix up the next.
  ASSERT_TRUE(f.Connection->BeginRecordColumns("dspDocList", {}, first, &next));
  ASSERT_TRUE(QTest::qWaitFor([&] { return next.Last; }, 10000));
  EXPECT_EQ(Ids(kPartRows, kParts * kPartRows), next.Ids);
}

TEST(SocketConnection, ABoundPassedOrARefusalAfterSomePartsIsTheReceiversFailure) {
  // The two cases differ in what remains in the stream. Passing the bound leaves unread parts, so
  // the connection has to go; a refusal is the last frame of the list, so the connection stays
  // usable.
  struct Case {
    const char* Name;
    qint64 MaxListBytes;
    int RefuseAfter;
    QString Failure;
    bool StaysConnected;
  } cases[] = {
      {"bound", 256 * 1024, -1,
       "Список слишком велик: в памяти клиента он занял бы больше 256 КБ, допустимых для одного списка. Выберите "
       "период короче",
       false},
      {"refusal", TSocketConnection::DefaultMaxListBytes(), 3, "Отказ сервера", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The script holds c by reference, which works because the fixture and its peer end with each
    // turn of the loop.
    Fixture f([&c](const TRequest& q, int) { return Numbered(q, kParts, kPartRows, c.RefuseAfter); });
    f.Connection->SetMaxListBytes(c.MaxListBytes);
    TReceived received;
    TColumnarPacket first;
    // The first part is within the bound and comes before the refusal, so starting succeeds in
    // both cases and the failure can reach only the receiver.
    ASSERT_TRUE(f.Connection->BeginRecordColumns("dspDocList", {}, first, &received));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.Failure.isEmpty(); }, 10000));
    EXPECT_EQ(c.Failure, received.Failure);
    // A failed list has no final call to ListRows; the receiver learns of the end through
    // ListFailed alone.
    EXPECT_FALSE(received.Last);
    EXPECT_EQ(c.StaysConnected, f.Connection->Connected());
    EXPECT_EQ(f.Connection->AppServer().Get(4, {Variant(17)}), Variant(17));
  }
}

struct GarbageCase {
  const char* Name;
  QByteArray Reply;  // what the first call is answered with
};

class SocketConnectionGarbage : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(SocketConnectionGarbage, BadReplyBreaksTheConnection) {
  // Copied, so that the script has its own bytes.
  const QByteArray bad = GetParam().Reply;
  Fixture f([bad](const TRequest& q, int connection) {
    // Only the call is spoiled. The connect before it is answered normally, as
    // ExpectBrokenThenReconnects needs a connection that was up.
    return connection == 0 && q.Op == TRequestOp::Invoke ? bad : TFakePeer::Normal(q);
  });
  ExpectBrokenThenReconnects(f, QStringLiteral("Неверный ответ сервера приложений"));
}

// Builds a reply that is valid in itself, so that nothing but its id can be the reason to refuse
// it.
TReply WithId(quint64 id) {
  TReply r;
  r.Id = id;
  return r;
}

// The answers go wrong at successive levels: bytes that aren't CBOR, CBOR that isn't a map, a good
// reply to another request, a frame without content, and a length above the limit. The last two
// are sent raw because they concern the frame itself. The names become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, SocketConnectionGarbage,
                         ::testing::Values(GarbageCase{"NotCbor", QByteArray("\xff\xfe garbage")},
                                           GarbageCase{"NotAMap", QByteArray("\x83\x01\x02\x03")},
                                           GarbageCase{"WrongId", MessageCodec::EncodeReply(WithId(999))},
                                           GarbageCase{"EmptyFrame", TFakePeer::kRaw + Frame::Encode(QByteArray())},
                                           GarbageCase{"OversizedFrame",
                                                       TFakePeer::kRaw + QByteArray("\xff\xff\xff\xff trailing")}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
