// Money, dates and variants: the value types every layer passes around.

#include "platform/data/currency.h"
#include "platform/data/datetime.h"
#include "platform/data/errors.h"
#include "platform/data/variant.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Pins down the arithmetic, rounding, text and date rules of the value types with tables of
// literal inputs and expected results. Amounts written as text go through one parse helper, so
// arithmetic and formatting tests also depend on parsing, which has its own round-trip test. Two
// shared locales separate rules that follow the locale, such as the decimal mark, from those that
// do not. The date tests tie calendar dates, ISO text and day counts together in both directions,
// and the variant tests then convert between these same kinds. Each test stands alone and the
// shared locales are constant, so order does not matter.
const QLocale kRu(QLocale::Russian, QLocale::Russia);
const QLocale kC = QLocale::c();

// Parsing with the C locale keeps the literals in these tables dotted ("2.5") whatever locale a
// test then formats with.
Currency C(const char* text) { return Currency::Parse(text, kC); }

// Amounts carry four decimals as a scaled integer, so a product has to be divided by 10000 once.
// For 0.0001 * 1.5 the raw values are 1 * 15000 = 15000, which scales to 1.5 and rounds to the
// even 2, that is 0.0002.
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
    // Swapping the factors must give the same amount, so rounding may not depend on which operand
    // is the count.
    EXPECT_EQ(C(c.price) * C(c.count), C(c.amount));
  }
  EXPECT_EQ(Variant().AsCurrency() * C("5"), Currency());
}

// The limits are built from raw integers so that each case sits right at the edge of the 64-bit
// range.
TEST(CurrencyArithmetic, OutOfRangeRaisesInsteadOfWrapping) {
  const Currency max = Currency::FromRaw(std::numeric_limits<int64_t>::max());
  const Currency min = Currency::FromRaw(std::numeric_limits<int64_t>::min());
  EXPECT_THROW(max * C("2"), EOverflow);
  // Both factors are modest, but the raw result would be 1e12 * 1e12 / 10000 = 1e20, above the
  // limit of about 9.22e18.
  EXPECT_THROW(C("100000000") * C("100000000"), EOverflow);
  EXPECT_THROW(max + Currency::FromRaw(1), EOverflow);
  EXPECT_THROW(min - Currency::FromRaw(1), EOverflow);
  // The negative range reaches one raw step further than the positive one, so the minimum has no
  // positive counterpart.
  EXPECT_THROW(-min, EOverflow);
  // The unit count itself fits in 64 bits; it is the scaling by 10000 that leaves the range.
  EXPECT_THROW(Currency::FromUnits(std::numeric_limits<int64_t>::max() / 1000), EOverflow);
  // Multiplying by one must bring the minimum back unchanged, so the overflow check has to accept
  // the lowest value itself.
  EXPECT_EQ(min * C("1"), min);
}

TEST(CurrencyText, FormatGroupsByThreeWithItsDecimals) {
  struct Case {
    const char* value;
    const char* format;
    // The two expectations differ just in the decimal mark. The group separator is a no-break
    // space under both locales, because grouping comes from the format and not from the locale.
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
      // "#" decimals show only the digits the value has: a quantity.
      {"3", "# ##0.####", "3", "3"},
      {"0.0001", "# ##0.####", "0,0001", "0.0001"},
      {"1234.5", "# ##0.####", "1\u00A0234,5", "1\u00A0234.5"},
      {"-2.25", "# ##0.####", "-2,25", "-2.25"},
      {"2.5", "0.0##", "2,5", "2.5"},
      {"2", "0.0##", "2,0", "2.0"},
      {"2.125", "0.0#", "2,12", "2.12"},  // rounded half to even first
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
    // The scaled integer behind the text: "7,5" is 75000, and -1 is the smallest step below zero.
    int64_t raw;
    // Printing is not an echo of the input: grouping spaces, a leading plus and trailing zeros are
    // dropped, and a dot comes back as the locale's comma.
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
  // A fifth decimal is refused rather than rounded. The positive 922337203685477,5808 is one raw
  // step too large although its negative is accepted above, and it raises the conversion error,
  // not the overflow one.
  for (const char* bad : {"", "1,00001", "abc", "1,2,3", "922337203685477,5808", "-", "1e5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Currency::Parse(bad, kRu), EConvertError);
  }
}

TEST(CurrencyText, RegionalFormatIsTheLocalesAndExact) {
  const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
  // Where a double is exact, the locale's own text.
  for (const QLocale& locale : {kRu, us, de, QLocale::c()})
    for (const char* value : {"1234.5", "-1234.5", "0", "0.25", "-0.5"}) {
      SCOPED_TRACE(locale.name().toStdString() + " " + value);
      // These values have at most two decimals and an exact binary form, so the locale's own
      // double formatting can serve as the reference.
      EXPECT_EQ(C(value).ToCurrencyString(locale), locale.toCurrencyString(QString(value).toDouble()));
    }
  // Beyond a double's digits, and at the halves, the exact value.
  EXPECT_EQ(C("922337203685477.5807").ToCurrencyString(us), "$922,337,203,685,477.58");
  // The expected text borrows the locale's way of writing a negative amount from -1.0 and swaps in
  // the digits, so the test does not fix where the sign goes.
  EXPECT_EQ(C("-922337203685477.5808").ToCurrencyString(us),
            us.toCurrencyString(-1.0).replace("1.00", "922,337,203,685,477.58"));
  EXPECT_EQ(C("0.125").ToCurrencyString(us), "$0.12");
  // Together with the line above this shows half to even: 12.5 cents becomes 12, while 13.5 cents
  // becomes 14.
  EXPECT_EQ(C("0.135").ToCurrencyString(us), "$0.14");
  EXPECT_EQ(C("0.0003").ToCurrencyString(us), "$0.00");
}

// Truncation, not floor: -1.25 belongs to day -1, and -0.5 falls on day 0 just as 0.5 would.
// Flooring would move negative values to the previous date.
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
  // Before day 0 the fraction still counts forward from midnight: -1.25 is day -1 plus a quarter
  // of a day, hence 06:00 on the 29th and not 18:00 on the 28th.
  EXPECT_EQ(TDateTime(-1.25).ToDateTime(), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
}

// The one reader of "YYYY-MM-DD": a real day of years 0001..9999 and nothing else.
TEST(IsoDate, ReadsExactlyARealDayOfTheForm) {
  // Each row runs through three readers, so that the byte, string and day-count forms cannot drift
  // apart on what they accept.
  struct Case {
    const char* Text;
    QDate Date;  // invalid: refused
  } cases[] = {
      {"2024-02-29", QDate(2024, 2, 29)},  // leap day
      {"2000-02-29", QDate(2000, 2, 29)},  // divisible by 400
      {"1900-02-29", QDate()},             // divisible by 100 only
      {"2023-02-29", QDate()},
      {"2024-04-31", QDate()},  // bad day
      {"2024-01-32", QDate()},
      {"2024-01-00", QDate()},
      {"2024-13-01", QDate()},
      {"2024-00-10", QDate()},
      {"0000-01-01", QDate()},  // no year 0
      {"0001-01-01", QDate(1, 1, 1)},
      {"9999-12-31", QDate(9999, 12, 31)},
      {"1899-12-30", QDate(1899, 12, 30)},
      {"2024-01-01x", QDate()},  // trailing junk
      {"2024-01-01T00:00", QDate()},
      {" 2024-01-01", QDate()},
      {"2024-1-01", QDate()},
      {"2024-1a-01", QDate()},
      {"2024/01/01", QDate()},
      {"+024-01-01", QDate()},
      {"", QDate()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const qsizetype length = qsizetype(strlen(c.Text));
    EXPECT_EQ(ParseIsoDate(c.Text, length), c.Date);
    EXPECT_EQ(ParseIsoDate(QString::fromLatin1(c.Text)), c.Date);
    int32_t days = -1;
    // The return value reports success and the count comes back through the last argument, which
    // is checked just for accepted rows.
    EXPECT_EQ(ParseIsoDays(c.Text, length, days), c.Date.isValid());
    if (c.Date.isValid()) {
      EXPECT_EQ(days, DaysOfDate(c.Date));
    }
  }
  // The length is the text's: a valid date followed by more bytes is refused, a prefix is not read.
  EXPECT_FALSE(ParseIsoDate("2024-01-01 00:00:00", 19).isValid());
  // Same buffer as above, but the caller's length ends it after the tenth byte, so text that is
  // not terminated there can still be read.
  EXPECT_EQ(ParseIsoDate("2024-01-01 00:00:00", 10), QDate(2024, 1, 1));
  EXPECT_FALSE(ParseIsoDate(QStringLiteral("2024-01-0\u0661")).isValid());  // an Arabic-Indic one
}

// The negative rows and the first and last supported years check that both directions agree far
// from day 0, for example 0001-01-01 and -693593.
TEST(IsoDate, DaysCountFrom1899December30BothWays) {
  struct Case {
    QDate Date;
    int64_t Days;
  } cases[] = {
      {QDate(1899, 12, 30), 0},       {QDate(1899, 12, 29), -1},    {QDate(1900, 1, 1), 2},
      {QDate(2023, 3, 15), 45000},    {QDate(2024, 2, 29), 45351},  {QDate(1, 1, 1), -693593},
      {QDate(9999, 12, 31), 2958465}, {QDate(1600, 3, 1), -109511},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Date.toString(Qt::ISODate).toStdString());
    EXPECT_EQ(DaysOfDate(c.Date), c.Days);
    EXPECT_EQ(DateOfDays(c.Days), c.Date);
    EXPECT_EQ(TDateTime::FromDate(c.Date).Days(), double(c.Days));
    EXPECT_EQ(TDateTime(double(c.Days)).ToDate(), c.Date);
  }
  // An invalid date yields the same 0 as 1899-12-30, so a caller who needs to tell them apart must
  // test validity first.
  EXPECT_EQ(DaysOfDate(QDate()), 0);
}

TEST(IsoDate, DateTimesKeepTheOffsetTheyState) {
  const QDateTime utc3 = ParseIsoDateTime(u"2023-07-01T12:34:56.789+03:00");
  ASSERT_TRUE(utc3.isValid());
  // Comparing instants proves the offset was applied: 12:34 at +03:00 is 09:34 UTC.
  EXPECT_EQ(utc3.toMSecsSinceEpoch(), QDateTime(QDate(2023, 7, 1), QTime(9, 34, 56, 789), Qt::UTC).toMSecsSinceEpoch());
  EXPECT_TRUE(ParseIsoDateTime(u"2023-07-01T12:34:56Z").isValid());
  for (const char16_t* bad : {u"yesterday", u"2023-02-29T00:00:00", u"2023-07-01T25:00:00"})
    EXPECT_FALSE(ParseIsoDateTime(bad).isValid()) << QString::fromUtf16(bad).toStdString();
  // A date-time padded past any real one is not parsed at all.
  EXPECT_FALSE(ParseIsoDateTime(QString(QStringLiteral("2023-07-01T12:34:56")) + QString(60, u'0')).isValid());
}

// A null reads as zero or empty text, while a value that cannot be represented raises: 1 << 40
// does not fit the 32-bit integer, and "x" is no number.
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
  // Equality looks at the kind as well as the value, unlike Compare, which finds 3 and int64_t(3)
  // equal in the next test. The two are not interchangeable.
  EXPECT_FALSE(Variant(1) == Variant(int64_t(1)));  // kinds differ
}

TEST(VariantValue, CompareOrdersNullsFirst) {
  EXPECT_LT(Variant::Compare(Variant(), Variant(-5)), 0);
  EXPECT_EQ(Variant::Compare(Variant(), Variant()), 0);
  EXPECT_GT(Variant::Compare(Variant("a"), Variant()), 0);
  // "B" is 0x42 and "a" is 0x61, so upper case sorts first; a locale-aware or case-blind order
  // would reverse this.
  EXPECT_LT(Variant::Compare(Variant("B"), Variant("a")), 0);  // by code unit
  EXPECT_EQ(Variant::Compare(Variant(3), Variant(int64_t(3))), 0);
  EXPECT_LT(Variant::Compare(Variant(Currency::FromRaw(-1)), Variant(Currency())), 0);
}

// Missing parts come from the given day, not the clock, which keeps the results fixed. One number
// is a day of that month; two are read in the locale's order, so "5.3" is 5 March in Russian and
// May 3 in US English. A day the month lacks, such as 31 February, gives an invalid date, and so
// does text that already names a year.
TEST(PartialDate, ADayOfThisMonthOrADayAndMonthOfThisYear) {
  const QDate today(2027, 1, 31);
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const struct {
    const char* text;
    const QLocale& locale;
    QDate date;  // invalid: not a date typed in part
  } cases[] = {
      {"5", kRu, QDate(2027, 1, 5)},
      {" 31 ", kRu, QDate(2027, 1, 31)},
      {"5.3", kRu, QDate(2027, 3, 5)},
      {"05/03", kRu, QDate(2027, 3, 5)},
      {"5.3", us, QDate(2027, 5, 3)},
      {"31.2", kRu, QDate()},
      {"0", kRu, QDate()},
      {"5.3.2026", kRu, QDate()},
      {"123", kRu, QDate()},
      {"", kRu, QDate()},
      {"пять", kRu, QDate()},
  };
  // The text is decoded as UTF-8 because one row is Cyrillic, and it is streamed into the message
  // to identify a failing row.
  for (const auto& c : cases) EXPECT_EQ(c.date, PartialDate(QString::fromUtf8(c.text), today, c.locale)) << c.text;
}

}  // namespace
