// A list opened with its first part and the later parts appended as they
// come: the rows stand as one open of all of them would put them.

#include "tests/platform/data/engine_support.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// Packet() appends values by position, so Rows() must fill its rows in this field order. A field
// added here needs a value there too.
const QVector<TFieldDef> kFields = {
    TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
    TFieldDef{.Name = "NUM", .DataType = TFieldType::String, .Size = 20},
    TFieldDef{.Name = "GRP", .DataType = TFieldType::Integer},
    TFieldDef{.Name = "DAY", .DataType = TFieldType::Date},
    TFieldDef{.Name = "SUM", .DataType = TFieldType::Currency},
};

// Rows with repeated numbers and groups (so that equal keys show whether
// earlier rows stay before later ones), some nulls and a shuffled ID.
std::vector<TRow> Rows(int count, quint32 seed) {
  // A fixed seed gives the same rows on each run, so a failure can be repeated.
  QRandomGenerator random(seed);
  std::vector<int> ids(static_cast<size_t>(count));
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), random);
  std::vector<TRow> rows;
  for (int r = 0; r < count; ++r) {
    // The upper bound is exclusive: for 3000 rows n runs from 0 to 1000, so a number occurs about
    // three times on average. Multiples of 17 become nulls. The five-digit padding turns 7 into
    // Н-00007, which makes text order agree with number order.
    const int n = int(random.bounded(count / 3 + 1));
    rows.push_back({Variant(ids[size_t(r)]),
                    n % 17 == 0 ? Variant() : Variant(QString("Н-%1").arg(n, 5, 10, QChar('0'))),
                    Variant(int(random.bounded(4))), Variant(QDate(2026, 1, 1).addDays(int(random.bounded(30)))),
                    r % 11 == 0 ? Variant() : Variant(Currency::FromRaw(random.bounded(1000000)))});
  }
  return rows;
}

// Takes the half-open range from..to, so neighbouring parts can share a bound without repeating a
// row. Equal bounds give a packet that has its fields and columns but no rows.
TColumnarPacket Packet(const std::vector<TRow>& rows, size_t from, size_t to) {
  TColumnarPacket packet;
  packet.Fields = kFields;
  for (const TFieldDef& f : kFields) packet.Columns.emplace_back(f.DataType);
  for (size_t r = from; r < to; ++r)
    for (size_t f = 0; f < packet.Columns.size(); ++f) packet.Columns[f].Append(rows[r][f]);
  // Set by hand, and it must equal the number of values appended to each column above.
  packet.RowCount = int(to - from);
  return packet;
}

// Every value of every row, in display order.
QStringList Contents(const TClientDataSet& ds) {
  QStringList rows;
  for (int row = 0; row < ds.RowCount(); ++row) {
    QStringList values;
    for (int f = 0; f < ds.FieldCount(); ++f) {
      const Variant v = ds.ValueAt(row, f);
      // Written out so that a null cannot pass for an empty text in the comparison.
      values << (v.IsNull() ? QString("null") : v.AsString());
    }
    rows << values.join('|');
  }
  return rows;
}

struct TPartsCase {
  const char* Index;    // while the parts come
  const char* IndexAt;  // set after half the parts have come (null: none)
  int Rows;
  int PartRows;  // 0: parts of random sizes
};

class DataSetParts : public ::testing::TestWithParam<TPartsCase> {};

TEST_P(DataSetParts, StandAsOneOpenOfAllTheRowsWithTheCurrentRecordKept) {
  const TPartsCase c = GetParam();
  const std::vector<TRow> rows = Rows(c.Rows, 11);
  // Tests the pointer and not the text: an empty IndexAt is a real case, which drops the index
  // half way, while null means no change. The whole set is opened directly in the order the parts
  // end up in.
  const QString finalIndex = c.IndexAt ? c.IndexAt : c.Index;

  TClientDataSet whole("cdsWhole");
  whole.SetIndexFieldNames(finalIndex);
  TColumnarPacket all = Packet(rows, 0, rows.size());
  whole.OpenColumns(all);

  QRandomGenerator random(5);
  // Part p covers bounds[p] to bounds[p + 1]. With 3000 rows by 64 the last step is capped from
  // 3008 to 3000, giving 47 parts, the last of 56 rows. Random parts hold 1 to Rows / 4 rows, so
  // there are at least four and the bounds keep growing until the loop ends.
  std::vector<size_t> bounds{0};
  while (bounds.back() < rows.size())
    bounds.push_back(
        std::min(rows.size(), bounds.back() + (c.PartRows ? size_t(c.PartRows) : 1 + random.bounded(c.Rows / 4))));
  TClientDataSet ds("cdsParts");
  ds.SetIndexFieldNames(c.Index);
  TRecorder recorder(&ds);
  TColumnarPacket first = Packet(rows, 0, bounds[1]);
  ds.OpenColumns(first);
  EXPECT_EQ(0, first.RowCount);  // taken over
  // RecNo counts from 1. Standing in the middle leaves room for later rows to sort in on both
  // sides of the current record, whose unique ID then tells whether it was kept.
  ds.SetRecNo(ds.RecordCount() / 2 + 1);
  const int current = ds.FieldByName("ID")->AsInteger();
  recorder.Take();
  for (size_t p = 1; p + 1 < bounds.size(); ++p) {
    // With 30 parts of 100 rows, bounds has 31 entries, so the index changes at p = 15, when 1500
    // rows are in, and the rest are appended under the new one.
    if (c.IndexAt && p == bounds.size() / 2) ds.SetIndexFieldNames(c.IndexAt);
    TColumnarPacket part = Packet(rows, bounds[p], bounds[p + 1]);
    ds.AppendColumns(part);
    ASSERT_EQ(int(bounds[p + 1]), ds.RecordCount());
    ASSERT_EQ(current, ds.FieldByName("ID")->AsInteger()) << "after part " << p;
  }
  EXPECT_EQ(Contents(whole), Contents(ds));
  EXPECT_TRUE(TRecorder::Paired(recorder.Events));
  // Rows sorted in ahead of the current record shift its row number, so listeners must have been
  // told the row it ends on.
  EXPECT_TRUE(recorder.Events.contains(QString("scrolled %1").arg(ds.CurrentRow())));
}

// DAY has just 30 values for 2000 rows, so that order depends heavily on how ties are kept. The ID
// case appends its rows singly, 1999 times.
INSTANTIATE_TEST_SUITE_P(Orders, DataSetParts,
                         ::testing::Values(TPartsCase{"", nullptr, 500, 0}, TPartsCase{"NUM", nullptr, 3000, 0},
                                           TPartsCase{"GRP;NUM", nullptr, 3000, 64}, TPartsCase{"ID", nullptr, 2000, 1},
                                           TPartsCase{"SUM", nullptr, 2000, 0}, TPartsCase{"DAY", nullptr, 2000, 0},
                                           TPartsCase{"NUM", "GRP;DAY", 3000, 0}, TPartsCase{"", "NUM", 3000, 100},
                                           TPartsCase{"NUM", "", 1000, 0}));

TEST(DataSetParts, AnEmptyFirstPartThenRowsMakesTheFirstRowCurrentAndAClosedDataSetTakesNone) {
  const std::vector<TRow> rows = Rows(10, 3);
  TClientDataSet ds("cdsParts");
  ds.SetIndexFieldNames("NUM");
  TColumnarPacket none = Packet(rows, 0, 0);
  ds.OpenColumns(none);
  EXPECT_TRUE(ds.Eof());
  TColumnarPacket part = Packet(rows, 0, rows.size());
  ds.AppendColumns(part);
  EXPECT_EQ(10, ds.RecordCount());
  EXPECT_EQ(1, ds.RecNo());
  EXPECT_FALSE(ds.Eof());

  ds.Close();
  TColumnarPacket more = Packet(rows, 0, 2);
  // FAIL() ends the test by returning, not by throwing, so the handler below sees just what
  // AppendColumns raises. The expected text starts with the name given to the constructor.
  try {
    ds.AppendColumns(more);
    FAIL() << "a closed dataset took rows";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ("cdsParts: Не могу произвести эту операцию - таблица закрыта", e.Message());
  }
}

}  // namespace
