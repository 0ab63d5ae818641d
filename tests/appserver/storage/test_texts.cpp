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

// Matched with contains rather than equality, so the refusal may put other words between its
// prefix and this reason.
const QString kNulReason = QStringLiteral("символ NUL (U+0000) в тексте");

// The real server, reached the way the client reaches it.
class TextOverWireTest : public ::testing::TestWithParam<TestStorage> {
 protected:
  // Each test gets its own server process, and the test below relies on its client table starting
  // empty. A fatal failure here skips the test body, but TearDown still runs and prints the
  // server's log.
  void SetUp() override {
    Server = std::make_unique<TavrelProcess>(GetParam());
    ASSERT_TRUE(Server->Start()) << Server->Log().toStdString();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << Server->Log().toStdString();
  }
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
  // The NUL sits in the middle, as the fifth of ten UTF-16 units, so code that stops at the first
  // zero would see only the part before it.
  const QString withNul = QStringLiteral("ООО ") + QChar(0) + QStringLiteral("Альфа");
  // Taken once and used twice: by the insert that must be refused, then by the one that must be
  // stored under the same code.
  const int id = common->AppServer().Call(RemoteModules::kDispNewClientID).AsInteger();
  const QVector<TFieldDef> fields = common->GetRecords("dspClient", {}).Fields;
  struct Case {
    const char* What;
    std::function<void()> Send;
  };
  // One case for each place a request carries a value: a row of a delta, a named parameter and a
  // positional argument.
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
  // All cases share one connection, so each later case also shows that the refusal before it left
  // the connection usable.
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
  EXPECT_EQ(0u, common->GetRecords("dspClient", {}).Rows.size());
  const TApplyResult stored = common->ApplyUpdates(
      "dspClient", TDeltaBuilder(fields).Insert({{"CLIENT_ID", Variant(int32_t(id))}, {"NAME", "ООО Альфа"}}), 0);
  EXPECT_EQ("", Errors(stored));
  EXPECT_EQ("ООО Альфа",
            common->AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(id))}).AsString().toStdString());
}

// Counts characters, not units: Emoji(100) is 100 characters, 200 UTF-16 units and 400 bytes of
// UTF-8, so a limit measured in units or bytes would refuse it.
QString Emoji(int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QStringLiteral("😀");
  return text;
}

// A column's size counts characters: an emoji is one, though two UTF-16 units.
class TextLengthTest : public ModuleTestBase {};

TEST_P(TextLengthTest, AClientsTextsHoldAsManyCharactersAsTheirColumns) {
  struct Case {
    const char* Field;
    int Size;
    const char* Refusal;
  };
  const Case cases[] = {
      {"NAME", 100, "Наименование: не более 100 символов"},
      {"INN", 12, "ИНН: не более 12 символов"},
      {"ADDRESS", 200, "Адрес: не более 200 символов"},
  };
  const QVector<TFieldDef> fields = Clients().Fields;
  int name = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Field);
    // Stores one client under a new code and returns that code with the apply's errors, empty when
    // it was accepted. The running number keeps the names distinct while INN or ADDRESS is tested,
    // because a repeated name would be refused for a different reason.
    const auto insert = [&](const QString& text) {
      const int id = Common->Invoke(1, TInvokeAccess::Call, {}).AsInteger();
      std::vector<std::pair<const char*, Variant>> values{{"CLIENT_ID", Variant(int32_t(id))},
                                                          {"NAME", QStringLiteral("Клиент %1").arg(++name)}};
      // NAME is already the second value, so its text replaces that one; another column is added
      // as a third value.
      if (QLatin1String(c.Field) == QLatin1String("NAME"))
        values[1].second = text;
      else
        values.emplace_back(c.Field, text);
      return std::make_pair(id, Errors(Common->ApplyUpdates("dspClient", TDeltaBuilder(fields).Insert(values), 0)));
    };
    const auto [id, accepted] = insert(Emoji(c.Size));
    EXPECT_EQ("", accepted);
    // A row holds its values in the order of the fields, so the column's position is looked up by
    // name.
    const TRow row = ClientRow(id);
    for (int i = 0; i < fields.size(); ++i)
      if (fields[i].Name == QLatin1String(c.Field)) {
        EXPECT_EQ(Emoji(c.Size), row[size_t(i)].AsString());
      }
    // Cyrillic and an emoji: one unit over the size, not one character over.
    EXPECT_EQ("", insert(QString(c.Size - 1, QChar(u'ж')) + QStringLiteral("😀")).second);
    // One character over, such as 101 for NAME. The leading 0 is the index of the refused change,
    // and maxErrors 0 adds the rollback note.
    EXPECT_EQ(std::string("0: ") + c.Refusal + " (rolled back)", insert(Emoji(c.Size + 1)).second);
  }
  // Three columns with two accepted inserts each; the three refused ones left no row.
  EXPECT_EQ(6u, Clients().Rows.size());
}

TEST_P(TextLengthTest, ADocumentsNumberAndLineContentHoldAsManyCharactersAsTheirColumns) {
  const int from = AddClient("Поставщик"), to = AddClient("Получатель");
  const QDate day(2024, 5, 20);
  // These arrays own the bytes that the pointers given to AddDocument refer to, so they must live
  // until it returns.
  const QByteArray num = Emoji(40).toUtf8(), content = Emoji(250).toUtf8();
  const int docId = AddDocument(num.constData(), day, from, to, {{1, content.constData(), "1", "2.50"}});
  EXPECT_EQ(Emoji(40).toStdString(), Dump(DocList(day, day), {"DOC_NUM"}));
  // Selects the document that the dspBody and dspTitle requests below read and change.
  Doc->SetDocID(docId);
  EXPECT_EQ(Emoji(250).toStdString(), Dump(Doc->GetRecords("dspBody", {}), {"CONTENT"}));

  // The fetched row serves as the old state of the change, so only CONTENT differs in the delta.
  const TDataPacket body = Doc->GetRecords("dspBody", {});
  EXPECT_EQ("0: Содержание строки: не более 250 символов (rolled back)",
            Errors(Doc->ApplyUpdates("dspBody",
                                     TDeltaBuilder(body.Fields).Modify(body.Rows[0], {{"CONTENT", Emoji(251)}}), 0)));
  const TDataPacket title = Doc->GetRecords("dspTitle", {});
  EXPECT_EQ("0: Номер документа: не более 40 символов (rolled back)",
            Errors(Doc->ApplyUpdates("dspTitle",
                                     TDeltaBuilder(title.Fields).Modify(title.Rows[0], {{"DOC_NUM", Emoji(41)}}), 0)));
  // Read again after both refusals: the number and the content still have their full accepted
  // length.
  EXPECT_EQ(Emoji(40).toStdString(), Dump(DocList(day, day), {"DOC_NUM"}));
  EXPECT_EQ(Emoji(250).toStdString(), Dump(Doc->GetRecords("dspBody", {}), {"CONTENT"}));
}

INSTANTIATE_TEST_SUITE_P(Storages, TextLengthTest, ::testing::ValuesIn(TestStorages()), StorageParamName);
INSTANTIATE_TEST_SUITE_P(Storages, TextOverWireTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
