// The real tavrel process on a free loopback port, over the client's socket
// connection and over raw frames.
#include "appserver/modules/rdmcommon.h"
#include "appserver/storage/storage.h"
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "platform/wire/frame.h"
#include "platform/wire/message.h"
#include "tests/appserver/deltabuilder.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/rawclient.h"
#include "tests/support/tavrel_process.h"

#include <QCborMap>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using namespace tavrel;

using RemoteModules::TModuleId;

// The single day every document in these tests carries. Periods are asked for from this day to
// this day, so the lists and the report must count both ends as inside.
const QDate kDay(2024, 5, 20);

// Holds once the server's log shows exactly "open" connections open.
std::function<bool(const QString&)> OpenConnectionsAre(int open) {
  // The log only grows, so the state is a difference of counts: three "connection open " lines and
  // two "connection closed " lines mean 1. The blank at the end belongs to the pattern. The
  // "connection over the limit of 2 refused" line matches neither.
  return [open](const QString& log) {
    return log.count(QStringLiteral("connection open ")) - log.count(QStringLiteral("connection closed ")) == open;
  };
}

// Runs each test once per storage, with a server process of its own, so ids, clients and log lines
// of one test never reach another.
class ServerTest : public ::testing::TestWithParam<TestStorage> {
 protected:
  void SetUp() override {
    // Limits small enough to reach in a test: a frame header announcing 1048576 bytes is over
    // 65536, and a stalled frame is dropped well inside the 3000 ms that the hostile bytes test
    // waits.
    Server = std::make_unique<TavrelProcess>(GetParam(), QStringList{"--max-frame", "65536", "--frame-timeout", "1"});
    // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a server that
    // did not start.
    ASSERT_TRUE(Server->Start()) << Server->Log().toStdString();
  }
  void TearDown() override {
    // The server runs in another process, so its log is often the only account of why a check
    // failed; a passing test prints nothing.
    if (HasFailure()) std::cerr << Server->Log().toStdString();
  }

  // Only sets the connection up. The tests do not call Open() on it but go straight to AppServer()
  // or GetRecords() and rely on the first use to connect, so a connection that was never used
  // takes no place on the server.
  std::unique_ptr<TSocketConnection> Connection(const TModuleId& module) {
    auto c = std::make_unique<TSocketConnection>();
    c->SetPort(Server->Port());
    c->SetServerName(module.ProgId);
    c->SetServerGUID(module.ClassId);
    return c;
  }
  // The database as the server sees it, for what no provider shows.
  int StoredLines() {
    // Goes to the database directly, past the server, because lines stored before their header
    // appear in no list. The storage lives for one count, so polling holds none open in between.
    TStorage storage(TDatabaseSettings::Parse(Server->DatabaseArg()));
    return storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines")).toInt();
  }
  // Waits until the log says that "open" connections are left: each one the
  // server closed has been handed back, its module closed.
  bool WaitForOpenConnections(int open) { return Server->WaitForLog(OpenConnectionsAre(open)); }
  // The server drops abandoned lines after the client has already returned from closing, so one
  // immediate count could come too early. Polls every 20 ms for up to 5 seconds; the last count
  // decides, even when the deadline has just passed.
  bool WaitForStoredLines(int expected) {
    QDeadlineTimer deadline(5000);
    while (StoredLines() != expected && !deadline.hasExpired()) QThread::msleep(20);
    return StoredLines() == expected;
  }

  // Takes the steps a client program takes: a new id from the server, the provider's fields, then
  // a delta with one insert. It returns a value, so it can only use EXPECT; gtest's ASSERT macros
  // need a void function. After a refusal the id still comes back, but names no stored client.
  int AddClient(TSocketConnection& common, const char* name) {
    const int id = common.AppServer().Call(RemoteModules::kDispNewClientID).AsInteger();
    // Only the field descriptions of this packet are used, to build the delta; its rows are
    // ignored.
    const TDataPacket p = common.GetRecords("dspClient", {});
    const TApplyResult r = common.ApplyUpdates(
        "dspClient", TDeltaBuilder(p.Fields).Insert({{"CLIENT_ID", Variant(int32_t(id))}, {"NAME", name}}), 0);
    EXPECT_EQ("", Errors(r));
    return id;
  }

  std::unique_ptr<TavrelProcess> Server;
};

TEST_P(ServerTest, ConnectBindsOnlyMatchingNamesAndClassIds) {
  struct Case {
    const char* What;
    QString Name, Guid;
    const char* Error;  // empty: accepted
  };
  // The last case pairs a registered name with a registered class id of a different module, so
  // checking each against the list of modules separately would not be enough: the two must belong
  // together.
  const Case cases[] = {
      {"common", RemoteModules::kRdmCommon.ProgId, RemoteModules::kRdmCommon.ClassId, ""},
      {"doc", RemoteModules::kRdmDoc.ProgId, RemoteModules::kRdmDoc.ClassId, ""},
      {"report", RemoteModules::kRdmReport.ProgId, RemoteModules::kRdmReport.ClassId, ""},
      {"unknown name", "Tavrel.rdmNothing", RemoteModules::kRdmCommon.ClassId,
       "Сервер приложений 'Tavrel.rdmNothing' не зарегистрирован"},
      {"class id of another module", RemoteModules::kRdmCommon.ProgId, RemoteModules::kRdmDoc.ClassId,
       "Идентификатор класса {CA38355C-4D18-11D6-B0C0-001022FE327D} не соответствует серверу приложений "
       "Tavrel.rdmCommon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TSocketConnection connection;
    connection.SetPort(Server->Port());
    connection.SetServerName(c.Name);
    connection.SetServerGUID(c.Guid);
    // Looks at the first character: an empty text consists of the terminating zero alone.
    if (*c.Error == 0) {
      EXPECT_NO_THROW(connection.Open());
      EXPECT_TRUE(connection.Connected());
    } else {
      try {
        connection.Open();
        ADD_FAILURE() << "accepted";
      } catch (const EServerError& e) {
        EXPECT_EQ(c.Error, e.Message().toStdString());
      }
      EXPECT_FALSE(connection.Connected());
    }
  }
  // Any other op before a connect is refused; the id is echoed.
  TRawClient raw;
  ASSERT_TRUE(raw.Open(Server->Port()));
  TRequest invoke;
  invoke.Op = TRequestOp::Invoke;
  invoke.Id = 41;
  invoke.DispId = 1;
  raw.Send(invoke);
  const auto reply = raw.Read();
  // Has to be an ASSERT, since the lines below dereference the reply.
  ASSERT_TRUE(reply);
  EXPECT_EQ(41u, reply->Id);
  EXPECT_FALSE(reply->Ok);
  EXPECT_EQ("Соединение не связано с модулем сервера: сначала нужен запрос connect", reply->Error.toStdString());
}

TEST_P(ServerTest, EveryProviderAndMemberOverTheWire) {
  // Three connections, each bound to one module, work on one database: what "doc" stores is then
  // read through "common" and "report".
  auto common = Connection(RemoteModules::kRdmCommon);
  auto doc = Connection(RemoteModules::kRdmDoc);
  auto report = Connection(RemoteModules::kRdmReport);
  const int a = AddClient(*common, "ООО \"Альфа\""), b = AddClient(*common, "АО \"Бета\"");
  EXPECT_EQ("АО \"Бета\"",
            common->AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(b))}).AsString().toStdString());
  // No client has this id, so the server answers with an error instead of an empty name.
  EXPECT_THROW(common->AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(12345))}), EServerError);
  EXPECT_TRUE(common->Connected());  // a server error leaves the connection up

  const TServerDisp docServer = doc->AppServer();
  docServer.Call(RemoteModules::kDispNewDoc);
  // A new document has no header row yet. Its lines are sent first and its header afterwards, so
  // the server has to accept lines for a document without a header.
  EXPECT_EQ(0u, doc->GetRecords("dspTitle", {}).Rows.size());
  const TDataPacket body = doc->GetRecords("dspBody", {});
  EXPECT_EQ("", Errors(doc->ApplyUpdates("dspBody",
                                         TDeltaBuilder(body.Fields)
                                             .Insert({{"LINE_NUM", Variant(int32_t(1))},
                                                      {"CONTENT", "Гвозди"},
                                                      {"COUNT_NUM", Cur("3")},
                                                      {"PRICE", Cur("2.5")}})
                                             .Insert({{"LINE_NUM", Variant(int32_t(2))},
                                                      {"CONTENT", "Шайбы"},
                                                      {"COUNT_NUM", Cur("0.0003")},
                                                      {"PRICE", Cur("0.5")}}),
                                         -1)));
  // Each line is rounded to four decimals before adding: 3 x 2.5 = 7.5, and 0.0003 x 0.5 = 0.00015
  // becomes 0.0002, which gives 7.5002. Cutting off instead of rounding would give 7.5001.
  EXPECT_EQ(Cur("7.5002"), docServer.Get(RemoteModules::kDispDocSumma).AsCurrency());
  const TDataPacket title = doc->GetRecords("dspTitle", {});
  EXPECT_EQ("", Errors(doc->ApplyUpdates("dspTitle",
                                         TDeltaBuilder(title.Fields)
                                             .Insert({{"DOC_NUM", "17"},
                                                      {"DOC_DATE", Variant(TDateTime::FromDate(kDay))},
                                                      {"FROM_ID", Variant(int32_t(a))},
                                                      {"TO_ID", Variant(int32_t(b))}}),
                                         0)));
  EXPECT_EQ("", docServer.Call(RemoteModules::kDispGetErrors).AsString().toStdString());
  // Lets go of the document. Because its header has arrived, it must stay stored, as the list
  // below shows; without a header the same call discards the lines, see
  // CancelledNewDocumentLeavesNoLines.
  docServer.Put(RemoteModules::kDispDocID, Variant(int32_t(0)));

  const TDataPacket list = common->GetRecords("dspDocList", {{"FromDate", Variant(kDay)}, {"ToDate", Variant(kDay)}});
  EXPECT_EQ("17|2024-05-20|ООО \"Альфа\"|АО \"Бета\"|7.5002",
            Dump(list, {"DOC_NUM", "DOC_DATE", "FROM_NAME", "TO_NAME", "DOC_SUM"}));
  // Labels and the hidden flag travel with the fields of the packet, so the client needs no table
  // of captions of its own.
  EXPECT_EQ("Поставщик", list.Fields[3].DisplayLabel.toStdString());
  EXPECT_TRUE(list.Fields[0].Hidden);

  const Variant inOut = report->AppServer().Call(RemoteModules::kDispGetInOut, {Variant(kDay), Variant(kDay)});
  // One document from Альфа to Бета appears in both rows: as sent by the one and as received by
  // the other, with the same sum. The order is checked too: "АО" sorts before "ООО", although
  // Альфа was added first.
  EXPECT_EQ("АО \"Бета\"|0|0|1|7.5002|False|False; ООО \"Альфа\"|1|7.5002|0|0|False|False", Dump(*inOut.AsPacket()));
  EXPECT_EQ("Получено док.", inOut.AsPacket()->Fields[3].DisplayLabel.toStdString());

  // Deleting through the list removes the document with its lines.
  EXPECT_EQ("", Errors(common->ApplyUpdates("dspDocList", TDeltaBuilder(list.Fields).Delete(list.Rows.at(0)), 0)));
  EXPECT_EQ(0u, common->GetRecords("dspDocList", {{"FromDate", Variant(kDay)}, {"ToDate", Variant(kDay)}}).Rows.size());
  // The empty list above would also be seen if only the header had gone, so the lines are counted
  // in the database.
  EXPECT_EQ(0, StoredLines());
}

TEST_P(ServerTest, AListLargerThanOneWriteArrivesWholeAndTheConnectionGoesOn) {
  auto common = Connection(RemoteModules::kRdmCommon);
  const int a = AddClient(*common, "Поставщик"), b = AddClient(*common, "Получатель");
  constexpr int kDocuments = 3000;  // a reply of a few hundred KiB
  {
    // Fills the tables directly, since thousands of documents sent through the providers would be
    // slow. The block ends the transaction and the storage before the server is asked for the
    // list.
    TStorage storage(TDatabaseSettings::Parse(Server->DatabaseArg()));
    TWriteTransaction transaction(storage);
    for (int d = 1; d <= kDocuments; ++d) {
      storage.Run(
          QStringLiteral("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, ?, ?)"),
          {d, QStringLiteral("Накладная №%1").arg(d, 5, 10, QChar('0')), storage.DateParam(kDay), a, b});
      // Amounts are stored as whole ten-thousandths: d * 10000 is a count of d, and 5000 is a
      // price of 0.5. Document 3 therefore sums to 1.5, the raw value 15000 that is checked below
      // as 3 * 5000.
      storage.Run(
          QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, 1, ?, ?, ?)"),
          {d, QStringLiteral("x"), qlonglong(d) * 10000, qlonglong(5000)});
    }
    transaction.Commit();
  }
  const TParamList period{{"FromDate", Variant(kDay)}, {"ToDate", Variant(kDay)}};
  const TDataPacket list = common->GetRecords("dspDocList", period);
  ASSERT_EQ(size_t(kDocuments), list.Rows.size());
  const int num = list.FieldIndex("DOC_NUM"), sum = list.FieldIndex("DOC_SUM"), id = list.FieldIndex("DOC_ID");
  // Each row is checked against values worked out from its own DOC_ID, so the order of rows does
  // not matter, while a row that was cut or mixed with another shows up. ASSERT stops at the first
  // bad row instead of reporting thousands.
  for (const TRow& row : list.Rows) {
    const int d = row[size_t(id)].AsInteger();
    ASSERT_EQ(QStringLiteral("Накладная №%1").arg(d, 5, 10, QChar('0')), row[size_t(num)].AsString());
    ASSERT_EQ(Currency::FromRaw(qlonglong(d) * 5000), row[size_t(sum)].AsCurrency());  // d x 0.5
  }
  // The stream is still in step: the next replies on the same connection are whole.
  EXPECT_EQ("Получатель",
            common->AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(b))}).AsString().toStdString());
  // A second reply of the same size shows that sending the first one left nothing behind.
  EXPECT_EQ(size_t(kDocuments), common->GetRecords("dspDocList", period).Rows.size());
}

TEST_P(ServerTest, TheDirectoryInPartsArrivesWholeInBothFormsAndTheConnectionGoesOn) {
  // Tied to the server's own constant, so the test keeps covering full parts and a short one if
  // the part size changes.
  constexpr int kClients = 2 * TRdmCommon::kRowsPerPart + 7;  // two full parts and a short last one
  {
    TStorage storage(TDatabaseSettings::Parse(Server->DatabaseArg()));
    TWriteTransaction transaction(storage);
    // The number is padded to six digits, so that sorting by name gives the order of the ids:
    // unpadded, "Клиент 10" would come before "Клиент 2". INN is null for odd numbers and holds
    // the number for even ones, so every part carries both kinds.
    for (int c = 1; c <= kClients; ++c)
      storage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME, INN) VALUES (?, ?, ?)"),
                  {c, QStringLiteral("Клиент %1").arg(c, 6, 10, QChar('0')), c % 2 ? QVariant() : QVariant(c)});
    transaction.Commit();
  }
  auto common = Connection(RemoteModules::kRdmCommon);
  const TDataPacket rows = common->GetRecords("dspClient", {});
  ASSERT_EQ(size_t(kClients), rows.Rows.size());
  TColumnarPacket columns;
  // Asks for the same records as whole columns instead of rows. The result must say that the
  // columns were filled, otherwise the checks below would read an empty packet.
  ASSERT_TRUE(common->GetRecordColumns("dspClient", {}, columns));
  ASSERT_EQ(kClients, columns.RowCount);
  // Both forms must describe the same fields in the same order, because the loop below compares
  // them by position.
  EXPECT_EQ(rows.Fields, columns.Fields);
  for (int c = 1; c <= kClients; ++c) {
    const size_t r = size_t(c - 1);  // by name, which follows the number here
    ASSERT_EQ(QStringLiteral("Клиент %1").arg(c, 6, 10, QChar('0')), rows.Rows[r][1].AsString());
    ASSERT_EQ(c, columns.Columns[0].Get(c - 1).AsInteger());
    ASSERT_EQ(rows.Rows[r][1], columns.Columns[1].Get(c - 1));
    // Nulls must survive the joining of parts at the right rows: 1 is null, 2 is not, and so on
    // across the borders between parts.
    ASSERT_EQ(c % 2 == 1, columns.Columns[2].IsNull(c - 1));
  }
  EXPECT_EQ("Клиент 000007",
            common->AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(7))}).AsString().toStdString());
}

TEST_P(ServerTest, RefusalsComeBackPerRecordWithTheLimit) {
  auto common = Connection(RemoteModules::kRdmCommon);
  const int a = AddClient(*common, "Альфа");
  const int b = AddClient(*common, "Бета");
  auto doc = Connection(RemoteModules::kRdmDoc);
  doc->AppServer().Call(RemoteModules::kDispNewDoc);
  const TDataPacket title = doc->GetRecords("dspTitle", {});
  // This document names both clients, which is what makes the later deletion of Альфа refusable.
  doc->ApplyUpdates("dspTitle",
                    TDeltaBuilder(title.Fields)
                        .Insert({{"DOC_NUM", "1"},
                                 {"DOC_DATE", Variant(TDateTime::FromDate(kDay))},
                                 {"FROM_ID", Variant(int32_t(a))},
                                 {"TO_ID", Variant(int32_t(b))}}),
                    0);
  const TDataPacket clients = common->GetRecords("dspClient", {});
  // Builds the same four changes afresh for each attempt. Counted from 0 they are: a good insert,
  // a duplicate name, the deletion of a client in use, and another good insert. The row to delete
  // was read before both attempts and is still current for the second, because the first changes
  // nothing.
  auto mix = [&] {
    return TDelta(TDeltaBuilder(clients.Fields)
                      .Insert({{"CLIENT_ID", Variant(int32_t(100))}, {"NAME", "Гамма"}})
                      .Insert({{"CLIENT_ID", Variant(int32_t(101))}, {"NAME", "Бета"}})
                      .Delete(clients.Rows.at(0))  // Альфа, named by the document
                      .Insert({{"CLIENT_ID", Variant(int32_t(102))}, {"NAME", "Дельта"}}));
  };
  // With a limit of 0 the first refusal, at position 1, ends the work: the insert of Гамма before
  // it is undone, and the deletion at position 2 is not reported at all.
  const TApplyResult none = common->ApplyUpdates("dspClient", mix(), 0);
  EXPECT_EQ("1: Клиент с наименованием \"Бета\" уже есть (rolled back)", Errors(none));
  EXPECT_EQ("Альфа; Бета", Dump(common->GetRecords("dspClient", {}), {"NAME"}));
  // With -1 there is no limit: positions 1 and 2 are refused one by one, while the inserts at 0
  // and 3 are kept.
  const TApplyResult all = common->ApplyUpdates("dspClient", mix(), -1);
  EXPECT_EQ(2, all.ErrorCount);
  EXPECT_EQ(
      "1: Клиент с наименованием \"Бета\" уже есть; 2: Клиента \"Альфа\" нельзя удалить: он указан в документах (1)",
      Errors(all));
  EXPECT_EQ("Альфа; Бета; Гамма; Дельта", Dump(common->GetRecords("dspClient", {}), {"NAME"}));
}

TEST_P(ServerTest, TwoConnectionsEditingOneClientTheSecondIsRefused) {
  auto first = Connection(RemoteModules::kRdmCommon);
  auto second = Connection(RemoteModules::kRdmCommon);
  const int id = AddClient(*first, "Альфа");
  // Both read the client before either changes it, so the second connection goes on to edit an
  // outdated copy.
  const TDataPacket readByFirst = first->GetRecords("dspClient", {});
  const TDataPacket readBySecond = second->GetRecords("dspClient", {});
  EXPECT_EQ("", Errors(first->ApplyUpdates(
                    "dspClient",
                    TDeltaBuilder(readByFirst.Fields).Modify(readByFirst.Rows.at(0), {{"ADDRESS", "Тверь"}}), -1)));
  // The two edits touch different fields, ADDRESS and NAME, and the second is still refused: the
  // record as a whole must be as it was read, not just the field being changed.
  EXPECT_EQ(
      "0: Запись изменена другим пользователем",
      Errors(second->ApplyUpdates(
          "dspClient", TDeltaBuilder(readBySecond.Fields).Modify(readBySecond.Rows.at(0), {{"NAME", "Альфа-2"}}), -1)));
  // The first edit stands and nothing of the second was applied: the name is unchanged and the
  // address is the new one.
  EXPECT_EQ(std::to_string(id) + "|Альфа|null|Тверь", Dump(second->GetRecords("dspClient", {})));
}

TEST_P(ServerTest, CancelledNewDocumentLeavesNoLines) {
  auto common = Connection(RemoteModules::kRdmCommon);
  const int a = AddClient(*common, "Альфа"), b = AddClient(*common, "Бета");
  struct Case {
    const char* How;
    // Takes the pointer itself by reference, so that a case can destroy the connection and not
    // merely call it.
    std::function<void(std::unique_ptr<TSocketConnection>&)> End;
  };
  const Case cases[] = {
      {"DocID 0", [](auto& c) { c->AppServer().Put(RemoteModules::kDispDocID, Variant(int32_t(0))); }},
      {"NewDoc again", [](auto& c) { c->AppServer().Call(RemoteModules::kDispNewDoc); }},
      {"disconnect", [](auto& c) { c->Close(); }},
      {"connection destroyed", [](auto& c) { c.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.How);
    auto doc = Connection(RemoteModules::kRdmDoc);
    doc->AppServer().Call(RemoteModules::kDispNewDoc);
    const TDataPacket body = doc->GetRecords("dspBody", {});
    EXPECT_EQ("", Errors(doc->ApplyUpdates("dspBody",
                                           TDeltaBuilder(body.Fields)
                                               .Insert({{"LINE_NUM", Variant(int32_t(1))},
                                                        {"CONTENT", "x"},
                                                        {"COUNT_NUM", Cur("1")},
                                                        {"PRICE", Cur("1")}}),
                                           -1)));
    // The line is in the database as soon as it is applied, before any header. Without this check
    // the wait for 0 below could pass because nothing had ever been stored.
    EXPECT_EQ(1, StoredLines());
    c.End(doc);
    EXPECT_TRUE(WaitForStoredLines(0));
  }
  // A document whose header arrived keeps its lines.
  auto doc = Connection(RemoteModules::kRdmDoc);
  doc->AppServer().Call(RemoteModules::kDispNewDoc);
  const TDataPacket body = doc->GetRecords("dspBody", {});
  doc->ApplyUpdates(
      "dspBody",
      TDeltaBuilder(body.Fields)
          .Insert({{"LINE_NUM", Variant(int32_t(1))}, {"CONTENT", "x"}, {"COUNT_NUM", Cur("1")}, {"PRICE", Cur("1")}}),
      -1);
  const TDataPacket title = doc->GetRecords("dspTitle", {});
  doc->ApplyUpdates("dspTitle",
                    TDeltaBuilder(title.Fields)
                        .Insert({{"DOC_NUM", "1"},
                                 {"DOC_DATE", Variant(TDateTime::FromDate(kDay))},
                                 {"FROM_ID", Variant(int32_t(a))},
                                 {"TO_ID", Variant(int32_t(b))}}),
                    0);
  // Ends the same way as the "connection destroyed" case above; the header is the only difference.
  doc.reset();
  // The wait must come before the count. While the server is still closing the module the line is
  // there in any case, so counting at once would prove nothing.
  ASSERT_TRUE(WaitForOpenConnections(1)) << Server->Log().toStdString();  // only "common"
  EXPECT_EQ(1, StoredLines());
}

TEST_P(ServerTest, HostileBytesAffectOnlyTheirOwnConnection) {
  auto healthy = Connection(RemoteModules::kRdmCommon);
  const int id = AddClient(*healthy, "Альфа");
  // Well-formed CBOR with a readable id but an op the server does not know, so the error reply can
  // carry the id 7. Where no id can be read, the reply has 0.
  QCborMap badOp;
  badOp.insert(QStringLiteral("op"), QStringLiteral("explode"));
  badOp.insert(QStringLiteral("id"), 7);
  struct Case {
    const char* What;
    QByteArray Bytes;
    bool Replies;  // an error reply comes back
    quint64 EchoedId;
    bool Closes;         // the server closes the connection
    bool ClosesOnTimer;  // only once the frame timeout has passed
  };
  // The raw headers are four-byte lengths, high byte first. 00100000 announces 1048576 bytes, over
  // the limit of 65536, and is refused although only 100 bytes follow. 00000010 announces 16 bytes
  // and 3 arrive, so the server can only wait until its frame timeout. The other frames have
  // correct lengths, so the next frame can still be found and the connection stays usable.
  const Case cases[] = {
      {"not CBOR", Frame::Encode(QByteArray("\xff\xfe garbage", 10)), true, 0, false, false},
      {"unknown op", Frame::Encode(badOp.toCborValue().toCbor()), true, 7, false, false},
      {"empty frame", Frame::Encode(QByteArray()), true, 0, false, false},
      {"oversized frame", QByteArray::fromHex("00100000") + QByteArray(100, 'x'), true, 0, true, false},
      {"stalled inside a frame", QByteArray::fromHex("00000010") + QByteArray("abc"), false, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TRawClient raw;
    ASSERT_TRUE(raw.Open(Server->Port()));
    raw.SendBytes(c.Bytes);
    if (c.Replies) {
      const auto reply = raw.Read();
      ASSERT_TRUE(reply);
      EXPECT_FALSE(reply->Ok);
      EXPECT_EQ(c.EchoedId, reply->Id);
      EXPECT_FALSE(reply->Error.isEmpty());
    }
    // Meanwhile another connection is served as usual, without waiting for
    // the stalled one to time out.
    EXPECT_EQ(
        "Альфа",
        healthy->AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(id))}).AsString().toStdString());
    if (c.ClosesOnTimer) {
      // Checked right after the healthy call returns: had the server handled connections one after
      // another, the call would have come back only once the stalled one had timed out and closed.
      EXPECT_TRUE(raw.StillOpen()) << "the healthy call waited for the stalled one";
    }
    if (c.Closes) {
      // The wait is longer than the frame timeout the server was started with, so it also covers
      // the stalled case.
      EXPECT_TRUE(raw.WaitClosed(3000));
    } else {
      raw.Send(ConnectRequest(RemoteModules::kRdmCommon, 8));  // and the connection itself still works
      const auto reply = raw.Read();
      ASSERT_TRUE(reply);
      EXPECT_TRUE(reply->Ok) << reply->Error.toStdString();
      EXPECT_EQ(8u, reply->Id);
    }
  }
  EXPECT_TRUE(healthy->Connected());
  healthy.reset();
  Server->Stop();
  EXPECT_TRUE(Server->Log().contains("stalled")) << Server->Log().toStdString();
}

TEST_P(ServerTest, LogsConnectionsAndFailuresButNoDocumentValues) {
  {
    // The block destroys the connection at its end, so that the log gets its closing line too.
    auto common = Connection(RemoteModules::kRdmCommon);
    AddClient(*common, "Секретная фирма");
    EXPECT_THROW(common->GetRecords("dspNowhere", {}), EServerError);
  }
  // A log without any connection lines would satisfy this as well, but the calls above have
  // already been answered, and the checks below look for both lines.
  ASSERT_TRUE(WaitForOpenConnections(0)) << Server->Log().toStdString();
  Server->Stop();
  const QString log = Server->Log();
  EXPECT_TRUE(log.contains("connection open 127.0.0.1:")) << log.toStdString();
  EXPECT_TRUE(log.contains("connection closed 127.0.0.1:")) << log.toStdString();
  EXPECT_TRUE(log.contains("records dspNowhere failed: Провайдер 'dspNowhere' не найден")) << log.toStdString();
  // The name went to the server inside an update, so it would show here if request contents were
  // logged. Names of providers may appear, as the line above expects.
  EXPECT_FALSE(log.contains("Секретная")) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Storages, ServerTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

TEST(ConnectionLimit, OneOverTheCapIsRefusedAndTheOthersGoOn) {
  // Has its own server, as the fixture's does not set a connection limit. The limit does not
  // depend on the storage, so one storage is enough.
  TavrelProcess server(TestStorage::Sqlite, {"--max-connections", "2"});
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  auto connection = [&server] {
    auto c = std::make_unique<TSocketConnection>();
    c->SetPort(server.Port());
    c->SetServerName(RemoteModules::kRdmCommon.ProgId);
    c->SetServerGUID(RemoteModules::kRdmCommon.ClassId);
    return c;
  };
  // A full round trip, which also connects on first use.
  auto works = [](TSocketConnection& c) { return c.AppServer().Call(RemoteModules::kDispNewClientID).AsInteger() > 0; };
  const std::string refusal =
      "Сервер приложений занят: открыто наибольшее допустимое число соединений (2). Повторите попытку позже";
  auto first = connection(), second = connection();
  // These calls are what takes the two places. Without them nothing would be connected yet, and
  // the third connection would be accepted.
  EXPECT_TRUE(works(*first));
  EXPECT_TRUE(works(*second));

  // The client raises the refusal as the server's error.
  auto third = connection();
  try {
    third->Open();
    ADD_FAILURE() << "a third connection was bound";
  } catch (const EServerError& e) {
    EXPECT_EQ(refusal, e.Message().toStdString());
  }
  EXPECT_FALSE(third->Connected());
  // On the wire: the reply to the first request, with its id, then the close.
  TRawClient raw;
  ASSERT_TRUE(raw.Open(server.Port()));
  raw.Send(ConnectRequest(RemoteModules::kRdmCommon, 9));
  const auto reply = raw.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(9u, reply->Id);
  EXPECT_FALSE(reply->Ok);
  EXPECT_EQ(refusal, reply->Error.toStdString());
  EXPECT_TRUE(raw.WaitClosed(5000));
  // A long first request is refused as well, and the refusal is not lost to a
  // reset while the peer is still sending.
  for (int attempt = 0; attempt < 3; ++attempt) {
    TRawClient longFirst;
    ASSERT_TRUE(longFirst.Open(server.Port()));
    // The header announces 4194304 bytes and all of them are sent before the reply is read. If the
    // server closed with input still unread, TCP could reset the connection and throw away the
    // refusal on its way to the client.
    longFirst.SendBytes(Frame::EncodeHeader(4 << 20) + QByteArray(4 << 20, char(0xA0)));
    const auto refused = longFirst.Read(10000);
    ASSERT_TRUE(refused) << "attempt " << attempt;
    EXPECT_EQ(refusal, refused->Error.toStdString());
    EXPECT_TRUE(longFirst.WaitClosed(5000));
  }

  EXPECT_TRUE(works(*first));
  EXPECT_TRUE(works(*second));
  first.reset();
  // The place is free only once the server has finished with the closed connection; without the
  // wait the fourth could still be refused.
  ASSERT_TRUE(server.WaitForLog(OpenConnectionsAre(1))) << server.Log().toStdString();
  auto fourth = connection();
  EXPECT_NO_THROW(fourth->Open());
  EXPECT_TRUE(works(*fourth));
  EXPECT_TRUE(works(*second));
  EXPECT_TRUE(server.Log().contains("connection over the limit of 2 refused: 127.0.0.1:"))
      << server.Log().toStdString();
}

}  // namespace

namespace {

TEST(TavrelProgram, PortInUseExitsWithTwoBadArgumentsWithOneAndTerminateWithZero) {
  QTcpServer holder;
  // Port 0 lets the system choose a free port. The holder stays listening until the test ends, so
  // the port is certain to be taken when the server tries it.
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  QTemporaryDir dir;
  QProcess blocked;
  // The database path is valid and in a directory of its own, which leaves the port as the only
  // reason to fail.
  blocked.start(TavrelPath(), {"--port", QString::number(holder.serverPort()), "--database", dir.filePath("a.sqlite")});
  ASSERT_TRUE(blocked.waitForFinished(10000));
  EXPECT_EQ(2, blocked.exitCode());
  const QString line = QString::fromLocal8Bit(blocked.readAllStandardError());
  EXPECT_TRUE(line.contains(QStringLiteral("не удается открыть порт 127.0.0.1:%1").arg(holder.serverPort())))
      << line.toStdString();

  struct Case {
    QStringList Args;
    int ExitCode;
    const char* Says;
  };
  // 65536 is one past the largest TCP port. The help text counts as success, hence exit code 0,
  // but it is looked for on standard error like the messages.
  const Case cases[] = {
      {{"--port", "seventy"}, 1, "Неверный порт --port: seventy"},
      {{"--port", "65536"}, 1, "Неверный порт --port: 65536"},
      {{"--max-connections", "0"}, 1, "Неверное число --max-connections: 0"},
      {{"--help"}, 0, "--max-connections <число>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    QProcess bad;
    bad.start(TavrelPath(), c.Args);
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_EQ(c.ExitCode, bad.exitCode());
    const QString said = QString::fromLocal8Bit(bad.readAllStandardError());
    // Looks for the text anywhere in the output, so what is printed around it may change.
    EXPECT_TRUE(said.contains(QString::fromUtf8(c.Says))) << said.toStdString();
  }

  TavrelProcess server;
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  // Stopping on request is a normal end and must give 0, which keeps it apart from 1 for bad
  // arguments and 2 for a port in use.
  server.Stop();
  EXPECT_EQ(0, server.ExitCode()) << server.Log().toStdString();
}

}  // namespace
