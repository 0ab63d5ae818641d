// The client's persistent fields from the declared columns, and the declared
// columns against what the real server sends for every provider and packet.
#include "platform/data/dataset.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "server/ProviderFields.h"
#include "server/ServerSettings.h"
#include "server/Tavrel_TLB.h"
#include "tests/server/demoserver.h"
#include "tests/support/tavrel_process.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using RemoteModules::TColumnDecl;
using RemoteModules::TProviderDecl;

// Declared for these tests only: the second lacks a column of the first.
constexpr TColumnDecl kTestColumns[] = {
    {"ID", TFieldType::Integer, 0, RemoteModules::cfDefault | RemoteModules::cfKey | RemoteModules::cfRequired},
    {"TITLE", TFieldType::String, 30, RemoteModules::cfDefault | RemoteModules::cfReadOnly, "Заголовок"},
};
constexpr TProviderDecl kTestProvider{"dspTest", {}, kTestColumns};
// first(1) is a view of the same array that keeps only ID, so TITLE has to stay the second entry
// of kTestColumns for this provider to lack it.
constexpr TProviderDecl kShorterProvider{"dspShorter", {}, std::span(kTestColumns).first(1)};

// Compares the declared fields with the definitions FieldDefs derives from the same columns, then
// loads a packet built from those definitions. The two sides differ on purpose in the provider
// flags, and SetData has to accept the packet all the same.
TEST(ProviderFields, DataFieldsAreTheWiresDefinitionsWithTheClientsOwnProviderFlags) {
  TClientDataSet dataSet(QStringLiteral("cdsTest"));
  DeclareProviderFields(dataSet, kTestProvider);
  const QVector<TFieldDef> wire = RemoteModules::FieldDefs(kTestColumns);
  // The loop below indexes both fields, so a wrong count must end the test here.
  ASSERT_EQ(2, dataSet.FieldCount());
  for (int i = 0; i < 2; ++i) {
    // Copying the whole definition and overriding one member leaves everything else the comparison
    // covers to be taken from the wire.
    TFieldDef expected = wire[i];
    // The change log carries the client's flags, as for any persistent field.
    expected.ProviderFlags = kDefaultProviderFlags;
    EXPECT_EQ(expected, dataSet.Fields(i)->Def()) << i;
    EXPECT_EQ(TFieldKind::Data, dataSet.Fields(i)->FieldKind());
  }
  // The key flag from cfKey exists on the wire side only. The client's ID field was just shown to
  // have the default flags.
  EXPECT_TRUE(wire[0].ProviderFlags.testFlag(TProviderFlag::InKey));
  EXPECT_EQ(QStringLiteral("Заголовок"), dataSet.Fields(1)->DisplayLabel());
  EXPECT_TRUE(dataSet.Fields(1)->ReadOnly());

  // A packet as the server writes it opens over the declared fields.
  auto packet = std::make_shared<TDataPacket>();
  packet->Fields = wire;
  // Values stand in column order: 7 goes under ID and the string under TITLE, the one read back
  // below.
  packet->Rows = {{Variant(int32_t(7)), Variant(QStringLiteral("семь"))}};
  dataSet.SetData(Variant(TDataPacketPtr(packet)));
  EXPECT_EQ(QStringLiteral("семь"), ProviderField<kTestProvider>(dataSet, "TITLE")->AsString());
}

// A successful bind must return the dataset's own field object. Each table row then prepares a
// dataset in which TITLE is absent or of the wrong kind and gives the full message expected,
// including the dataset's name.
TEST(ProviderFields, AFieldPointerBindsOnlyADataFieldTheDatasetDeclares) {
  TClientDataSet declared(QStringLiteral("cdsTest"));
  DeclareProviderFields(declared, kTestProvider);
  EXPECT_EQ(declared.Fields(1), ProviderField<kTestProvider>(declared, "TITLE"));

  const struct {
    const char* Case;
    void (*Declare)(TClientDataSet&);
    const char* Refusal;
  } cases[] = {
      {"declared from a provider without the column",
       [](TClientDataSet& ds) { DeclareProviderFields(ds, kShorterProvider); }, "cdsTest: Поле 'TITLE' не найдено"},
      {"no fields declared", [](TClientDataSet&) {}, "cdsTest: Поле 'TITLE' не найдено"},
      {"a calculated field of that name",
       [](TClientDataSet& ds) {
         // The shorter provider leaves the name TITLE free for the calculated field. That field
         // has the declared type and size, so only its kind can be the ground for turning it down.
         DeclareProviderFields(ds, kShorterProvider);
         ds.AddField(TFieldDef{.Name = "TITLE", .DataType = TFieldType::String, .Size = 30}, TFieldKind::InternalCalc);
       },
       "cdsTest: поле 'TITLE' не является полем данных провайдера"},
  };
  for (const auto& c : cases) {
    TClientDataSet dataSet(QStringLiteral("cdsTest"));
    c.Declare(dataSet);
    try {
      // The returned pointer is dropped because the call must throw. Reaching the next line means
      // the field was bound, which fails the case.
      ProviderField<kTestProvider>(dataSet, "TITLE");
      ADD_FAILURE() << c.Case << ": bound";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(c.Refusal, e.Message().toStdString()) << c.Case;
    }
  }
}

// The real server with demo data.
class DeclaredPacketsLive : public DemoServerTest {};

// The index is passed on unchecked and the callers cast it to size_t to subscript a row, so the
// name must be a column of that packet.
int Column(const TDataPacket& packet, const char* name) { return packet.FieldIndex(QLatin1StringView(name)); }

// What every provider and the report send, field for field, is what their
// columns declare. The document list's row is read by the storage's own
// statement: its values stand under the columns that name them.
TEST_F(DeclaredPacketsLive, EveryPacketCarriesTheDeclaredFieldDefinitions) {
  // Going back 40 days covers the 30 days of demo documents with ten to spare. The same two dates
  // later bound the report, so both queries cover one period.
  const QDate last = QDate::currentDate(), first = last.addDays(-40);  // the demo documents lie in the last 30 days
  TSocketConnection common;
  Configure(common, ServerSettings::scCommon);
  const TDataPacket docList = common.GetRecords(
      RemoteModules::kDspDocList,
      {{RemoteModules::kParamFromDate, Variant(first)}, {RemoteModules::kParamToDate, Variant(last)}});
  const TDataPacket clients = common.GetRecords(RemoteModules::kDspClient, {});
  // The definitions are compared as whole lists, so an added, missing or reordered column fails as
  // surely as a changed type.
  EXPECT_EQ(RemoteModules::FieldDefs(RemoteModules::rdmCommon::kDocListColumns), docList.Fields);
  EXPECT_EQ(RemoteModules::FieldDefs(RemoteModules::rdmCommon::kClientColumns), clients.Fields);
  // Row 0 is used below to choose a document, so an empty list must stop the test. No client row
  // is indexed, hence the milder check on the next line.
  ASSERT_FALSE(docList.Rows.empty());
  EXPECT_FALSE(clients.Rows.empty());

  TSocketConnection doc;
  Configure(doc, ServerSettings::scDoc);
  const TRow& listed = docList.Rows[0];
  const IrdmDocDisp docDisp(doc.AppServer());
  // The document must be chosen before the title and body are requested: those calls pass no
  // parameters and depend on the identifier set here. They go through the same connection, doc,
  // for that reason.
  docDisp.SetDocID(listed[size_t(Column(docList, "DOC_ID"))].AsInteger());
  const TDataPacket title = doc.GetRecords(RemoteModules::kDspTitle, {});
  const TDataPacket body = doc.GetRecords(RemoteModules::kDspBody, {});
  EXPECT_EQ(RemoteModules::FieldDefs(RemoteModules::rdmDoc::kTitleColumns), title.Fields);
  EXPECT_EQ(RemoteModules::FieldDefs(RemoteModules::rdmDoc::kBodyColumns), body.Fields);
  // Exactly one title row is required, since a single document was chosen and its row is read as
  // the header below.
  ASSERT_EQ(1u, title.Rows.size());
  EXPECT_FALSE(body.Rows.empty());

  const TRow& header = title.Rows[0];
  const IrdmCommonDisp commonDisp(common.AppServer());
  const auto text = [](const Variant& v) { return v.AsString().toStdString(); };
  EXPECT_EQ(text(header[size_t(Column(title, "DOC_NUM"))]), text(listed[size_t(Column(docList, "DOC_NUM"))]));
  EXPECT_EQ(header[size_t(Column(title, "DOC_DATE"))].AsDate(), listed[size_t(Column(docList, "DOC_DATE"))].AsDate());
  // The title holds client identifiers while the list holds names, so ClientName on the common
  // connection translates one into the other. Sender and recipient are checked separately, which
  // would expose swapped columns whenever the two names differ.
  EXPECT_EQ(commonDisp.ClientName(header[size_t(Column(title, "FROM_ID"))].AsInteger()).toStdString(),
            text(listed[size_t(Column(docList, "FROM_NAME"))]));
  EXPECT_EQ(commonDisp.ClientName(header[size_t(Column(title, "TO_ID"))].AsInteger()).toStdString(),
            text(listed[size_t(Column(docList, "TO_NAME"))]));
  // The sum is asked of the document module rather than read from the title, and it refers to the
  // document chosen by SetDocID above.
  EXPECT_EQ(docDisp.DocSumma(), listed[size_t(Column(docList, "DOC_SUM"))].AsCurrency());

  TSocketConnection report;
  Configure(report, ServerSettings::scReport);
  // The report arrives as the result of a method call, not through GetRecords, so its packet has
  // to be taken out of the variant before its fields can be compared.
  const Variant inOut =
      IrdmReportDisp(report.AppServer()).GetInOut(TDateTime::FromDate(first), TDateTime::FromDate(last));
  EXPECT_EQ(RemoteModules::FieldDefs(RemoteModules::rdmReport::kInOutColumns), inOut.AsPacket()->Fields);
  EXPECT_FALSE(inOut.AsPacket()->Rows.empty());
}

}  // namespace
