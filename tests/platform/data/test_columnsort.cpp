// The column's own sort against std::stable_sort of the same records by the
// column's comparison, over record orders the dataset reaches only now and
// then (a second index field, records left out): nulls first in the order
// given, equal values in the order given, texts by UTF-16 code unit.
#include "platform/data/columnstore.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>

namespace {

struct TRandom {
  uint32_t Seed;
  uint32_t operator()(uint32_t bound) { return ((Seed = Seed * 1103515245u + 12345u) >> 8) % bound; }
};

// Texts over few units, so that many are equal, many are the beginning of
// others and many end at and around every fourth unit: Latin, Cyrillic, the
// highest unit, a surrogate pair. "Prefix" goes in front of every text.
QString Text(TRandom& random, const QString& prefix, uint32_t longest) {
  static const QString units[] = {"a", "b", "б", QString(QChar(0xFFFF)), QString::fromUtf16(u"\U0001F600")};
  QString text = prefix;
  const uint32_t length = random(longest + 1);
  while (uint32_t(text.size() - prefix.size()) < length) text += units[random(std::size(units))];
  return text;
}

TEST(ColumnSort, MatchesAStableSortOfTheSameRecordsInAnyOrderGiven) {
  constexpr int kRecords = 20'000;
  struct Case {
    const char* name;
    TFieldType type;
    std::function<Variant(TRandom&)> value;
  } cases[] = {
      {"short texts, a few units each", TFieldType::String,
       [](TRandom& r) { return r(50) == 0 ? Variant() : Variant(Text(r, QString(), 9)); }},
      {"texts all sharing ten units, some no more", TFieldType::String,
       [](TRandom& r) { return r(50) == 0 ? Variant() : Variant(Text(r, QStringLiteral("ул. Складс"), 6)); }},
      {"texts without a null", TFieldType::Memo,
       [](TRandom& r) { return Variant(Text(r, QStringLiteral("ТН-"), 13)); }},
      {"texts, nulls and empty texts only", TFieldType::String,
       [](TRandom& r) { return r(3) == 0 ? Variant(QString()) : Variant(); }},
      {"integers with nulls", TFieldType::Integer,
       [](TRandom& r) { return r(20) == 0 ? Variant() : Variant(int32_t(r(400)) - 200); }},
      {"floats, both zeros among them", TFieldType::Float,
       [](TRandom& r) {
         const uint32_t k = r(40);
         return k == 0 ? Variant() : Variant(k == 1 ? -0.0 : (double(k) - 20) * 1e10);
       }},
      {"large integers within 4 G of each other", TFieldType::LargeInt,
       [](TRandom& r) { return Variant(1'000'000'000'000'000 + int64_t(r(4000)) * 1'000'000); }},
      {"flags with nulls", TFieldType::Boolean, [](TRandom& r) { return r(5) == 0 ? Variant() : Variant(r(2) == 0); }},
      {"currencies of both signs", TFieldType::Currency,
       [](TRandom& r) { return Variant(Currency::FromRaw((int64_t(r(1000)) - 500) << 33)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRandom random{2024};
    TColumn column(c.type);
    for (int r = 0; r < kRecords; ++r) column.Append(c.value(random));
    // Every third record left out, the rest shuffled.
    std::vector<int> records;
    for (int r = 0; r < kRecords; ++r)
      if (r % 3 != 1) records.push_back(r);
    for (size_t i = records.size() - 1; i > 0; --i) std::swap(records[i], records[random(uint32_t(i + 1))]);
    std::vector<int> expected = records;
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return column.Compare(a, b) < 0; });
    column.SortStable(records);
    const size_t wrong =
        size_t(std::mismatch(records.begin(), records.end(), expected.begin()).first - records.begin());
    EXPECT_EQ(wrong, records.size()) << "the first record out of place";
  }
}

}  // namespace
