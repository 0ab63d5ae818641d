// Long change logs of a document's lines, which the server checks against the
// document's line numbers read once, keeps the total of while it runs and
// inserts many rows per statement: each refusal still names its own change
// and line, the maximum error count decides as for a short log, and the
// stored total is the sum of the lines stored.
#include "appserver/storage/doctotals.h"
#include "tests/appserver/moduletestbase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <map>

namespace {

const QDate kDay(2024, 3, 15);

// A line n of "Строка n", 1 × n.
std::vector<std::pair<const char*, Variant>> Line(int n) {
  return {{"LINE_NUM", Variant(int32_t(n))},
          {"CONTENT", Variant(QStringLiteral("Строка %1").arg(n))},
          {"COUNT_NUM", Variant(Currency::FromUnits(1))},
          {"PRICE", Variant(Currency::FromUnits(n))}};
}
TRow LineRow(int n) {
  return {Variant(int32_t(n)), Variant(QStringLiteral("Строка %1").arg(n)), Variant(Currency::FromUnits(1)),
          Variant(Currency::FromUnits(n))};
}

class BatchedApplyTest : public ModuleTestBase {
 protected:
  void SetUp() override {
    ModuleTestBase::SetUp();
    A = AddClient("Альфа");
    B = AddClient("Бета");
  }

  bool OnPostgres() const { return Settings.Kind == tavrel::TDatabaseSettings::TKind::Postgres; }

  // Lines 1..count, with some changes put otherwise: change index -> values.
  TDelta Lines(int count, const std::map<int, std::vector<std::pair<const char*, Variant>>>& otherwise = {}) {
    TDeltaBuilder body(Doc->GetRecords("dspBody", {}).Fields);
    for (int i = 0; i < count; ++i) {
      const auto it = otherwise.find(i);
      body.Insert(it != otherwise.end() ? it->second : Line(i + 1));
    }
    return body;
  }

  // The stored lines' numbers summed, their count, the stored total and the
  // total computed from the lines, of the current document.
  std::string Stored() {
    const int docId = Doc->CurrentDocId();
    const QVariant stored = Storage->Scalar(QStringLiteral("SELECT TOTAL FROM doc_totals WHERE DOC_ID = ?"), {docId});
    return std::to_string(
               Storage->Scalar(QStringLiteral("SELECT COUNT(*) FROM lines WHERE DOC_ID = ?"), {docId}).toInt()) +
           " lines, stored " +
           (stored.isValid() ? Currency::FromRaw(stored.toLongLong()).ToString(QLocale::c()).toStdString() : "none") +
           ", from lines " + tavrel::LinesTotal(*Storage, docId).ToString(QLocale::c()).toStdString();
  }

  int A = 0, B = 0;
};

TEST_P(BatchedApplyTest, EachRefusalInALongLogNamesItsChangeAndTheMaximumErrorCountDecides) {
  // Lines 1..300 into a stored document that has line 150; five refused.
  const std::map<int, std::vector<std::pair<const char*, Variant>>> faults = {
      {10, Line(5)},  // a number used earlier in the log
      {70,
       {{"LINE_NUM", Variant(int32_t(71))},
        {"CONTENT", Variant(QStringLiteral("  "))},
        {"COUNT_NUM", Cur("1")},
        {"PRICE", Cur("1")}}},  // no content
      {149, Line(150)},         // stored before
      {230, {{"LINE_NUM", Variant(int32_t(231))}, {"CONTENT", "Ноль"}, {"COUNT_NUM", Cur("0")}, {"PRICE", Cur("1")}}},
      {299, {{"LINE_NUM", Variant(int32_t(300))}, {"CONTENT", "Минус"}, {"COUNT_NUM", Cur("1")}, {"PRICE", Cur("-1")}}},
  };
  const std::string allErrors =
      "10: Строка с номером 5 уже есть в документе; 70: Строка 71: не указано содержание; "
      "149: Строка с номером 150 уже есть в документе; 230: Строка 231: количество должно быть больше нуля; "
      "299: Строка 300: цена не может быть отрицательной";
  // 1..300 less 11, 71, 231 and 300, the stored 150 counted once: 45150 - 613 = 44537.
  struct TCase {
    int MaxErrors;
    std::string Errors, Stored;
  } cases[] = {
      {-1, allErrors, "296 lines, stored 44537, from lines 44537"},
      {5, allErrors, "296 lines, stored 44537, from lines 44537"},
      {3,
       "10: Строка с номером 5 уже есть в документе; 70: Строка 71: не указано содержание; "
       "149: Строка с номером 150 уже есть в документе; 230: Строка 231: количество должно быть больше нуля "
       "(rolled back)",
       "1 lines, stored 150, from lines 150"},
      {0, "10: Строка с номером 5 уже есть в документе (rolled back)", "1 lines, stored 150, from lines 150"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.MaxErrors);
    const int docId = AddDocument("1", kDay, A, B, {{150, "Строка 150", "1", "150"}});
    Doc->SetDocID(docId);
    EXPECT_EQ(c.Errors, Errors(Doc->ApplyUpdates("dspBody", Lines(300, faults), c.MaxErrors)));
    EXPECT_EQ(c.Stored, Stored());
    EXPECT_EQ(c.Stored.substr(c.Stored.rfind(' ') + 1), Doc->DocSumma().ToString(QLocale::c()).toStdString());
  }
}

TEST_P(BatchedApplyTest, ALongAndAShortLogReportTheSameRefusals) {
  // The same first ten changes, alone and followed by ninety more.
  const std::map<int, std::vector<std::pair<const char*, Variant>>> faults = {{3, Line(2)}, {6, Line(6)}, {8, Line(2)}};
  for (const int count : {10, 100}) {
    SCOPED_TRACE(count);
    Doc->NewDoc();
    EXPECT_EQ(
        "3: Строка с номером 2 уже есть в документе; 6: Строка с номером 6 уже есть в документе; "
        "8: Строка с номером 2 уже есть в документе",
        Errors(Doc->ApplyUpdates("dspBody", Lines(count, faults), -1)));
  }
}

TEST_P(BatchedApplyTest, ALineThatWouldTakeTheTotalOutOfRangeIsRefusedAndTheNextOneStillCounts) {
  Doc->NewDoc();
  const Currency big = Currency::FromUnits(500'000'000'000'000);  // twice is beyond the currency range
  auto bigLine = [&](int n) {
    return std::vector<std::pair<const char*, Variant>>{
        {"LINE_NUM", Variant(int32_t(n))}, {"CONTENT", "Крупная"}, {"COUNT_NUM", Cur("1")}, {"PRICE", Variant(big)}};
  };
  EXPECT_EQ("120: Строка 121: сумма документа вышла бы за пределы денежного значения",
            Errors(Doc->ApplyUpdates("dspBody", Lines(200, {{40, bigLine(41)}, {120, bigLine(121)}}), -1)));
  // 1..200 less 41 and 121, and the big one.
  EXPECT_EQ("199 lines, stored 500000000019938, from lines 500000000019938", Stored());
}

TEST_P(BatchedApplyTest, ChangesOfLinesGatheredEarlierInTheSameLog) {
  Doc->NewDoc();
  TDeltaBuilder body(Doc->GetRecords("dspBody", {}).Fields);
  for (int n = 1; n <= 100; ++n) body.Insert(Line(n));
  body.Modify(LineRow(20), {{"PRICE", Cur("1000")}})
      .Delete(LineRow(30))
      .Modify(LineRow(40), {{"LINE_NUM", Variant(int32_t(101))}})
      .Insert(Line(40))   // free again
      .Insert(Line(101))  // taken by the renumbered line
      .Insert(Line(30));  // free again
  EXPECT_EQ("104: Строка с номером 101 уже есть в документе", Errors(Doc->ApplyUpdates("dspBody", body, -1)));
  // 5050 - 20 + 1000 (line 20) - 30 + 30 (line 30 again) + 40 (line 40 again).
  EXPECT_EQ("101 lines, stored 6070, from lines 6070", Stored());
  EXPECT_EQ(40, Storage->Scalar(QStringLiteral("SELECT PRICE FROM lines WHERE DOC_ID = ? AND LINE_NUM = 101"),
                                {Doc->CurrentDocId()})
                        .toLongLong() /
                    10'000);
}

// A write the database itself refuses in the middle of a batch of inserts
// (here a rule of the test's own on line 150) is reported for its change, as
// if each line had been written alone.
TEST_P(BatchedApplyTest, ADatabaseRefusalInsideABatchNamesItsChange) {
  {
    // Not a statement that can be prepared: run on a connection of the test's own.
    QSqlDatabase db = QSqlDatabase::addDatabase(OnPostgres() ? "QPSQL" : "QSQLITE", "rule");
    db.setHostName(Settings.Host);
    db.setPort(Settings.Port);
    db.setUserName(Settings.User);
    db.setPassword(Settings.Password);
    db.setDatabaseName(OnPostgres() ? Settings.Database : Settings.Path);
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(OnPostgres()
                           ? QStringLiteral("ALTER TABLE lines ADD CONSTRAINT no_150 CHECK (LINE_NUM <> 150)")
                           : QStringLiteral("CREATE TRIGGER no_150 BEFORE INSERT ON lines WHEN NEW.LINE_NUM = 150"
                                            " BEGIN SELECT RAISE(ABORT, 'no 150'); END")))
        << q.lastError().text().toStdString();
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("rule");
  }
  const std::string refusal =
      std::string("149: Ошибка базы данных при записи: ") +
      (OnPostgres() ? "нарушено ограничение проверки значений" : "нарушено ограничение целостности");
  struct TCase {
    int MaxErrors;
    std::string Errors, Stored;
  } cases[] = {
      {-1, refusal + "; 400: Строка с номером 3 уже есть в документе", "399 lines, stored 80050, from lines 80050"},
      {1, refusal + "; 400: Строка с номером 3 уже есть в документе (rolled back)",
       "0 lines, stored none, from lines 0"},
      {0, refusal + " (rolled back)", "0 lines, stored none, from lines 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.MaxErrors);
    Doc->NewDoc();
    // 400 lines, then line 3 again: refused after the failed batch was written again line by line.
    TDelta delta = Lines(401, {{400, Line(3)}});
    EXPECT_EQ(c.Errors, Errors(Doc->ApplyUpdates("dspBody", delta, c.MaxErrors)));
    EXPECT_EQ(c.Stored, Stored());
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, BatchedApplyTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
