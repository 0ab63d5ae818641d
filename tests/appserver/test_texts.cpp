// Texts on their way into the database, on every storage: what a request may
// carry in a text, and how long a text may be.
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/appserver/deltabuilder.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/tavrel_process.h"

#include <gtest/gtest.h>

namespace {

const QString kNulReason = QStringLiteral("a NUL character (U+0000) in text");

// The real server, reached the way the client reaches it.
class TextOverWireTest : public ::testing::TestWithParam<TestStorage> {
 protected:
  // A failed start is a fatal failure: the test body is skipped but TearDown still runs, and it
  // can read the log because Server is assigned first.
  void SetUp() override {
    Server = std::make_unique<TavrelProcess>(GetParam());
    ASSERT_TRUE(Server->Start()) << Server->Log().toStdString();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << Server->Log().toStdString();
  }
  // Gives a client addressed to one module of the running server. The port is read from Server, so
  // this is for use after SetUp.
  std::unique_ptr<TSocketConnection> Connection(const RemoteModules::TModuleId& module) {
    auto c = std::make_unique<TSocketConnection>();
    c->SetPort(Server->Port());
    c->SetServerName(module.ProgId);
    c->SetServerGUID(module.ClassId);
    return c;
  }

  std::unique_ptr<TavrelProcess> Server;
};

// A NUL would be kept by SQLite and break the statement on PostgreSQL: the
// request is refused as it is decoded, before any storage sees it, and the
// connection goes on serving.
TEST_P(TextOverWireTest, ANulInARequestIsRefusedBeforeTheStorage) {
  auto common = Connection(RemoteModules::kRdmCommon);
  // The NUL sits in the middle, at index 4 of 10 characters. QString keeps its length apart from
  // its content, so the text is not cut there before it is sent.
  const QString withNul = QStringLiteral("ООО ") + QChar(0) + QStringLiteral("Альфа");
  // Taken before the refused requests and used again after them, so the last insert differs from
  // the refused one only in the NUL.
  const int id = common->AppServer().Call(RemoteModules::kDispNewClientID).AsInteger();
  const QVector<TFieldDef> fields = common->GetRecords("dspClient", {}).Fields;
  struct Case {
    const char* What;
    std::function<void()> Send;
  };
  // The three ways a text travels in a request: a row of a delta, a named parameter of a provider,
  // an argument of a property. The lambdas hold references to the locals above and are run within
  // this test.
  const Case cases[] = {
      {"a new client's name",
       [&] {
         common->ApplyUpdates(
             "dspClient", TDeltaBuilder(fields).Insert({{"CLIENT_ID", Variant(int32_t(id))}, {"NAME", withNul}}), 0);
       }},
      {"a parameter",
       [&] {
         common->GetRecords("dspDocList", {{"FromDate", Variant(withNul)}});
       }},
      {"an argument", [&] { common->AppServer().Get(RemoteModules::kDispClientName, {Variant(withNul)}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Send();
      ADD_FAILURE() << "accepted";
    } catch (const EServerError& e) {
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Неверный запрос: "))) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(kNulReason)) << e.Message().toStdString();
    }
  }
  // The refused insert left no row. This read also shows that the same connection still answers.
  EXPECT_EQ(0u, common->GetRecords("dspClient", {}).Rows.size());
  const TApplyResult stored = common->ApplyUpdates(
      "dspClient", TDeltaBuilder(fields).Insert({{"CLIENT_ID", Variant(int32_t(id))}, {"NAME", "ООО Альфа"}}), 0);
  EXPECT_EQ("", Errors(stored));
  EXPECT_EQ("ООО Альфа",
            common->AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(id))}).AsString().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Storages, TextOverWireTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
