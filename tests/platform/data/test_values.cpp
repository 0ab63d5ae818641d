// Money, dates and variants: the value types every layer passes around.

#include "platform/data/currency.h"
#include "platform/data/datetime.h"
#include "platform/data/errors.h"
#include "platform/data/variant.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

const QLocale kRu(QLocale::Russian, QLocale::Russia);
const QLocale kC = QLocale::c();

Currency C(const char* text) { return Currency::Parse(text, kC); }

TEST(CurrencyMultiply, LineAmountsRoundHalvesToEven) {
  struct Case {
    const char *count, *price, *amount;
  } cases[] = {
      {"3", "2.5", "7.5"},
      {"0.0001", "0.5", "0"},       // 0.00005: the half goes to the even 0
      {"0.0003", "0.5", "0.0002"},  // 0.00015 -> 0.0002
      {"0.0001", "1.5", "0.0002"},  // 0.00015 -> 0.0002
      {"0.0005", "0.5", "0.0002"},  // 0.00025 -> 0.0002
      {"0.0007", "0.5", "0.0004"},  // 0.00035 -> 0.0004
      {"-0.0001", "0.5", "0"},
      {"-0.0003", "0.5", "-0.0002"},
      {"0", "123.4567", "0"},  // a null quantity reads as 0
      {"1.3333", "3", "3.9999"},
      {"922337203685477.5807", "1", "922337203685477.5807"},
      {"-922337203685477.5808", "1", "-922337203685477.5808"},
      {"30000000", "30000000", "900000000000000"},  // the product needs more than 64 bits before scaling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.count) + " * " + c.price);
    EXPECT_EQ(C(c.count) * C(c.price), C(c.amount));
    EXPECT_EQ(C(c.price) * C(c.count), C(c.amount));
  }
  EXPECT_EQ(Variant().AsCurrency() * C("5"), Currency());
}

TEST(CurrencyArithmetic, OutOfRangeRaisesInsteadOfWrapping) {
  const Currency max = Currency::FromRaw(std::numeric_limits<int64_t>::max());
  const Currency min = Currency::FromRaw(std::numeric_limits<int64_t>::min());
  EXPECT_THROW(max * C("2"), EOverflow);
  EXPECT_THROW(C("100000000") * C("100000000"), EOverflow);
  EXPECT_THROW(max + Currency::FromRaw(1), EOverflow);
  EXPECT_THROW(min - Currency::FromRaw(1), EOverflow);
  EXPECT_THROW(-min, EOverflow);
  EXPECT_THROW(Currency::FromUnits(std::numeric_limits<int64_t>::max() / 1000), EOverflow);
  EXPECT_EQ(min * C("1"), min);
}

TEST(CurrencyText, FormatGroupsByThreeWithTwoDecimals) {
  struct Case {
    const char* value;
    const char* format;
    QString ru, c;
  } cases[] = {
      {"0", "# ##0.00", "0,00", "0.00"},
      {"7.5", "# ##0.00", "7,50", "7.50"},
      {"1234567.891", "# ##0.00", "1\u00A0234\u00A0567,89", "1\u00A0234\u00A0567.89"},
      {"-1234.5", "# ##0.00", "-1\u00A0234,50", "-1\u00A0234.50"},
      {"999.995", "# ##0.00", "1\u00A0000,00", "1\u00A0000.00"},  // rounds up into a new group
      {"0.005", "# ##0.00", "0,00", "0.00"},                      // half to even
      {"0.015", "# ##0.00", "0,02", "0.02"},
      {"-0.001", "# ##0.00", "0,00", "0.00"},  // no "-0,00"
      {"1234.5", "0.00", "1234,50", "1234.50"},
      {"1234.5", "", "1234,5", "1234.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(C(c.value).Format(c.format, kRu), c.ru);
    EXPECT_EQ(C(c.value).Format(c.format, kC), c.c);
  }
}

TEST(CurrencyText, ParseAndPrintRoundTrip) {
  struct Case {
    QString text;
    int64_t raw;
    QString printed;
  } cases[] = {
      {"7,5", 75000, "7,5"},
      {"-0,0001", -1, "-0,0001"},
      {"1 234,50", 12345000, "1234,5"},
      {"1\u00A0234", 12340000, "1234"},
      {"12.25", 122500, "12,25"},
      {"+3", 30000, "3"},
      {"-922337203685477,5808", std::numeric_limits<int64_t>::min(), "-922337203685477,5808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const Currency value = Currency::Parse(c.text, kRu);
    EXPECT_EQ(value.Raw(), c.raw);
    EXPECT_EQ(value.ToString(kRu), c.printed);
  }
  for (const char* bad : {"", "1,00001", "abc", "1,2,3", "922337203685477,5808", "-", "1e5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Currency::Parse(bad, kRu), EConvertError);
  }
}

TEST(CurrencyText, RegionalFormatIsTheLocales) {
  EXPECT_EQ(C("1234.5").ToCurrencyString(kRu), kRu.toCurrencyString(1234.5));
}

TEST(DateTimeValue, TimeOfDayIsDroppedTowardZero) {
  struct Case {
    double days, dateOnly;
    QDate date;
  } cases[] = {
      {0, 0, QDate(1899, 12, 30)},    {45000.75, 45000, QDate(2023, 3, 15)}, {-1.25, -1, QDate(1899, 12, 29)},
      {-0.5, 0, QDate(1899, 12, 30)}, {2.999999, 2, QDate(1900, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(TDateTime(c.days).DateOnly().Days(), c.dateOnly);
    EXPECT_EQ(TDateTime(c.days).ToDate(), c.date);
  }
  EXPECT_EQ(TDateTime::FromDate(QDate(2023, 3, 15)).Days(), 45000);
  const QDateTime noon(QDate(2024, 2, 29), QTime(12, 0));
  EXPECT_EQ(TDateTime::FromDateTime(noon).Days(), TDateTime::FromDate(QDate(2024, 2, 29)).Days() + 0.5);
  EXPECT_EQ(TDateTime::FromDateTime(noon).ToDateTime(), noon);
  EXPECT_EQ(TDateTime(-1.25).ToDateTime(), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
}

TEST(VariantValue, ConvertsBetweenKinds) {
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant(int64_t(5)).AsInteger(), 5);
  EXPECT_THROW(Variant(int64_t(1) << 40).AsInteger(), EConvertError);
  EXPECT_EQ(Variant(" 42 ").AsInteger(), 42);
  EXPECT_THROW(Variant("x").AsInteger(), EConvertError);
  EXPECT_EQ(Variant(7).AsCurrency(), Currency::FromUnits(7));
  EXPECT_EQ(Variant(Currency::FromRaw(25000)).AsLargeInt(), 2);  // 2.5 -> 2, half to even
  EXPECT_EQ(Variant(QDate(2023, 3, 15)).AsDateTime().Days(), 45000);
  EXPECT_EQ(Variant(TDateTime(45000.9)).AsDate(), QDate(2023, 3, 15));
  EXPECT_THROW(Variant(true).AsDate(), EConvertError);
  EXPECT_THROW(Variant(1).AsPacket(), EConvertError);
  EXPECT_TRUE(Variant("x") == Variant(QString("x")));
  EXPECT_FALSE(Variant(1) == Variant(int64_t(1)));  // kinds differ
}

TEST(VariantValue, CompareOrdersNullsFirst) {
  EXPECT_LT(Variant::Compare(Variant(), Variant(-5)), 0);
  EXPECT_EQ(Variant::Compare(Variant(), Variant()), 0);
  EXPECT_GT(Variant::Compare(Variant("a"), Variant()), 0);
  EXPECT_LT(Variant::Compare(Variant("B"), Variant("a")), 0);  // by code unit
  EXPECT_EQ(Variant::Compare(Variant(3), Variant(int64_t(3))), 0);
  EXPECT_LT(Variant::Compare(Variant(Currency::FromRaw(-1)), Variant(Currency())), 0);
}

}  // namespace
