/*
 * Pins down what client and server must agree on: module identifiers, member numbers and the
 * behaviour behind them. The first test compares constants with literal values and needs no
 * server. The others talk to a running server process shared by the suite, each through
 * connections of its own that Configure points at that process's port. Because the process is
 * shared, the live tests check relations between answers, such as two new identifiers being
 * different, and not exact identifiers.
 */
#include "platform/data/errors.h"
#include "platform/net/socketconnection.h"
#include "server/ServerSettings.h"
#include "server/Tavrel_TLB.h"
#include "tests/server/demoserver.h"
#include "tests/support/tavrel_process.h"

#include <gtest/gtest.h>

namespace {

// The expected values are written out again here, so a change to a constant fails unless this
// table is changed with it. The interface identifier checked at the end differs from the report
// module's class identifier in its first group: 934F5D91 against 934F5D93.
TEST(ServerContract, ConnectionSettingsCarryTheModuleIdentifiers) {
  struct Case {
    const ServerSettings::TConnectionSettings& Settings;
    const char* Name;
    const char* ProgId;
    const char* ClassId;
  } cases[] = {
      {ServerSettings::scCommon, "scCommon", "Tavrel.rdmCommon", "{CA383560-4D18-11D6-B0C0-001022FE327D}"},
      {ServerSettings::scDoc, "scDoc", "Tavrel.rdmDoc", "{CA38355C-4D18-11D6-B0C0-001022FE327D}"},
      {ServerSettings::scReport, "scReport", "Tavrel.rdmReport", "{934F5D93-513F-11D6-B0C4-001022FE327D}"},
  };
  for (const Case& c : cases) {
    TSocketConnection connection;
    ServerSettings::Configure(connection, c.Settings);
    EXPECT_EQ(connection.objectName(), QLatin1StringView(c.Name));
    EXPECT_EQ(connection.Address(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(connection.Port(), 211);
    EXPECT_EQ(connection.ServerName(), QLatin1StringView(c.ProgId));
    EXPECT_EQ(connection.ServerGUID(), QLatin1StringView(c.ClassId));
    // Configuring only fills in properties and must not open the connection. This is what lets the
    // test run with nothing listening.
    EXPECT_FALSE(connection.Connected());
  }
  EXPECT_EQ(IID_IrdmReport, QLatin1StringView("{934F5D91-513F-11D6-B0C4-001022FE327D}"));
  EXPECT_EQ(ServerSettings::rdmCommon::NewClientID, 1);
  EXPECT_EQ(ServerSettings::rdmCommon::ClientName, 4);
  EXPECT_EQ(ServerSettings::rdmDoc::DocSumma, 1);
  EXPECT_EQ(ServerSettings::rdmDoc::GetErrors, 2);
  EXPECT_EQ(ServerSettings::rdmDoc::DocID, 3);
  EXPECT_EQ(ServerSettings::rdmDoc::NewDoc, 4);
  EXPECT_EQ(ServerSettings::rdmReport::GetInOut, 1);
}

// The real server with demo data, one per test suite run.
class ServerContractLive : public DemoServerTest {};

TEST_F(ServerContractLive, EveryConnectionBindsItsModule) {
  for (const auto* settings : {&ServerSettings::scCommon, &ServerSettings::scDoc, &ServerSettings::scReport}) {
    TSocketConnection c;
    Configure(c, *settings);
    c.SetConnected(true);
    EXPECT_TRUE(c.Connected()) << settings->Name.data();
  }
}

TEST_F(ServerContractLive, ClassIdentifierOfAnotherModuleIsRefused) {
  TSocketConnection c;
  Configure(c, ServerSettings::scCommon);
  // The override has to follow Configure, which sets the class identifier itself. The connection
  // then names the common module but carries the document module's identifier, and the server must
  // reject that pair.
  c.SetServerGUID(ServerSettings::scDoc.Module.ClassId);
  EXPECT_THROW(c.SetConnected(true), EServerError);
  EXPECT_FALSE(c.Connected());
}

// Follows the report interface through the life of a connection: AfterConnect fills it,
// BeforeDisconnect empties it, and the checks at both ends show that the handlers ran.
TEST_F(ServerContractLive, GetInOutReturnsTheReportPacket) {
  TSocketConnection c;
  Configure(c, ServerSettings::scReport);
  IrdmReportDisp report;
  c.AfterConnect = [&](TSocketConnection& self) { report = IrdmReportDisp(self.AppServer()); };
  c.BeforeDisconnect = [&](TSocketConnection&) { report = IrdmReportDisp(); };
  c.SetConnected(true);
  ASSERT_FALSE(report.IsEmpty());
  // Times of day are dropped: the evening of the first day still starts the period there.
  const TDateTime first(TDateTime::Today().Days() - 40 + 0.9);
  const Variant result = report.GetInOut(first, TDateTime::Now());
  ASSERT_EQ(result.Type(), TVarType::Packet);
  const TDataPacket& packet = *result.AsPacket();
  const int sender = packet.FieldIndex(QStringLiteral("SenderName"));
  // The index subscripts the field list on the next line, so a missing column must stop the test
  // here.
  ASSERT_GE(sender, 0);
  EXPECT_EQ(packet.Fields[sender].DisplayLabel, QStringLiteral("Клиент"));
  EXPECT_FALSE(packet.Rows.empty());  // the demo documents lie in the last 30 days

  // A period without documents still yields a packet, only with no rows, so a caller can read it
  // without a special case.
  const Variant none = report.GetInOut(TDateTime::FromDate(QDate(1990, 1, 1)), TDateTime::FromDate(QDate(1990, 1, 2)));
  EXPECT_TRUE(none.AsPacket()->Rows.empty());
  c.SetConnected(false);
  EXPECT_TRUE(report.IsEmpty());
}

TEST_F(ServerContractLive, CommonAndDocMembersByNumber) {
  TSocketConnection common;
  Configure(common, ServerSettings::scCommon);
  const IrdmCommonDisp disp(common.AppServer());
  const int32_t a = disp.NewClientID(), b = disp.NewClientID();
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  // An unknown client is reported as an exception, not as an empty name. The same connection
  // object must then still serve the client list requested next.
  EXPECT_THROW(disp.ClientName(-12345), EServerError);
  const TDataPacket clients = common.GetRecords(ServerSettings::dspClient, {});
  ASSERT_FALSE(clients.Rows.empty());
  const int id = clients.FieldIndex(QStringLiteral("CLIENT_ID")), name = clients.FieldIndex(QStringLiteral("NAME"));
  ASSERT_GE(id, 0);
  ASSERT_GE(name, 0);
  // The name is obtained in two ways, by a member call and from the client packet, and both must
  // agree for the same identifier.
  EXPECT_EQ(disp.ClientName(clients.Rows[0][id].AsInteger()), clients.Rows[0][name].AsString());

  TSocketConnection doc;
  Configure(doc, ServerSettings::scDoc);
  const IrdmDocDisp docDisp(doc.AppServer());
  // A new document must start with a zero sum and an empty error text, whatever document was in
  // use before.
  docDisp.NewDoc();
  EXPECT_EQ(docDisp.DocSumma(), Currency());
  EXPECT_EQ(docDisp.GetErrors(), QString());
  // There is no result to compare: the call passes if it raises nothing, as an exception would
  // fail the test.
  docDisp.SetDocID(0);
}

}  // namespace
