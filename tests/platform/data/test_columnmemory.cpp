// The column store's memory: texts decoded again and again (a list's client
// names) share their units, edits of a shared text touch no other record, and
// a column grown part by part holds its values once.
#include "platform/data/columnstore.h"

#include <gtest/gtest.h>

namespace {

void AppendDecoded(TColumn& column, const QString& text) {
  char16_t* out = column.BeginAppendText(size_t(text.size()));
  std::copy(text.utf16(), text.utf16() + text.size(), out);
  column.EndAppendText(size_t(text.size()));
}

QString Name(int client) { return QStringLiteral("ООО «Промторг %1»").arg(client * 7919 % 100003); }

TEST(ColumnMemory, RepeatedTextsShareTheirUnitsAndTextsOfTheirOwnAreKeptWhole) {
  constexpr int kRows = 200'000, kNames = 5000;
  TColumn names(TFieldType::String), numbers(TFieldType::String);
  for (int r = 0; r < kRows; ++r) {
    AppendDecoded(names, Name(r % kNames));
    AppendDecoded(numbers, QStringLiteral("ТН-%1").arg(r, 7, 10, QChar('0')));
  }
  std::string faults;
  for (int r = 0; r < kRows; r += 997) {
    if (names.Get(r).AsString() != Name(r % kNames)) faults += "name " + std::to_string(r) + " ";
    if (numbers.Get(r).AsString() != QStringLiteral("ТН-%1").arg(r, 7, 10, QChar('0')))
      faults += "number " + std::to_string(r) + " ";
  }
  EXPECT_EQ("", faults);
  // A span a record with room to grow by half, and of the names' units about
  // the distinct ones: a copy of every name would be 8 MB.
  const size_t spans = sizeof(uint32_t) * 2 * kRows;
  EXPECT_LT(names.MemoryBytes(), spans * 3 / 2 + 1'000'000);
  // The numbers' own units are all there, and not twice.
  const size_t units = size_t(kRows) * 10 * sizeof(char16_t);
  EXPECT_GT(numbers.MemoryBytes(), units + spans);
  EXPECT_LT(numbers.MemoryBytes(), (units + spans) * 3 / 2);
}

TEST(ColumnMemory, EditingASharedTextChangesThatRecordOnlyAlsoWhenTheArenaIsCompacted) {
  TColumn column(TFieldType::String);
  constexpr int kRows = 30'000;
  for (int r = 0; r < kRows; ++r) AppendDecoded(column, Name(r % 3));
  // Shorter (would fit in place), longer, null, and enough edits to compact the arena.
  column.Set(0, Variant(QStringLiteral("ООО")));
  column.Set(1, Variant(QStringLiteral("Акционерное общество «Очень длинное наименование»")));
  column.Set(2, Variant());
  for (int r = 3; r < 20'000; r += 3) column.Set(r, Variant(QStringLiteral("Другое %1").arg(r)));
  std::string faults;
  for (int r = 0; r < kRows; ++r) {
    const QString expected = r == 0 ? QStringLiteral("ООО")
                             : r == 1 ? QStringLiteral("Акционерное общество «Очень длинное наименование»")
                             : r == 2                   ? QString()
                             : r % 3 == 0 && r < 20'000 ? QStringLiteral("Другое %1").arg(r)
                                                        : Name(r % 3);
    if (column.Get(r).AsString() != expected || column.IsNull(r) != expected.isEmpty())
      faults += std::to_string(r) + ": " + column.Get(r).AsString().toStdString() + "; ";
  }
  EXPECT_EQ("", faults);
  // Decoding goes on after the edits, still sharing what is there.
  AppendDecoded(column, Name(1));
  EXPECT_EQ(Name(1), column.Get(kRows).AsString());
}

TEST(ColumnMemory, AColumnGrownPartByPartHoldsItsValuesInOrder) {
  TColumn ids(TFieldType::Integer), sums(TFieldType::Currency);
  constexpr int kParts = 300, kPerPart = 4096;
  for (int p = 0; p < kParts; ++p) {
    // As the decoder does for each part: room for the rows so far and the part's.
    ids.Reserve((p + 1) * kPerPart);
    sums.Reserve((p + 1) * kPerPart);
    for (int r = 0; r < kPerPart; ++r) {
      ids.AppendI32(p * kPerPart + r);
      sums.AppendI64(-int64_t(p * kPerPart + r) * 10007);
    }
  }
  std::string faults;
  for (int r = 0; r < kParts * kPerPart; ++r)
    if (ids.Get(r).AsInteger() != r || sums.Get(r).AsCurrency() != Currency::FromRaw(-int64_t(r) * 10007))
      faults += std::to_string(r) + " ";
  EXPECT_EQ("", faults.substr(0, 200));
  const size_t values = size_t(kParts) * kPerPart;
  EXPECT_LT(ids.MemoryBytes(), values * 4 * 3 / 2 + values / 8 * 3 / 2 + 8192);
}

}  // namespace
