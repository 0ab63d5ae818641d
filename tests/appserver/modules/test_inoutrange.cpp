// The in/out report over the wire from the real tavrel when documents' totals
// reach both ends of the money range: the sums that pass an end come as null
// cells with their markers, every other cell exact, whatever order the
// database hands the documents in.
#include "appserver/storage/storage.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/tavrel_process.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace tavrel;

const QDate kDay(2026, 5, 20);
constexpr qint64 kMostRaw = std::numeric_limits<qint64>::max();

// Clients and documents with stored totals (raw ten-thousandths), written
// straight into the server's database.
void Fill(const QString& databaseArg) {
  TStorage storage(TDatabaseSettings::Parse(databaseArg));
  TWriteTransaction transaction(storage);
  const char* const names[] = {"Альфа", "Бета", "Вега", "Гамма", "Дельта"};
  for (int c = 1; c <= 5; ++c)
    storage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)"),
                {c, QString::fromUtf8(names[c - 1])});
  struct TDoc {
    int From, To;
    qint64 Raw;
    QDate Date;
  };
  const TDoc docs[] = {
      {1, 2, kMostRaw, kDay},  {1, 3, 1, kDay},         {4, 1, -5, kDay},
      {4, 3, -kMostRaw, kDay}, {4, 3, -kMostRaw, kDay}, {5, 4, kMostRaw, kDay},
      {5, 4, kMostRaw, kDay},  {5, 4, -kMostRaw, kDay}, {1, 2, kMostRaw, kDay.addDays(-1)},
  };
  int id = 0;
  for (const TDoc& d : docs) {
    ++id;
    storage.Run(
        QStringLiteral("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, ?, ?)"),
        {id, QString::number(id), storage.DateParam(d.Date), d.From, d.To});
    storage.Run(QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (?, ?)"), {id, d.Raw});
  }
  transaction.Commit();
}

class InOutRangeTest : public ::testing::TestWithParam<TestStorage> {};

TEST_P(InOutRangeTest, SumsBeyondEitherEndAreMarkedAndTheOtherCellsAreExact) {
  TavrelProcess server(GetParam());
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  Fill(server.DatabaseArg());
  TSocketConnection report;
  report.SetPort(server.Port());
  report.SetServerName(RemoteModules::kRdmReport.ProgId);
  report.SetServerGUID(RemoteModules::kRdmReport.ClassId);
  const Variant result = report.AppServer().Call(RemoteModules::kDispGetInOut, {Variant(kDay), Variant(kDay)});
  const TDataPacketPtr p = result.AsPacket();
  ASSERT_TRUE(p);
  ASSERT_EQ(7, p->Fields.size());
  EXPECT_EQ(TFieldType::Currency, p->Fields[2].DataType);
  EXPECT_EQ(TFieldType::Boolean, p->Fields[5].DataType);
  EXPECT_TRUE(p->Fields[5].Hidden);
  // Альфа passes the top by one ten-thousandth, Вега and Гамма pass the
  // bottom and the top far; Бета stands at the top itself, and Гамма's and
  // Дельта's sums come back to it after passing it on the way.
  EXPECT_EQ(
      "Альфа|2|null|1|-0.0005|True|False; "
      "Бета|0|0|1|922337203685477.5807|False|False; "
      "Вега|0|0|3|null|False|True; "
      "Гамма|3|null|3|922337203685477.5807|True|False; "
      "Дельта|3|922337203685477.5807|0|0|False|False",
      Dump(*p));
  for (const TRow& row : p->Rows)
    for (int sum : {2, 4}) EXPECT_TRUE(row[size_t(sum)].IsNull() || row[size_t(sum)].Type() == TVarType::Currency);
  if (HasFailure()) std::cerr << server.Log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Storages, InOutRangeTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
