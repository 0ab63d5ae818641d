// The remote modules over a real database of each kind, without the network.
#include "appserver/storage/doctotals.h"
#include "platform/data/errors.h"
#include "tests/appserver/moduletestbase.h"

#include <functional>
#include <set>

namespace {

using namespace tavrel;

// The expected texts spell this day out as 2024-03-15, so they have to change together with it.
const QDate kDay(2024, 3, 15);

// The four fixtures add nothing to the base and only give the tests their suite names. Each has
// its own instantiation at the end of the file; GoogleTest reports a parameterised suite without
// one as a failure.
class ClientDirectoryTest : public ModuleTestBase {};
class ApplyLimitTest : public ModuleTestBase {};
class DocumentTest : public ModuleTestBase {};
class ReportTest : public ModuleTestBase {};

TEST_P(ClientDirectoryTest, DeliversTheDirectoryByNameWithLabelsAndNames) {
  // Бета is added before Альфа, so the order of the codes is the reverse of the order of the
  // names, and a directory sorted by code would not pass.
  const int b = AddClient("ООО \"Бета\"", "7701234567", "Москва, ул. Тверская, 1");
  const int a = AddClient("АО \"Альфа\"");
  EXPECT_LT(b, a);  // identifiers come from the sequence, in order
  const TDataPacket p = Clients();
  ASSERT_EQ(4, p.Fields.size());
  EXPECT_EQ("Код", p.Fields[0].DisplayLabel);
  EXPECT_TRUE(p.Fields[0].ProviderFlags.testFlag(TProviderFlag::InKey));
  // The identifier ties a client to its documents: the grid must not offer it for typing.
  EXPECT_TRUE(p.Fields[0].ReadOnly);
  EXPECT_FALSE(p.Fields[1].ReadOnly);
  EXPECT_TRUE(p.Fields[1].Required);
  EXPECT_EQ(100, p.Fields[1].Size);
  EXPECT_EQ("ИНН", p.Fields[2].DisplayLabel);
  // Альфа comes first in spite of its larger code, and its INN and address, which were not given,
  // come as null.
  EXPECT_EQ(std::to_string(a) + "|АО \"Альфа\"|null|null; " + std::to_string(b) +
                "|ООО \"Бета\"|7701234567|Москва, ул. Тверская, 1",
            Dump(p));
  // Member 4 is a property that takes an argument: the client's code gives the client's name.
  EXPECT_EQ("АО \"Альфа\"", Common->Invoke(4, TInvokeAccess::Get, {Variant(int32_t(a))}).AsString().toStdString());
  try {
    Common->Invoke(4, TInvokeAccess::Get, {Variant(int32_t(999))});
    // Reached only if the unknown code is accepted.
    FAIL() << "unknown client accepted";
  } catch (const EServerError& e) {
    EXPECT_EQ("Клиент с кодом 999 не найден", e.Message().toStdString());
  }
  // The first call uses the wrong access for member 4 and also leaves out its argument, the second
  // asks for a number that isn't declared.
  EXPECT_THROW(Common->Invoke(4, TInvokeAccess::Call, {}), EServerError);
  EXPECT_THROW(Common->Invoke(7, TInvokeAccess::Call, {}), EServerError);
}

TEST_P(ClientDirectoryTest, ModifiesAndDeletesLocatedByOriginalValues) {
  const int a = AddClient("Альфа", "1", "Адрес 1");
  const int b = AddClient("Бета");
  // Both rows are read before anything changes. They serve as the old values in both applies
  // below, rightly in the first and out of date in the second.
  const TRow rowA = ClientRow(a), rowB = ClientRow(b);
  // The emptied INN is stored as null, not as an empty text, as the next dump shows.
  const TApplyResult r = Common->ApplyUpdates(
      "dspClient", TDeltaBuilder(Clients().Fields).Modify(rowA, {{"NAME", "Альфа-2"}, {"INN", ""}}).Delete(rowB), -1);
  EXPECT_EQ("", Errors(r));
  EXPECT_EQ(std::to_string(a) + "|Альфа-2|null|Адрес 1", Dump(Clients()));
  // The same changes again: the record was changed (and deleted) meanwhile.
  const TApplyResult again = Common->ApplyUpdates(
      "dspClient", TDeltaBuilder(Clients().Fields).Modify(rowA, {{"ADDRESS", "Адрес 2"}}).Delete(rowB), -1);
  // The same text covers two situations: Альфа no longer has the values of rowA, and Бета is gone
  // altogether. In both the row described by the old values isn't found. The limit -1 lets the
  // second change be tried after the first has failed.
  EXPECT_EQ("0: Запись изменена другим пользователем; 1: Запись изменена другим пользователем", Errors(again));
  EXPECT_EQ(std::to_string(a) + "|Альфа-2|null|Адрес 1", Dump(Clients()));
}

TEST_P(ClientDirectoryTest, RefusesBadChangesOneMessageEach) {
  // The first client of a fresh database gets the code 1, which the expected text of the
  // "identifier taken" case relies on.
  const int a = AddClient("Альфа");
  const int b = AddClient("Бета");
  const int c = AddClient("Гамма");
  // This document names Альфа as supplier, which is what makes deleting it impossible in one of
  // the cases; the (1) in that text is the number of such documents.
  AddDocument("1", kDay, a, b, {});
  // Kept for the comparison at the end: after all the refusals the directory has to read exactly
  // as it does here.
  const TDataPacket before = Clients();
  const TRow rowA = ClientRow(a), rowC = ClientRow(c);
  struct Case {
    const char* What;
    TDelta Delta;
    const char* Message;
  };
  const QVector<TFieldDef> f = before.Fields;
  // A delta holds one change with one mistake, so the error has the index 0 and one possible
  // cause. The code 50 is free, which leaves only the name to be refused in the cases that use it.
  // A name of blanks counts as empty, and the INN of 13 digits is one character over its limit of
  // 12.
  const Case cases[] = {
      {"empty name", TDeltaBuilder(f).Insert({{"CLIENT_ID", Variant(int32_t(50))}, {"NAME", "  "}}),
       "Наименование клиента не может быть пустым"},
      {"null name", TDeltaBuilder(f).Insert({{"CLIENT_ID", Variant(int32_t(50))}}),
       "Наименование клиента не может быть пустым"},
      {"duplicate name", TDeltaBuilder(f).Insert({{"CLIENT_ID", Variant(int32_t(50))}, {"NAME", "Бета"}}),
       "Клиент с наименованием \"Бета\" уже есть"},
      {"renamed to another's name", TDeltaBuilder(f).Modify(rowC, {{"NAME", "Альфа"}}),
       "Клиент с наименованием \"Альфа\" уже есть"},
      {"emptied name", TDeltaBuilder(f).Modify(rowC, {{"NAME", ""}}), "Наименование клиента не может быть пустым"},
      {"identifier taken", TDeltaBuilder(f).Insert({{"CLIENT_ID", Variant(int32_t(a))}, {"NAME", "Дельта"}}),
       "Клиент с кодом 1 уже есть"},
      {"named by a document", TDeltaBuilder(f).Delete(rowA),
       "Клиента \"Альфа\" нельзя удалить: он указан в документах (1)"},
      {"INN too long", TDeltaBuilder(f).Modify(rowC, {{"INN", "1234567890123"}}), "ИНН: не более 12 символов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // With the limit -1 a refused change isn't followed by a rollback, so the expected texts lack
    // the "(rolled back)" ending.
    const TApplyResult r = Common->ApplyUpdates("dspClient", c.Delta, -1);
    EXPECT_EQ(std::string("0: ") + c.Message, Errors(r));
  }
  EXPECT_EQ(Dump(before), Dump(Clients()));
}

TEST_P(ClientDirectoryTest, TwoEditorsOfOneClientTheSecondIsRefused) {
  const int a = AddClient("Альфа", "1", "Старый адрес");
  // A second module on the same storage stands for the second user.
  TRdmCommon other(*Storage);
  const TRow read = ClientRow(a);  // both read the same row
  EXPECT_EQ("", Errors(Common->ApplyUpdates("dspClient",
                                            TDeltaBuilder(Clients().Fields).Modify(read, {{"ADDRESS", "Новый"}}), 0)));
  // The second editor changes the INN and not the address, so the two edits don't touch the same
  // field. It is refused all the same, because the row is looked up by all the values read, and
  // the old address among them no longer matches.
  const TApplyResult second =
      other.ApplyUpdates("dspClient", TDeltaBuilder(Clients().Fields).Modify(read, {{"INN", "2"}}), 0);
  EXPECT_EQ("0: Запись изменена другим пользователем (rolled back)", Errors(second));
  // The first editor's address stays and nothing of the second edit is stored.
  EXPECT_EQ(std::to_string(a) + "|Альфа|1|Новый", Dump(Clients()));
}

TEST_P(ApplyLimitTest, MaxErrorsDecidesWhatIsStored) {
  struct Case {
    int MaxErrors;
    const char* Errors;
    const char* Stored;
  };
  // The limit is the number of errors that may happen without undoing the apply. Changes 1 and 3
  // of the delta are bad. With 0 the first error already ends it, so change 3 is never reported.
  // With 1 the first error is tolerated and the second one goes over the limit. With 2 both fit
  // and the two good rows stay, and -1 sets no limit at all.
  const Case cases[] = {
      {0, "1: Наименование клиента не может быть пустым (rolled back)", ""},
      {-1, "1: Наименование клиента не может быть пустым; 3: Клиент с наименованием \"Один\" уже есть", "Два; Один"},
      {2, "1: Наименование клиента не может быть пустым; 3: Клиент с наименованием \"Один\" уже есть", "Два; Один"},
      {1, "1: Наименование клиента не может быть пустым; 3: Клиент с наименованием \"Один\" уже есть (rolled back)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.MaxErrors);
    // The delta inserts the same codes in every round, so what the previous round stored has to go
    // first.
    Storage->Run("DELETE FROM clients");
    // The last insert repeats the name of the first one in the same delta: the check for duplicate
    // names also sees the rows stored earlier by the same apply.
    const TDelta delta = TDeltaBuilder(Clients().Fields)
                             .Insert({{"CLIENT_ID", Variant(int32_t(1))}, {"NAME", "Один"}})
                             .Insert({{"CLIENT_ID", Variant(int32_t(2))}, {"NAME", ""}})
                             .Insert({{"CLIENT_ID", Variant(int32_t(3))}, {"NAME", "Два"}})
                             .Insert({{"CLIENT_ID", Variant(int32_t(4))}, {"NAME", "Один"}});
    const TApplyResult r = Common->ApplyUpdates("dspClient", delta, c.MaxErrors);
    EXPECT_EQ(c.Errors, Errors(r));
    // The names come back sorted, Два before Один, although Один was inserted first.
    EXPECT_EQ(c.Stored, Dump(Clients(), {"NAME"}));
  }
}

TEST_P(ApplyLimitTest, ServerAssignedIdentifierComesBackMerged) {
  // The insert has no CLIENT_ID, so the server chooses one and reports it in Merged, from where a
  // client can put it into its own row.
  const TApplyResult r =
      Common->ApplyUpdates("dspClient", TDeltaBuilder(Clients().Fields).Insert({{"NAME", "Без кода"}}), 0);
  // An assertion that stops the test, because the lines below read the first element.
  ASSERT_EQ(1u, r.Merged.size());
  // Change is the index of the change in the delta, by which the assigned values are matched to
  // the inserted row.
  EXPECT_EQ(0, r.Merged[0].Change);
  const int id = r.Merged[0].Values.at("CLIENT_ID").AsInteger();
  EXPECT_GT(id, 0);
  EXPECT_EQ("Без кода", Common->ClientName(id).toStdString());
}

TEST_P(ApplyLimitTest, ExplicitCodesAboveTheSequenceAreSkippedByTheServersCodes) {
  // Shows where the sequence stands; the next two numbers it would give are then taken by hand.
  const int last = Common->NewClientID();
  // Another client stores the next two codes of its own.
  EXPECT_EQ("",
            Errors(Common->ApplyUpdates("dspClient",
                                        TDeltaBuilder(Clients().Fields)
                                            .Insert({{"CLIENT_ID", Variant(int32_t(last + 1))}, {"NAME", "Свой 1"}})
                                            .Insert({{"CLIENT_ID", Variant(int32_t(last + 2))}, {"NAME", "Свой 2"}}),
                                        0)));
  // A set keeps equal codes once, so a code given out twice would leave it smaller than the number
  // of inserts. That is what the check of its size at the end is for.
  std::set<int> codes{last + 1, last + 2};
  const auto insertWithoutCode = [&](const QString& name) {
    const TApplyResult r =
        Common->ApplyUpdates("dspClient", TDeltaBuilder(Clients().Fields).Insert({{"NAME", name}}), 0);
    EXPECT_EQ("", Errors(r));
    // An insert without a merged code adds nothing, and the final size then comes out short.
    if (r.Merged.size() == 1) codes.insert(r.Merged[0].Values.at("CLIENT_ID").AsInteger());
  };
  for (int i = 0; i < 3; ++i) insertWithoutCode(QStringLiteral("Без кода %1").arg(i));
  // The same after a restart, and with an explicit code just above the
  // sequence again.
  const int next = Common->NewClientID();
  EXPECT_EQ(
      "",
      Errors(Common->ApplyUpdates(
          "dspClient",
          TDeltaBuilder(Clients().Fields).Insert({{"CLIENT_ID", Variant(int32_t(next + 1))}, {"NAME", "Свой 3"}}), 0)));
  codes.insert(next + 1);
  // The modules work on the storage by reference, and the document module may still use it when it
  // is destroyed, so both have to go before the storage is replaced.
  Doc.reset();
  Common.reset();
  Storage = std::make_unique<TStorage>(Settings);
  // Run on a database that already has its tables and rows; the clients stored before must survive
  // it, as the count of 9 below confirms.
  Storage->CreateSchema();
  Common = std::make_unique<TRdmCommon>(*Storage);
  Doc = std::make_unique<TRdmDoc>(*Storage);
  for (int i = 3; i < 6; ++i) insertWithoutCode(QStringLiteral("Без кода %1").arg(i));
  // Two codes set by hand, three from the server, one more by hand and three after the restart
  // make nine different ones.
  EXPECT_EQ(9u, codes.size());
  EXPECT_EQ(9, Storage->Scalar(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt());
  // A code of the client's own that is taken is refused by its number.
  EXPECT_EQ(
      "0: Клиент с кодом " + std::to_string(last + 1) + " уже есть (rolled back)",
      Errors(Common->ApplyUpdates(
          "dspClient",
          TDeltaBuilder(Clients().Fields).Insert({{"CLIENT_ID", Variant(int32_t(last + 1))}, {"NAME", "Чужой"}}), 0)));
}

TEST_P(DocumentTest, NewDocumentLinesFirstThenHeaderAndTotals) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  // Gives the document a code at once, before anything of it is stored. That is what allows the
  // lines to be applied ahead of the header.
  Doc->NewDoc();
  const int docId = Doc->CurrentDocId();
  EXPECT_GT(docId, 0);
  EXPECT_EQ("", Dump(Doc->GetRecords("dspTitle", {})));  // no header yet
  const TDataPacket body = Doc->GetRecords("dspBody", {});
  EXPECT_TRUE(body.Fields[0].ProviderFlags.testFlag(TProviderFlag::InKey));
  // The lines are inserted as 2, 0, 1 and come back as 0, 1, 2, so their order is that of
  // LINE_NUM, and 0 is a valid number. The amounts test the rounding: 0.0003 × 0.5 = 0.00015 goes
  // to 0.0002 and 0.0001 × 0.5 = 0.00005 goes to 0. Halves rounded up would give 0.0002 + 0.0001,
  // and a total of 7.5003.
  TDeltaBuilder lines(body.Fields);
  lines
      .Insert(
          {{"LINE_NUM", Variant(int32_t(2))}, {"CONTENT", "Гвозди"}, {"COUNT_NUM", Cur("3")}, {"PRICE", Cur("2.5")}})
      .Insert({{"LINE_NUM", Variant(int32_t(0))},
               {"CONTENT", "Шурупы"},
               {"COUNT_NUM", Cur("0.0003")},
               {"PRICE", Cur("0.5")}})
      .Insert({{"LINE_NUM", Variant(int32_t(1))},
               {"CONTENT", "Болты"},
               {"COUNT_NUM", Cur("0.0001")},
               {"PRICE", Cur("0.5")}});
  EXPECT_EQ("", Errors(Doc->ApplyUpdates("dspBody", lines, -1)));
  // Each line rounded on its own, halves to even: 7.5 + 0.0002 + 0.
  EXPECT_EQ(Cur("7.5002"), Doc->Invoke(1, TInvokeAccess::Get, {}).AsCurrency());
  EXPECT_EQ("0|Шурупы|0.0003|0.5; 1|Болты|0.0001|0.5; 2|Гвозди|3|2.5", Dump(Doc->GetRecords("dspBody", {})));
  // The header arrives after its lines and is stored under the code that NewDoc gave.
  EXPECT_EQ("", Errors(Doc->ApplyUpdates("dspTitle", TitleInsert("А-17", kDay, a, b), 0)));
  const TDataPacket title = Doc->GetRecords("dspTitle", {});
  // The title carries the date as a date with time, dumped with a trailing T, while the list
  // further down shows the same day as a plain date.
  EXPECT_EQ(TFieldType::DateTime, title.Fields[1].DataType);
  EXPECT_EQ("А-17|2024-03-15T|" + std::to_string(a) + "|" + std::to_string(b), Dump(title));
  // Leaving a document discards its lines if it has no header. This one has, so the three lines
  // must still be there.
  Doc->SetDocID(0);
  EXPECT_EQ(3, LineCount());  // stored with its header, nothing discarded
  const TDataPacket list = DocList(kDay, kDay);
  EXPECT_EQ(std::to_string(docId) + "|А-17|2024-03-15|Альфа|Бета|7.5002", Dump(list));
  EXPECT_TRUE(list.Fields[0].Hidden);
  EXPECT_EQ("№", list.Fields[1].DisplayLabel);
  EXPECT_EQ("Сумма", list.Fields[5].DisplayLabel);
  EXPECT_EQ(TProviderFlags(TProviderFlag::InKey | TProviderFlag::InWhere), list.Fields[0].ProviderFlags);
  EXPECT_EQ(TProviderFlags(), list.Fields[3].ProviderFlags);
}

// Four documents lie around a period of three days: one the day before it, one on its first day,
// one on its last and one the day after.
TEST_P(DocumentTest, PeriodIncludesBothDays) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  AddDocument("до", kDay.addDays(-1), a, b, {});
  AddDocument("первый", kDay, a, b, {});
  AddDocument("последний", kDay.addDays(2), a, b, {});
  AddDocument("после", kDay.addDays(3), b, a, {});
  TDataPacket list = DocList(kDay, kDay.addDays(2));
  std::string nums = Dump(list, {"DOC_NUM"});
  // Either order is accepted, as this test is about which documents are listed and not about their
  // sequence.
  EXPECT_TRUE(nums == "первый; последний" || nums == "последний; первый") << nums;
  EXPECT_EQ("", Dump(DocList(kDay.addDays(2), kDay)));  // first day after the last
  // The second bound of the period is left out, and the request is refused instead of being read
  // as an open period.
  EXPECT_THROW(Common->GetRecords("dspDocList", {{"FromDate", Variant(kDay)}}), EServerError);
}

TEST_P(DocumentTest, ValidationRefusalsReachGetErrorsOnce) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  const int docId = AddDocument("1", kDay, a, b, {{1, "Есть", "1", "1"}});
  // Delta is a function because a change has to be built on the fields and rows that the provider
  // returns inside the loop, when the document has been opened.
  struct Case {
    const char* What;
    const char* Provider;
    std::function<TDelta(const TDataPacket&)> Delta;
    const char* Message;
  };
  // Builds an insert of one line. The pointers are copied into the inner function and read later,
  // so the texts behind them have to live until the loop is over. A null count or price becomes a
  // null value.
  auto line = [](int num, const char* content, const char* count, const char* price) {
    return [=](const TDataPacket& p) {
      return TDelta(TDeltaBuilder(p.Fields).Insert({{"LINE_NUM", Variant(int32_t(num))},
                                                    {"CONTENT", content},
                                                    {"COUNT_NUM", count ? Variant(Cur(count)) : Variant()},
                                                    {"PRICE", price ? Variant(Cur(price)) : Variant()}}));
    };
  };
  // Builds a change of the header. Rows.at(0) is the old row and throws if the document has no
  // header.
  auto title = [](std::vector<std::pair<const char*, Variant>> changed) {
    return [=](const TDataPacket& p) { return TDelta(TDeltaBuilder(p.Fields).Modify(p.Rows.at(0), changed)); };
  };
  // One character over the limit of 250. It is static because the case holds only the c_str()
  // pointer.
  static const std::string longText(251, 'x');
  const Case cases[] = {
      {"empty number", "dspTitle", title({{"DOC_NUM", " "}}), "Не указан номер документа"},
      {"no date", "dspTitle", title({{"DOC_DATE", Variant()}}), "Не указана дата документа"},
      {"unknown supplier", "dspTitle", title({{"FROM_ID", Variant(int32_t(77))}}),
       "Поставщик с кодом 77 не найден в справочнике клиентов"},
      {"unknown recipient", "dspTitle", title({{"TO_ID", Variant(int32_t(78))}}),
       "Получатель с кодом 78 не найден в справочнике клиентов"},
      {"no supplier", "dspTitle", title({{"FROM_ID", Variant()}}), "Не указан поставщик"},
      {"supplier is recipient", "dspTitle", title({{"TO_ID", Variant(int32_t(a))}}),
       "Поставщик и получатель не могут совпадать"},
      {"line number used", "dspBody", line(1, "Ещё", "1", "1"), "Строка с номером 1 уже есть в документе"},
      {"empty description", "dspBody", line(2, "", "1", "1"), "Строка 2: не указано содержание"},
      {"zero quantity", "dspBody", line(2, "Ноль", "0", "1"), "Строка 2: количество должно быть больше нуля"},
      {"negative quantity", "dspBody", line(2, "Минус", "-1", "1"), "Строка 2: количество должно быть больше нуля"},
      {"negative price", "dspBody", line(2, "Даром", "1", "-0.01"), "Строка 2: цена не может быть отрицательной"},
      {"description too long", "dspBody", line(2, longText.c_str(), "1", "1"),
       "Содержание строки: не более 250 символов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Doc->SetDocID(docId);
    // The limit 0 makes the one bad change undo the apply, hence "(rolled back)" in the result.
    // The text kept for GetErrors has neither this ending nor the index.
    const TApplyResult r = Doc->ApplyUpdates(c.Provider, c.Delta(Doc->GetRecords(c.Provider, {})), 0);
    EXPECT_EQ(std::string("0: ") + c.Message + " (rolled back)", Errors(r));
    // Member 2 returns the kept errors and clears them, so the direct call of GetErrors on the
    // next line finds nothing.
    EXPECT_EQ(c.Message, Doc->Invoke(2, TInvokeAccess::Call, {}).AsString().toStdString());
    EXPECT_EQ("", Doc->GetErrors().toStdString());  // cleared by the first ask
    Doc->SetDocID(0);
  }
  Doc->SetDocID(docId);
  // After twelve refusals the header and the one line read as they were stored at the start.
  EXPECT_EQ("1|2024-03-15T|" + std::to_string(a) + "|" + std::to_string(b), Dump(Doc->GetRecords("dspTitle", {})));
  EXPECT_EQ("1|Есть|1|1", Dump(Doc->GetRecords("dspBody", {})));
}

TEST_P(DocumentTest, GetErrorsJoinsTheLatestApplyOfEachProvider) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  Doc->NewDoc();
  const TDataPacket body = Doc->GetRecords("dspBody", {});
  TDeltaBuilder bad(body.Fields);
  bad.Insert({{"LINE_NUM", Variant(int32_t(1))}, {"CONTENT", ""}, {"COUNT_NUM", Cur("1")}, {"PRICE", Cur("1")}});
  Doc->ApplyUpdates("dspBody", bad, -1);
  Doc->ApplyUpdates("dspBody", bad, -1);  // the refused line is sent again with the next post
  Doc->ApplyUpdates("dspTitle", TitleInsert("", kDay, a, b), 0);
  // The header's errors come first although the header was applied last, and the two providers'
  // texts are joined by a line break.
  EXPECT_EQ("Не указан номер документа\nСтрока 1: не указано содержание", Doc->GetErrors().toStdString());
  Doc->ApplyUpdates("dspBody", bad, -1);
  Doc->NewDoc();  // another document: its errors start empty
  EXPECT_EQ("", Doc->GetErrors().toStdString());
}

TEST_P(DocumentTest, UnchangedHeaderUpdateIsAcceptedAndStaleOneRefused) {
  // Гамма is needed only as the new recipient that the other user chooses.
  const int a = AddClient("Альфа"), b = AddClient("Бета"), c = AddClient("Гамма");
  const int docId = AddDocument("1", kDay, a, b, {});
  Doc->SetDocID(docId);
  const TDataPacket title = Doc->GetRecords("dspTitle", {});
  TRow oldRow = title.Rows.at(0);
  // The delta below has two fields more than the server's title, so the old row gets two null
  // values to keep one value per field.
  oldRow.push_back(Variant());
  oldRow.push_back(Variant());
  // Only the client's own calculated fields changed.
  const TDelta calcOnly = TDeltaBuilder(title.Fields)
                              .AddClientField("Summa", TFieldType::Currency)
                              .AddClientField("FromName", TFieldType::String)
                              .Modify(oldRow, {{"Summa", Cur("10")}, {"FromName", "Альфа"}});
  // Nothing that the server stores was changed, and the apply succeeds: the client's own fields
  // are neither written nor reported as unknown.
  EXPECT_EQ("", Errors(Doc->ApplyUpdates("dspTitle", calcOnly, 0)));
  // Another user changes the recipient; an update from the old reading is refused.
  TRdmDoc other(*Storage);
  other.SetDocID(docId);
  EXPECT_EQ(
      "", Errors(other.ApplyUpdates(
              "dspTitle", TDeltaBuilder(title.Fields).Modify(title.Rows.at(0), {{"TO_ID", Variant(int32_t(c))}}), 0)));
  // The number is changed here and the recipient was changed there, yet the update is refused,
  // because the old row still names the former recipient.
  EXPECT_EQ("0: Запись изменена другим пользователем (rolled back)",
            Errors(Doc->ApplyUpdates("dspTitle",
                                     TDeltaBuilder(title.Fields).Modify(title.Rows.at(0), {{"DOC_NUM", "2"}}), 0)));
  // Only the other user's change is stored: the recipient is Гамма and the number is still 1.
  EXPECT_EQ("1|2024-03-15T|" + std::to_string(a) + "|" + std::to_string(c), Dump(Doc->GetRecords("dspTitle", {})));
}

TEST_P(DocumentTest, LinesModifyAndDeleteInTheCurrentDocument) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  const int docId =
      AddDocument("1", kDay, a, b, {{1, "Один", "1", "10"}, {2, "Два", "2", "10"}, {3, "Три", "3", "10"}});
  const int otherDoc = AddDocument("2", kDay, a, b, {{1, "Чужая", "1", "1"}});
  Doc->SetDocID(docId);
  const TDataPacket body = Doc->GetRecords("dspBody", {});
  // Changes are applied in the order of the delta. The second wants the number 3 while that line
  // still exists, as its deletion comes only after it, so it is refused. The first and the third
  // are stored.
  const TDelta delta = TDeltaBuilder(body.Fields)
                           .Modify(body.Rows[0], {{"LINE_NUM", Variant(int32_t(5))}, {"PRICE", Cur("1")}})
                           .Modify(body.Rows[1], {{"LINE_NUM", Variant(int32_t(3))}})
                           .Delete(body.Rows[2]);
  EXPECT_EQ("1: Строка с номером 3 уже есть в документе", Errors(Doc->ApplyUpdates("dspBody", delta, -1)));
  EXPECT_EQ("2|Два|2|10; 5|Один|1|1", Dump(Doc->GetRecords("dspBody", {})));
  EXPECT_EQ(Cur("21"), Doc->DocSumma());
  Doc->SetDocID(otherDoc);
  EXPECT_EQ("1|Чужая|1|1", Dump(Doc->GetRecords("dspBody", {})));
}

TEST_P(DocumentTest, TheStoredTotalFollowsEveryChangeOfTheLines) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  // The starting total is 3 × 2.5 plus 0.0003 × 0.5, which is 0.00015 and rounds to 0.0002:
  // 7.5002.
  const int docId = AddDocument("1", kDay, a, b, {{1, "Один", "3", "2.5"}, {2, "Два", "0.0003", "0.5"}});
  // Reads the table itself, past the server's code. Totals are stored as whole ten-thousandths, so
  // 7.5002 is kept as 75002.
  auto stored = [&] {
    return Currency::FromRaw(
        Storage->Scalar(QStringLiteral("SELECT TOTAL FROM doc_totals WHERE DOC_ID = ?"), {docId}).toLongLong());
  };
  EXPECT_EQ(Cur("7.5002"), stored());
  Doc->SetDocID(docId);
  const TDataPacket body = Doc->GetRecords("dspBody", {});
  // The delta changes, removes and adds a line and ends with a refused one, so the total has to
  // follow three kinds of change in a single apply.
  const TDelta delta = TDeltaBuilder(body.Fields)
                           .Modify(body.Rows[0], {{"PRICE", Cur("4")}})
                           .Delete(body.Rows[1])
                           .Insert({{"LINE_NUM", Variant(int32_t(3))},
                                    {"CONTENT", "Три"},
                                    {"COUNT_NUM", Cur("0.0001")},
                                    {"PRICE", Cur("0.5")}})
                           .Insert({{"LINE_NUM", Variant(int32_t(1))},
                                    {"CONTENT", "Занят"},
                                    {"COUNT_NUM", Cur("1")},
                                    {"PRICE", Cur("1")}});  // refused: its number is taken, nothing of it counts
  // Index 3 is the last insert, and with the limit -1 the three changes before it stay.
  EXPECT_EQ("3: Строка с номером 1 уже есть в документе", Errors(Doc->ApplyUpdates("dspBody", delta, -1)));
  // 3 × 4 + 0.0001 × 0.5 (the half goes to the even neighbour, 0).
  EXPECT_EQ(Cur("12"), Doc->DocSumma());
  // The total that the document reports, the one in the table and the one in the list must be the
  // same 12.
  EXPECT_EQ(Cur("12"), stored());
  EXPECT_EQ("12", Dump(DocList(kDay, kDay), {"DOC_SUM"}));
  // Deleting the document forgets its total.
  const TDataPacket list = DocList(kDay, kDay);
  EXPECT_EQ("", Errors(Common->ApplyUpdates("dspDocList", TDeltaBuilder(list.Fields).Delete(list.Rows[0]), 0)));
  EXPECT_EQ(0, Storage->Scalar(QStringLiteral("SELECT COUNT(*) FROM doc_totals")).toInt());
}

TEST_P(DocumentTest, ALineOrATotalBeyondTheCurrencyRangeIsRefusedAndTheDocumentStaysUsable) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  // Close to the top of the range, 922337203685477.5807, so that one more line of this size can't
  // be added.
  const int docId = AddDocument("1", kDay, a, b, {{1, "Один", "1", "900000000000000"}});
  Doc->SetDocID(docId);
  const QVector<TFieldDef> fields = Doc->GetRecords("dspBody", {}).Fields;
  // Makes the values of one line; the content is the same for all, as only the amounts matter
  // here.
  auto line = [](int num, const char* count, const char* price) {
    return std::vector<std::pair<const char*, Variant>>{{"LINE_NUM", Variant(int32_t(num))},
                                                        {"CONTENT", Variant(QStringLiteral("Строка"))},
                                                        {"COUNT_NUM", Variant(Cur(count))},
                                                        {"PRICE", Variant(Cur(price))}};
  };
  EXPECT_EQ(
      "0: Строка 7: сумма строки выходит за пределы денежного значения; "
      "1: Строка 9: сумма документа вышла бы за пределы денежного значения",
      Errors(Doc->ApplyUpdates(
          "dspBody",
          TDeltaBuilder(fields).Insert(line(7, "10000000", "1000000000")).Insert(line(9, "1", "900000000000000")),
          -1)));
  // The document can still be totalled, listed and reported.
  EXPECT_EQ(Cur("900000000000000"), Doc->DocSumma());
  // The list and the report read the total again after the refusals, and both still give the
  // amount of the first line.
  EXPECT_EQ("900000000000000", Dump(DocList(kDay, kDay), {"DOC_SUM"}));
  TRdmReport report(*Storage);
  EXPECT_EQ("Альфа|1|900000000000000|0|0|False|False; Бета|0|0|1|900000000000000|False|False",
            Dump(report.GetInOut(kDay, kDay)));
}

TEST_P(DocumentTest, TotalsOfLinesWrittenAroundTheServerAreComputedAndStoredAgain) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  const int docId = AddDocument("1", kDay, a, b, {{1, "Один", "2", "5"}});
  // Another program adds a line and knows nothing of the totals.
  Storage->Run(
      QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, 2, 'Два', ?, ?)"),
      {docId, qint64(30000), qint64(15000)});
  // With its stored total gone, the document can only be totalled from its lines.
  Storage->Run(QStringLiteral("DELETE FROM doc_totals"));
  Doc->SetDocID(docId);
  // 2 × 5 from the first line and 3 × 1.5 from the second, whose raw values are 30000 and 15000.
  // Reading the total this way doesn't store it: there is still one left to restore two lines
  // below.
  EXPECT_EQ(Cur("14.5"), Doc->DocSumma());
  EXPECT_EQ("14.5", Dump(DocList(kDay, kDay), {"DOC_SUM"}));
  // Returns how many totals it had to store: the one missing at first, and none when it is run
  // again.
  EXPECT_EQ(1, RestoreTotals(*Storage));
  EXPECT_EQ(0, RestoreTotals(*Storage));
  // The raw form of 14.5 in ten-thousandths.
  EXPECT_EQ(145000,
            Storage->Scalar(QStringLiteral("SELECT TOTAL FROM doc_totals WHERE DOC_ID = ?"), {docId}).toLongLong());
  EXPECT_EQ(Cur("14.5"), Doc->DocSumma());
}

TEST_P(DocumentTest, LinesOfADocumentDeletedMeanwhileAreRefused) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  const int docId = AddDocument("1", kDay, a, b, {{1, "Один", "1", "10"}});
  Doc->SetDocID(docId);
  // Read while the document exists, so that the change below carries an old row that was right at
  // the time.
  const TDataPacket body = Doc->GetRecords("dspBody", {});
  // Another user deletes the document from the list.
  const TDataPacket list = DocList(kDay, kDay);
  EXPECT_EQ("", Errors(Common->ApplyUpdates("dspDocList", TDeltaBuilder(list.Fields).Delete(list.Rows[0]), 0)));

  // An insert has no old row that could fail to match, so it is refused only because the document
  // itself is looked for. Otherwise the new line would be stored under a document that is gone.
  const TDelta lines =
      TDeltaBuilder(body.Fields)
          .Insert({{"LINE_NUM", Variant(int32_t(2))}, {"CONTENT", "Два"}, {"COUNT_NUM", Cur("1")}, {"PRICE", Cur("1")}})
          .Modify(body.Rows[0], {{"PRICE", Cur("2")}});
  EXPECT_EQ("0: Документ удален другим пользователем; 1: Документ удален другим пользователем",
            Errors(Doc->ApplyUpdates("dspBody", lines, -1)));
  // Equal texts aren't merged: there is one line for each refused change.
  EXPECT_EQ("Документ удален другим пользователем\nДокумент удален другим пользователем",
            Doc->GetErrors().toStdString());
  // The deletion took the document's line with it, and the refused apply added none.
  EXPECT_EQ(0, LineCount());
}

TEST_P(DocumentTest, CancelledNewDocumentLeavesNoLines) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  // Its one line must survive all the cases below, which tells discarding the cancelled document's
  // lines from deleting lines at large.
  AddDocument("хранится", kDay, a, b, {{1, "Остаётся", "1", "1"}});
  // End takes the pointer by reference and not the module, so that the last case can destroy the
  // module itself.
  struct Case {
    const char* How;
    std::function<void(std::unique_ptr<TRdmDoc>&)> End;
  };
  const Case cases[] = {
      {"DocID 0", [](auto& doc) { doc->SetDocID(0); }},     {"another document", [](auto& doc) { doc->SetDocID(1); }},
      {"NewDoc again", [](auto& doc) { doc->NewDoc(); }},   {"connection closed", [](auto& doc) { doc->Close(); }},
      {"module destroyed", [](auto& doc) { doc.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.How);
    // A fresh module for each case, since some of the endings leave it closed or destroyed.
    auto doc = std::make_unique<TRdmDoc>(*Storage);
    doc->NewDoc();
    const TDelta lines =
        TDeltaBuilder(doc->GetRecords("dspBody", {}).Fields)
            .Insert(
                {{"LINE_NUM", Variant(int32_t(1))}, {"CONTENT", "x"}, {"COUNT_NUM", Cur("1")}, {"PRICE", Cur("1")}});
    EXPECT_EQ("", Errors(doc->ApplyUpdates("dspBody", lines, -1)));
    // The kept line and the new one: lines of a document without a header are in the database
    // already, so ending the document has to remove them.
    EXPECT_EQ(2, LineCount());
    c.End(doc);
    EXPECT_EQ(1, LineCount());
  }
}

TEST_P(DocumentTest, ADeletionFromAStaleListRowIsRefusedAndAnUnchangedOneDeletes) {
  const int a = AddClient("Альфа"), b = AddClient("Бета"), c = AddClient("Гамма");
  // What another client changes after the list was read, each changing one
  // value the list shows for the document.
  struct Case {
    const char* What;
    std::function<void(int docId)> Change;
  };
  // Edits the header through a module of its own, opened on the document as another user would
  // have it.
  const auto modifyTitle = [this](int docId, const char* field, const Variant& value) {
    TRdmDoc other(*Storage);
    other.SetDocID(docId);
    const TDataPacket title = other.GetRecords("dspTitle", {});
    EXPECT_EQ("", Errors(other.ApplyUpdates(
                      "dspTitle", TDeltaBuilder(title.Fields).Modify(title.Rows.at(0), {{field, value}}), 0)));
  };
  const Case cases[] = {
      {"number", [&](int docId) { modifyTitle(docId, "DOC_NUM", "переименован"); }},
      {"date", [&](int docId) { modifyTitle(docId, "DOC_DATE", Variant(TDateTime::FromDate(kDay.addDays(-1)))); }},
      {"recipient", [&](int docId) { modifyTitle(docId, "TO_ID", Variant(int32_t(c))); }},
      {"supplier's name",
       [&](int) {
         // The list shows the supplier's name and not its code, so renaming the client makes the
         // row out of date although the document itself wasn't touched.
         const TApplyResult r = Common->ApplyUpdates(
             "dspClient", TDeltaBuilder(Clients().Fields).Modify(ClientRow(a), {{"NAME", "Альфа-новая"}}), 0);
         EXPECT_EQ("", Errors(r));
       }},
      {"total",
       [&](int docId) {
         // Changes a price only. The list doesn't show it, but the total that it does show changes
         // with it.
         TRdmDoc other(*Storage);
         other.SetDocID(docId);
         const TDataPacket body = other.GetRecords("dspBody", {});
         EXPECT_EQ("", Errors(other.ApplyUpdates(
                           "dspBody", TDeltaBuilder(body.Fields).Modify(body.Rows.at(0), {{"PRICE", Cur("7")}}), 0)));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    // Every round starts with a single document. What belongs to a document is removed before the
    // documents themselves, and the supplier gets its name back, since one of the cases changes
    // it.
    Storage->Run("DELETE FROM lines");
    Storage->Run("DELETE FROM doc_totals");
    Storage->Run("DELETE FROM documents");
    Storage->Run("UPDATE clients SET NAME = 'Альфа' WHERE CLIENT_ID = ?", {a});
    const int docId = AddDocument("1", kDay, a, b, {{1, "x", "1", "1"}, {2, "y", "1", "1"}});
    // The period starts a day early because the date case moves the document to the day before,
    // and it has to be found again afterwards.
    const TDataPacket read = DocList(kDay.addDays(-1), kDay);
    ASSERT_EQ(1u, read.Rows.size());
    k.Change(docId);
    EXPECT_EQ("0: Запись изменена другим пользователем (rolled back)",
              Errors(Common->ApplyUpdates("dspDocList", TDeltaBuilder(read.Fields).Delete(read.Rows[0]), 0)));
    // The refused deletion must not have removed the lines either.
    EXPECT_EQ(2, LineCount());
    // The row as it reads now deletes the document and its lines.
    const TDataPacket now = DocList(kDay.addDays(-1), kDay);
    ASSERT_EQ(1u, now.Rows.size());
    EXPECT_EQ("", Errors(Common->ApplyUpdates("dspDocList", TDeltaBuilder(now.Fields).Delete(now.Rows[0]), 0)));
    EXPECT_EQ("", Dump(DocList(kDay.addDays(-1), kDay)));
    // The second deletion, made from a row read anew, removes both lines along with the document.
    EXPECT_EQ(0, LineCount());
  }
}

TEST_P(DocumentTest, DocListAcceptsOnlyDeletionsWithTheirLines) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  // The documents have two lines and one, so the number of lines left tells which of them was
  // deleted.
  AddDocument("1", kDay, a, b, {{1, "x", "1", "1"}, {2, "y", "1", "1"}});
  AddDocument("2", kDay, a, b, {{1, "z", "1", "1"}});
  const TDataPacket list = DocList(kDay, kDay);
  ASSERT_EQ(2u, list.Rows.size());
  const TRow first = list.Rows[0], second = list.Rows[1];
  // The limit -1 keeps the deletion although the change after it is refused. With 0 both would
  // have been undone.
  const TApplyResult r = Common->ApplyUpdates(
      "dspDocList", TDeltaBuilder(list.Fields).Delete(first).Modify(second, {{"DOC_NUM", "3"}}), -1);
  EXPECT_EQ("1: Список документов изменять нельзя: документ можно только удалить", Errors(r));
  EXPECT_EQ(Dump(TDataPacket{list.Fields, {second}}), Dump(DocList(kDay, kDay)));
  // The line left is that of document 2, so this also relies on the list giving document 1 first.
  EXPECT_EQ(1, LineCount());
  // The row was right when it was read, but its document has been deleted by the apply above.
  EXPECT_EQ("0: Запись изменена другим пользователем (rolled back)",
            Errors(Common->ApplyUpdates("dspDocList", TDeltaBuilder(list.Fields).Delete(first), 0)));
}

TEST_P(ReportTest, InOutPerClientOrderedByName) {
  // Альфа sends 2 × 1.5 = 3 and 10, together 13 in two documents; the line of 0.0001 × 0.5 rounds
  // to 0 and adds nothing. It receives 0.25 from Вега. The client without documents must not
  // appear, nor the 100 of the document dated after the period.
  const int a = AddClient("Альфа"), b = AddClient("Бета"), c = AddClient("Вега");
  AddClient("Без документов");
  AddDocument("1", kDay, a, b, {{1, "x", "2", "1.5"}});
  AddDocument("2", kDay.addDays(1), a, c, {{1, "x", "1", "10"}, {2, "y", "0.0001", "0.5"}});
  AddDocument("3", kDay.addDays(1), c, a, {{1, "x", "1", "0.25"}});
  AddDocument("вне", kDay.addDays(5), b, a, {{1, "x", "1", "100"}});
  // One bound is passed as a date and the other as a date with time; the call takes both.
  const Variant v = TRdmReport(*Storage).Invoke(1, TInvokeAccess::Call,
                                                {Variant(kDay), Variant(TDateTime::FromDate(kDay.addDays(1)))});
  const TDataPacketPtr p = v.AsPacket();
  ASSERT_EQ(7, p->Fields.size());
  EXPECT_EQ("SenderName", p->Fields[0].Name);
  EXPECT_EQ("Клиент", p->Fields[0].DisplayLabel);
  EXPECT_EQ("Сумма получений", p->Fields[4].DisplayLabel);
  EXPECT_EQ(TFieldType::Currency, p->Fields[2].DataType);
  EXPECT_EQ("Альфа|2|13|1|0.25|False|False; Бета|0|0|1|3|False|False; Вега|1|0.25|1|10|False|False", Dump(*p));
  // The second bound is missing, so the call is refused by the number of its arguments.
  EXPECT_THROW(TRdmReport(*Storage).Invoke(1, TInvokeAccess::Call, {Variant(kDay)}), EServerError);
  // A period that ends before it begins gives an empty report and no error.
  EXPECT_TRUE(TRdmReport(*Storage).GetInOut(kDay.addDays(1), kDay).Rows.empty());
}

// Sums that leave the money range, each beside sums that stay in it: at the
// top exactly, one ten-thousandth beyond it, and far beyond it.
TEST_P(ReportTest, ASumBeyondTheMoneyRangeIsMarkedInItsOwnCellAndTheRestIsExact) {
  // The largest amount that fits: the greatest 64-bit integer, counted in ten-thousandths.
  const char* const kTop = "922337203685477.5807";
  const int a = AddClient("Альфа"), b = AddClient("Бета"), c = AddClient("Вега"), d = AddClient("Гамма");
  // Альфа sends this and 0.0001, one ten-thousandth too much, while Бета receives just this and
  // stays within the range. Гамма sends the largest amount twice and 4.5 besides, and Вега
  // receives it twice and 0.0001. No document is out of range by itself, only the sums over
  // several are.
  AddDocument("верх", kDay, a, b, {{1, "x", "1", kTop}});
  AddDocument("2", kDay, a, c, {{1, "x", "1", "0.0001"}});
  AddDocument("3", kDay, d, a, {{1, "x", "3", "1.5"}});
  AddDocument("верх-2", kDay, d, c, {{1, "x", "1", kTop}});
  AddDocument("верх-3", kDay, d, c, {{1, "x", "1", kTop}});
  const TDataPacket p = TRdmReport(*Storage).GetInOut(kDay, kDay);
  // The shown columns keep their types: a sum that fits is money as before.
  ASSERT_EQ(7, p.Fields.size());
  EXPECT_EQ(TFieldType::Currency, p.Fields[2].DataType);
  EXPECT_EQ(TFieldType::Currency, p.Fields[4].DataType);
  // The last two columns are the markers of the two sums. They are hidden, so a client can read
  // them without showing them as columns of the report.
  for (int marker : {5, 6}) {
    EXPECT_EQ(TFieldType::Boolean, p.Fields[marker].DataType);
    EXPECT_TRUE(p.Fields[marker].Hidden);
  }
  EXPECT_EQ("OUT_SUM_OVER", p.Fields[5].Name);
  EXPECT_EQ("IN_SUM_OVER", p.Fields[6].Name);
  // A sum out of range is null and its marker is True, while the counts and the other sum in the
  // same row stay exact: Альфа still shows 4.5 received, and Вега's sent sum is a real 0 with the
  // marker False.
  EXPECT_EQ(
      "Альфа|2|null|1|4.5|True|False; "
      "Бета|0|0|1|922337203685477.5807|False|False; "
      "Вега|0|0|3|null|False|True; "
      "Гамма|3|null|0|0|True|False",
      Dump(p));
}

// Runs the suites once per storage that TestStorages returns, with StorageParamName naming the
// runs.
INSTANTIATE_TEST_SUITE_P(Storages, ClientDirectoryTest, ::testing::ValuesIn(TestStorages()), StorageParamName);
INSTANTIATE_TEST_SUITE_P(Storages, ApplyLimitTest, ::testing::ValuesIn(TestStorages()), StorageParamName);
INSTANTIATE_TEST_SUITE_P(Storages, DocumentTest, ::testing::ValuesIn(TestStorages()), StorageParamName);
INSTANTIATE_TEST_SUITE_P(Storages, ReportTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
