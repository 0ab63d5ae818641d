// New documents in progress on several servers over one database: a server's
// start removes only the lines of documents no running server holds.
#include "appserver/storage/storage.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/appserver/deltabuilder.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/tavrel_process.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace tavrel;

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

  const TDelta header = TDeltaBuilder(doc->GetRecords("dspTitle", {}).Fields)
                            .Insert({{"DOC_NUM", Variant(QStringLiteral("1"))},
                                     {"DOC_DATE", Variant(TDateTime::FromDate(QDate(2024, 3, 15)))},
                                     {"FROM_ID", Variant(int32_t(a))},
                                     {"TO_ID", Variant(int32_t(b))}});
  ASSERT_EQ(0, doc->ApplyUpdates("dspTitle", header, 0).ErrorCount);
  EXPECT_EQ("", doc->AppServer().Call(RemoteModules::kDispGetErrors).AsString().toStdString());
  EXPECT_EQ(3u, doc->GetRecords("dspBody", {}).Rows.size());
  EXPECT_EQ(Cur("6"), doc->AppServer().Get(RemoteModules::kDispDocSumma).AsCurrency());
  // Stored, the document is held no more.
  TStorage storage(TDatabaseSettings::Parse(first.DatabaseArg()));
  EXPECT_EQ(0, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM drafts")).toInt());
}

TEST_P(DraftTest, AStartRemovesTheLinesOfDocumentsNoRunningServerHolds) {
  TavrelProcess server(GetParam());
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  server.Stop();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  {
    TStorage storage(TDatabaseSettings::Parse(server.DatabaseArg()));
    TWriteTransaction tx(storage);
    // 901: a holder gone long ago; 902: nobody holds it; 903: held by a running server.
    for (int doc : {901, 902, 903})
      storage.Run(
          QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, 1, 'x', 1, 1)"),
          {doc});
    storage.Run(QStringLiteral("INSERT INTO drafts (DOC_ID, HOLDER, RENEWED) VALUES (901, 'gone', ?)"), {now - 3600});
    storage.Run(QStringLiteral("INSERT INTO drafts (DOC_ID, HOLDER, RENEWED) VALUES (903, 'running', ?)"), {now});
    tx.Commit();
  }
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  TStorage storage(TDatabaseSettings::Parse(server.DatabaseArg()));
  EXPECT_EQ(903, storage.Scalar(QStringLiteral("SELECT DOC_ID FROM lines")).toInt());
  EXPECT_EQ(1, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM lines")).toInt());
  EXPECT_EQ(1, storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM drafts")).toInt());
}

INSTANTIATE_TEST_SUITE_P(Storages, DraftTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
