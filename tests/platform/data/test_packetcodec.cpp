/*
 * Checks the CBOR codec for packets and deltas from both ends: values built in memory are encoded
 * and decoded back, and bytes made with Qt's CBOR classes or from hex are decoded and held against
 * an expected value or an expected EDecodeError. Small builders wrap one value, one rows array or
 * one change in an otherwise valid message, so that a case differs from good input in one place.
 * The packet inputs go through both the row decoder and the column decoder, which must accept the
 * same bytes, refuse the same bytes and yield the same text through Show. The tests share builders
 * but no changing state, so their order does not matter. Setting SHOW_ERRORS in the environment
 * prints the refusal messages of the table-driven tests.
 */
#include "platform/data/cborreader.h"
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/data/packetcodec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Leaves the label, provider flags and other attributes at the defaults of TFieldDef. A test that
// needs others sets them on the result, as EveryType does.
TFieldDef Def(const char* name, TFieldType type, int size = 0) {
  TFieldDef f;
  f.Name = QString::fromUtf8(name);
  f.DataType = type;
  f.Size = size;
  return f;
}

// One field of every type, with a row of ordinary values, a row of extremes and a row of nulls.
TDataPacket EveryType() {
  // Tests reach into this packet by field and row number, so a new field or row belongs at the
  // end. A row added before the nulls, or a field put between others, would shift what those
  // checks read.
  TDataPacket p;
  p.Fields = {Def("ID", TFieldType::Integer),   Def("BIG", TFieldType::LargeInt), Def("NAME", TFieldType::String, 30),
              Def("SUM", TFieldType::Currency), Def("F", TFieldType::Float),      Def("B", TFieldType::Boolean),
              Def("D", TFieldType::Date),       Def("DT", TFieldType::DateTime),  Def("MEMO", TFieldType::Memo)};
  // The attributes are spread over different fields, so that one lost or attached to the wrong
  // field breaks the comparison of Fields after a round trip.
  p.Fields[2].Required = true;
  p.Fields[2].DisplayLabel = QStringLiteral("Поставщик");
  p.Fields[0].ProviderFlags = TProviderFlag::InWhere | TProviderFlag::InKey;
  // An empty flag set is not the same as the default one, and the encoding has to keep the two
  // apart.
  p.Fields[1].ProviderFlags = {};
  p.Fields[3].ReadOnly = true;
  p.Fields[4].Hidden = true;
  // The odd milliseconds would show a date-time cut to whole seconds.
  const TDateTime dt = TDateTime::FromDateTime(QDateTime(QDate(2024, 3, 31), QTime(23, 59, 58, 123)));
  p.Rows.push_back({Variant(int32_t(42)), Variant(int64_t(1) << 40), Variant(QStringLiteral("ООО «Ромашка»")),
                    Variant(Currency::FromRaw(123456)), Variant(2.5), Variant(true), Variant(QDate(1899, 12, 30)),
                    Variant(dt), Variant(QString(QStringLiteral("строка\nдругая")))});
  // The limits alternate between this row and the next: the smallest 32-bit integer stands beside
  // the largest 64-bit one here, and the other way round below. The year 1850 and the last day of
  // 9999 stretch the dates.
  p.Rows.push_back({Variant(std::numeric_limits<int32_t>::min()), Variant(std::numeric_limits<int64_t>::max()),
                    Variant(QString()), Variant(Currency::FromRaw(std::numeric_limits<int64_t>::min())),
                    Variant(-1e308), Variant(false), Variant(QDate(9999, 12, 31)),
                    Variant(TDateTime::FromDateTime(QDateTime(QDate(1850, 1, 1), QTime(6, 0)))), Variant("x")});
  // A single space must come back as it is, neither trimmed nor turned into an empty text.
  p.Rows.push_back({Variant(std::numeric_limits<int32_t>::max()), Variant(std::numeric_limits<int64_t>::min()),
                    Variant(" "), Variant(Currency::FromRaw(std::numeric_limits<int64_t>::max())), Variant(0.0),
                    Variant(true), Variant(QDate(1, 1, 1)), Variant(TDateTime()), Variant("")});
  // A TRow built from a size holds that many default Variants, which are null.
  p.Rows.push_back(TRow(size_t(p.Fields.size())));  // nulls
  return p;
}

TEST(PacketCodec, PacketRoundTripKeepsEveryTypeFlagAndNull) {
  const TDataPacket p = EveryType();
  const TDataPacket back = PacketCodec::DecodePacket(PacketCodec::EncodePacket(p));
  EXPECT_EQ(back.Fields, p.Fields);
  // An assertion and not an expectation, because the loop below indexes back.Rows with the bounds
  // of p.Rows.
  ASSERT_EQ(back.Rows.size(), p.Rows.size());
  for (size_t r = 0; r < p.Rows.size(); ++r)
    for (size_t c = 0; c < p.Rows[r].size(); ++c)
      EXPECT_EQ(back.Rows[r][c], p.Rows[r][c]) << "row " << r << " field " << c;
  EXPECT_EQ(back.Rows[1][1].Type(), TVarType::LargeInt);  // takes the field's type, not the smallest
}

// A packet with no fields must still be written with its "fields" key: the decoder refuses a map
// that holds nothing but "rows", as one of the hostile inputs shows.
TEST(PacketCodec, EmptyPacketRoundTrips) {
  const TDataPacket empty;
  EXPECT_EQ(PacketCodec::DecodePacket(PacketCodec::EncodePacket(empty)), empty);
}

// A round trip cannot notice the encoder and decoder changing together. Here the bytes are read
// with Qt's own CBOR parser instead, which pins the format that other programs see.
TEST(PacketCodec, WireShapeOfValues) {
  TDataPacket p;
  p.Fields = {Def("S", TFieldType::Currency), Def("D", TFieldType::Date)};
  p.Rows.push_back({Variant(Currency::FromRaw(-15)), Variant(QDate(2024, 2, 29))});
  const QCborMap m = QCborValue::fromCbor(PacketCodec::EncodePacket(p)).toMap();
  const QCborArray row = m[QLatin1StringView("rows")].toArray()[0].toArray();
  EXPECT_EQ(row[0].tag(), QCborTag(4));
  // Tag 4 is a decimal fraction of exponent and mantissa. A raw currency counts ten-thousandths,
  // so raw -15 is written as -15 times 10 to the power -4, which is -0.0015.
  EXPECT_EQ(row[0].taggedValue().toArray(), QCborArray({-4, -15}));
  EXPECT_EQ(row[1].tag(), QCborTag(1004));
  EXPECT_EQ(row[1].taggedValue().toString(), QStringLiteral("2024-02-29"));
  const QCborMap field = m[QLatin1StringView("fields")].toArray()[0].toMap();
  EXPECT_EQ(field[QLatin1StringView("type")].toString(), QStringLiteral("currency"));
  // The default flags are spelled out by the encoder, although the decoder would assume them if
  // the key were absent.
  EXPECT_EQ(field[QLatin1StringView("flags")].toArray(),
            QCborArray({QStringLiteral("update"), QStringLiteral("where")}));
}

TEST(PacketCodec, DateTimeCarriesOffsetAndMilliseconds) {
  // No zone is given, so this is local time. Comparing the moments since the epoch keeps the test
  // valid in whatever zone it runs, provided the text carries the right offset.
  const QDateTime local(QDate(2023, 7, 1), QTime(12, 34, 56, 789));
  QByteArray bytes;
  {
    // The inner block ends the writer's life before the bytes are read.
    QCborStreamWriter w(&bytes);
    PacketCodec::WriteValue(w, Variant(TDateTime::FromDateTime(local)));
  }
  const QCborValue v = QCborValue::fromCbor(bytes);
  ASSERT_EQ(v.tag(), QCborTag(0));
  const QDateTime parsed = QDateTime::fromString(v.taggedValue().toString(), Qt::ISODateWithMs);
  EXPECT_EQ(parsed.toMSecsSinceEpoch(), local.toMSecsSinceEpoch()) << v.taggedValue().toString().toStdString();
  EXPECT_TRUE(v.taggedValue().toString().contains(QStringLiteral(".789")));
}

QByteArray Cbor(const QCborValue& v) { return v.toCbor(); }

// ExpectEnd makes bytes left over after the value count as an error, so a reader that stops too
// early cannot pass.
Variant ReadOne(const QByteArray& bytes) {
  TCborReader r(bytes);
  Variant v = PacketCodec::ReadValue(r);
  r.ExpectEnd();
  return v;
}

// Stands for mantissa times 10 to the power exponent: Decimal(-2, 150) is 1.50. Nothing is checked
// here, because the hostile cases need pairs that no currency can hold.
QCborValue Decimal(qint64 exponent, qint64 mantissa) { return QCborValue(QCborTag(4), QCborArray{exponent, mantissa}); }

TEST(PacketCodec, FreeValuesDecodeToTheirNaturalKind) {
  // With no field to give a type, the value itself decides: -2147483648 still fits 32 bits, while
  // 2147483648 is one too many and becomes a 64-bit integer. Decimals are rescaled to four places:
  // 1200 at exponent -6 is 0.0012, raw 12, and 5 at exponent 3 is 5000 units. A zero mantissa is
  // accepted even at exponent -30, since no digits are lost.
  struct Case {
    QCborValue In;
    Variant Out;
  } cases[] = {
      {QCborValue(QCborValue::Null), Variant()},
      {QCborValue(7), Variant(int32_t(7))},
      {QCborValue(-2147483648LL), Variant(int32_t(-2147483648LL))},
      {QCborValue(2147483648LL), Variant(int64_t(2147483648LL))},
      {QCborValue(std::numeric_limits<qint64>::min()), Variant(std::numeric_limits<int64_t>::min())},
      {QCborValue(QStringLiteral("Я")), Variant(QStringLiteral("Я"))},
      {QCborValue(1.5), Variant(1.5)},
      {QCborValue(false), Variant(false)},
      // Any exponent that gives an exact four-decimal value.
      {Decimal(-4, 10000), Variant(Currency::FromUnits(1))},
      {Decimal(-2, 150), Variant(Currency::FromRaw(15000))},
      {Decimal(0, -3), Variant(Currency::FromUnits(-3))},
      {Decimal(-6, 1200), Variant(Currency::FromRaw(12))},
      {Decimal(-30, 0), Variant(Currency())},
      {Decimal(3, 5), Variant(Currency::FromUnits(5000))},
      {QCborValue(QCborTag(1004), QStringLiteral("2000-02-29")), Variant(QDate(2000, 2, 29))},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOne(Cbor(c.In)), c.Out) << Cbor(c.In).toHex().toStdString();
}

TEST(PacketCodec, NestedPacketValueRoundTrips) {
  auto inner = std::make_shared<const TDataPacket>(EveryType());
  QByteArray bytes;
  {
    QCborStreamWriter w(&bytes);
    PacketCodec::WriteValue(w, Variant(TDataPacketPtr(inner)));
  }
  const Variant back = ReadOne(bytes);
  // Stops the test before AsPacket is used on a value of another kind.
  ASSERT_EQ(back.Type(), TVarType::Packet);
  // Compares the contents and not the pointers, since decoding builds a packet of its own.
  EXPECT_EQ(*back.AsPacket(), *inner);
}

// Holds one change of each kind, with the parts that kind needs: an insert has just the new row, a
// delete just the old one, and a modify has the old row plus pairs of column number and new value.
TDelta SampleDelta() {
  TDelta d;
  d.Fields = {Def("CLIENT_ID", TFieldType::Integer), Def("NAME", TFieldType::String, 80),
              Def("SUM", TFieldType::Currency)};
  d.Fields[0].ProviderFlags = TProviderFlag::InWhere | TProviderFlag::InKey;
  d.Fields[2].ProviderFlags = {};
  TChange ins;
  ins.Kind = TUpdateKind::Insert;
  ins.New = {Variant(5), Variant("Новый"), Variant(Currency::FromRaw(1))};
  TChange mod;
  mod.Kind = TUpdateKind::Modify;
  mod.Old = {Variant(2), Variant("Старый"), Variant()};
  // The null for column 2 is a listed change. It must survive as such and not be dropped as if the
  // column had been left out.
  mod.Changed = {{1, Variant("Другой")}, {2, Variant()}};
  TChange del;
  del.Kind = TUpdateKind::Delete;
  del.Old = {Variant(3), Variant("Ушедший"), Variant(Currency::FromRaw(-7))};
  d.Changes = {ins, mod, del};
  return d;
}

TEST(PacketCodec, DeltaRoundTripsEveryKindWithFlags) {
  const TDelta d = SampleDelta();
  EXPECT_EQ(PacketCodec::DecodeDelta(PacketCodec::EncodeDelta(d)), d);
}

TEST(PacketCodec, FlagsAbsentMeanDefaultEmptyMeanNone) {
  // The rows stay empty because only the decoded field definition is of interest.
  auto decode = [](const QCborMap& def) {
    QCborMap packet{{QStringLiteral("fields"), QCborArray{def}}, {QStringLiteral("rows"), QCborArray{}}};
    return PacketCodec::DecodePacket(packet.toCborValue().toCbor()).Fields[0].ProviderFlags;
  };
  QCborMap def{{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("type"), QStringLiteral("integer")}};
  EXPECT_EQ(decode(def), kDefaultProviderFlags);
  def[QStringLiteral("flags")] = QCborArray{};
  EXPECT_EQ(decode(def), TProviderFlags());
  // An unknown flag name is passed over and the known one beside it still counts, so a sender that
  // knows more flags can be read.
  def[QStringLiteral("flags")] = QCborArray{QStringLiteral("key"), QStringLiteral("later-flag")};
  EXPECT_EQ(decode(def), TProviderFlags(TProviderFlag::InKey));
}

// Canonical CBOR orders "rows" before "fields"; both orders must decode alike.
QByteArray RowsFirstPacket() {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  w.startMap(2);
  w.append(QLatin1StringView("rows"));
  w.startArray(1);
  w.startArray(2);
  // Both values are written as plain integers, before the decoder can know their types. The fields
  // that follow make the first a 64-bit integer and the second a float, so the values have to be
  // checked and converted after the fact.
  w.append(qint64(1));
  w.append(qint64(2));
  w.endArray();
  w.endArray();
  w.append(QLatin1StringView("fields"));
  w.startArray(2);
  for (auto [name, type] : {std::pair{"A", "largeint"}, std::pair{"B", "float"}}) {
    w.startMap(2);
    w.append(QLatin1StringView("name"));
    w.append(QLatin1StringView(name));
    w.append(QLatin1StringView("type"));
    w.append(QLatin1StringView(type));
    w.endMap();
  }
  w.endArray();
  w.endMap();
  return bytes;
}

TEST(PacketCodec, RowsBeforeFieldsAreCheckedAllTheSame) {
  const QByteArray bytes = RowsFirstPacket();
  const TDataPacket p = PacketCodec::DecodePacket(bytes);
  // Guards the indexing below, which would read past the end if the rows had been lost.
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(p.Rows[0][0], Variant(int64_t(1)));
  EXPECT_EQ(p.Rows[0][1], Variant(2.0));
}

// A packet map of one field of the given type and one row holding "value".
QByteArray OneValuePacket(const char* type, const QCborValue& value) {
  // The type and the value need not agree, which is how the mismatch cases are made. The field
  // name F is what the error message tests look for.
  QCborMap def{{QStringLiteral("name"), QStringLiteral("F")}, {QStringLiteral("type"), QLatin1StringView(type)}};
  return QCborMap{{QStringLiteral("fields"), QCborArray{def}}, {QStringLiteral("rows"), QCborArray{QCborArray{value}}}}
      .toCborValue()
      .toCbor();
}

// QByteArray::fromHex skips characters that are not hex digits, so the strings may contain spaces
// between items.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// The same with the rows array given as raw CBOR bytes.
QByteArray RawRowsPacket(const char* type, const char* hex) {
  // The marker packet ends in 81 81 f8 63: an array of one row, that row with one value, and the
  // simple value 99, which is 63 in hex. Those four bytes are swapped for the given ones, which
  // must therefore encode the entire rows array.
  const QByteArray bytes = OneValuePacket(type, QCborValue(QCborSimpleType(99)));
  // If Qt wrote the marker in another way, replace() would change nothing and the case would
  // quietly test the wrong bytes. This makes that visible.
  EXPECT_TRUE(bytes.contains(Hex("8181f863")));
  return QByteArray(bytes).replace(Hex("8181f863"), Hex(hex));
}

// The same with the value given as raw CBOR bytes (simple value 99 marks its place).
QByteArray RawValuePacket(const char* type, const char* hex) {
  // Replaces just the two marker bytes, so the rows array and the row around them stay intact.
  return OneValuePacket(type, QCborValue(QCborSimpleType(99))).replace(Hex("f863"), Hex(hex));
}

// Each level is a packet with one field and one row, whose single value is the packet of the next
// level. The innermost value is null.
QByteArray DeepPackets(int depth) {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  for (int i = 0; i < depth; ++i) {
    w.startMap(2);
    w.append(QLatin1StringView("fields"));
    w.startArray(1);
    w.startMap(2);
    w.append(QLatin1StringView("name"));
    w.append(QLatin1StringView("P"));
    w.append(QLatin1StringView("type"));
    w.append(QLatin1StringView("string"));
    w.endMap();
    w.endArray();
    w.append(QLatin1StringView("rows"));
    w.startArray(1);
    w.startArray(1);
  }
  w.append(nullptr);
  // A level leaves three containers open, its map, its rows and its row, and they have to be
  // closed from the inside out.
  for (int i = 0; i < depth; ++i) {
    w.endArray();
    w.endArray();
    w.endMap();
  }
  return bytes;
}

// Name goes into the failure messages, as the raw bytes would say little. Accepted inputs use this
// type as well as refused ones.
struct BytesCase {
  const char* Name;
  QByteArray Bytes;
};

// Inputs every packet decoder must refuse.
std::vector<BytesCase> HostilePackets() {
  // The truncated and extended inputs are made from a packet that decodes, so the damage is the
  // sole reason for refusing them.
  const QByteArray good = PacketCodec::EncodePacket(EveryType());
  // Some entries sit one step past a limit: 1b80... is 2^63, 3b80... is -2^63-1, 1a80000000 is
  // 2^31 and 3a80000000 is -2^31-1. The inputs declaring 2^62 items are a few bytes long, so a
  // count has to be held against the input before memory is reserved for it. The arrays nested
  // 100000 deep must end in an error, not in an exhausted stack. In 7f61d061afff the two bytes of
  // one letter lie in separate chunks, and each chunk has to be valid UTF-8 by itself.
  return {
      {"empty input", QByteArray()},
      {"truncated in the middle", good.left(good.size() / 2)},
      {"truncated by one byte", good.left(good.size() - 1)},
      {"trailing byte", good + '\0'},
      {"not a map", Hex("83010203")},
      {"map without fields", Hex("a164726f777380")},
      {"fields not an array", Hex("a1666669656c647301")},
      {"map declaring 2^62 entries", Hex("bb4000000000000000")},
      {"rows declaring 2^62 rows", Hex("a2666669656c64738064726f77739b4000000000000000")},
      {"row declaring 2^62 values", Hex("a2666669656c64738064726f7773819b4000000000000000")},
      {"text declaring 2^62 bytes", Hex("a17b4000000000000000")},
      {"unknown field type",
       QCborMap{{QStringLiteral("fields"), QCborArray{QCborMap{{QStringLiteral("name"), QStringLiteral("A")},
                                                               {QStringLiteral("type"), QStringLiteral("money")}}}}}
           .toCborValue()
           .toCbor()},
      {"field without a name",
       QCborMap{{QStringLiteral("fields"), QCborArray{QCborMap{{QStringLiteral("type"), QStringLiteral("integer")}}}}}
           .toCborValue()
           .toCbor()},
      {"row too short", RawRowsPacket("integer", "8180")},
      {"row too long", RawRowsPacket("integer", "8182f6f6")},
      {"indefinite row too long", RawRowsPacket("integer", "819ff6f6ff")},
      {"row not an array", RawRowsPacket("integer", "81f6")},
      {"rows not an array", RawRowsPacket("integer", "a0")},
      {"text in an integer field", OneValuePacket("integer", QStringLiteral("1"))},
      {"64-bit value in an integer field", OneValuePacket("integer", QCborValue(qint64(1) << 40))},
      {"float in a currency field", OneValuePacket("currency", 1.5)},
      {"integer in a date field", OneValuePacket("date", 1)},
      {"date in a date-time field",
       OneValuePacket("datetime", QCborValue(QCborTag(1004), QStringLiteral("2024-01-01")))},
      {"array value", OneValuePacket("string", QCborArray{1})},
      {"byte string value", OneValuePacket("string", QByteArray("ab"))},
      {"unsupported tag", OneValuePacket("string", QCborValue(QCborTag(32), QStringLiteral("http://x")))},
      {"integer above int64", RawValuePacket("largeint", "1b8000000000000000")},
      {"integer below int64", RawValuePacket("largeint", "3b8000000000000000")},
      {"unknown simple value", RawValuePacket("boolean", "f820")},
      {"text truncated inside", RawValuePacket("string", "6561")},
      {"indefinite text with a non-text chunk", RawValuePacket("string", "7f6161 01 ff")},
      {"currency with five decimals", OneValuePacket("currency", Decimal(-5, 12345))},
      {"currency too large", OneValuePacket("currency", Decimal(0, qint64(1) << 62))},
      {"currency huge exponent", OneValuePacket("currency", Decimal(std::numeric_limits<qint64>::max(), 1))},
      {"currency tiny exponent", OneValuePacket("currency", Decimal(std::numeric_limits<qint64>::min(), 1))},
      {"currency not an array", OneValuePacket("currency", QCborValue(QCborTag(4), 5))},
      {"currency of three items", OneValuePacket("currency", QCborValue(QCborTag(4), QCborArray{-4, 1, 2}))},
      {"currency bignum mantissa",
       OneValuePacket("currency", QCborValue(QCborTag(4), QCborArray{-4, QCborValue(QCborTag(2), QByteArray("\1"))}))},
      {"date without dashes", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("20240101")))},
      {"date 2023-02-29", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("2023-02-29")))},
      {"date with time", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("2024-01-01T00:00")))},
      {"date-time garbage", OneValuePacket("datetime", QCborValue(QCborTag(0), QStringLiteral("yesterday")))},
      {"date-time not text", OneValuePacket("datetime", QCborValue(QCborTag(0), 5))},
      {"packets nested 50 deep", DeepPackets(50)},
      {"arrays nested 100000 deep in an unknown key",
       Hex("a3666669656c64738064726f777380617a") + QByteArray(100000, char(0x81)) + Hex("f6")},
      {"invalid UTF-8 text", OneValuePacket("string", QStringLiteral("ab")).replace("ab", "\xc3\x28")},
      {"break outside indefinite container", Hex("a2666669656c647380ff")},
      {"map value", OneValuePacket("string", QCborMap{{1, 2}})},
      {"date 2024-13-01", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("2024-13-01")))},
      {"date 2024-04-31", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("2024-04-31")))},
      {"date 0000-01-01", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("0000-01-01")))},
      {"date 2024-1a-01", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("2024-1a-01")))},
      {"date as a byte string", RawValuePacket("date", "d903ec4a323032342d30312d3031")},
      {"currency mantissa above int64", RawValuePacket("currency", "c482231bffffffffffffffff")},
      {"currency truncated", RawValuePacket("currency", "c48223")},
      {"integer truncated", RawValuePacket("integer", "1a0000")},
      {"2^31 in an integer field", RawValuePacket("integer", "1a80000000")},
      {"-2^31-1 in an integer field", RawValuePacket("integer", "3a80000000")},
      {"reserved additional information", RawValuePacket("integer", "1c")},
      {"indefinite integer", RawValuePacket("integer", "1f")},
      {"overlong UTF-8", RawValuePacket("string", "62c0af")},
      {"UTF-8 surrogate", RawValuePacket("string", "63eda080")},
      {"UTF-8 past U+10FFFF", RawValuePacket("string", "64f4908080")},
      {"UTF-8 cut short", RawValuePacket("string", "6ae282616161616161616161")},
      {"bad UTF-8 after eight ASCII", RawValuePacket("string", "6a61616161616161616180")},
      {"invalid UTF-8 in a skipped member", Hex("a2666669656c647380617862"
                                                "61ff")},
      {"a character split over two text chunks", RawValuePacket("string", "7f61d061afff")},
      {"rows nested 100000 deep before the fields",
       Hex("a264726f777381") + QByteArray(100000, char(0x81)) + Hex("f6666669656c647380")},
  };
}

TEST(PacketCodec, HostilePacketsRaiseDecodeError) {
  // ADD_FAILURE lets the remaining cases run after one decodes by mistake. The handler takes
  // EDecodeError alone, so an exception of another type fails the test.
  for (const BytesCase& c : HostilePackets()) {
    try {
      PacketCodec::DecodePacket(c.Bytes);
      ADD_FAILURE() << c.Name << ": decoded";
    } catch (const EDecodeError& e) {
      EXPECT_FALSE(e.Message().isEmpty()) << c.Name;
      if (qEnvironmentVariableIsSet("SHOW_ERRORS")) printf("%s: %s\n", c.Name, e.what());
    }
  }
}

// A text in an integer field gives the shortest input with a known place for the error. Rows are
// counted from 0, and the field is named in quotes.
TEST(PacketCodec, DecodeErrorsSayWhatAndWhere) {
  try {
    PacketCodec::DecodePacket(OneValuePacket("integer", QStringLiteral("1")));
    FAIL();
  } catch (const EDecodeError& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("row 0"))) << e.what();
    EXPECT_TRUE(e.Message().contains(QStringLiteral("'F'"))) << e.what();
    EXPECT_TRUE(e.Message().contains(QStringLiteral("at byte"))) << e.what();
  }
}

TEST(PacketCodec, HostileDeltasRaiseDecodeError) {
  const QByteArray good = PacketCodec::EncodeDelta(SampleDelta());
  // Wraps one change in a delta with a single integer field. Column 0 is therefore the one valid
  // column, and a modify that names column 1 is out of range.
  auto withChange = [](const QCborMap& change) {
    QCborMap def{{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("type"), QStringLiteral("integer")}};
    return QCborMap{{QStringLiteral("fields"), QCborArray{def}}, {QStringLiteral("changes"), QCborArray{change}}}
        .toCborValue()
        .toCbor();
  };
  const QString kind = QStringLiteral("kind"), oldKey = QStringLiteral("old"), newKey = QStringLiteral("new");
  // The shape of "new" depends on the kind: an insert needs an array with a value for each field,
  // a modify needs a map from integer column numbers to values. The cases swap these shapes, leave
  // a part out or put in a value of the wrong type.
  struct Case {
    const char* Name;
    QByteArray Bytes;
  } cases[] = {
      {"truncated", good.left(good.size() - 3)},
      {"unknown kind", withChange({{kind, QStringLiteral("upsert")}, {newKey, QCborArray{1}}})},
      {"insert without new", withChange({{kind, QStringLiteral("insert")}})},
      {"insert with too few values", withChange({{kind, QStringLiteral("insert")}, {newKey, QCborArray{}}})},
      {"modify without old", withChange({{kind, QStringLiteral("modify")}, {newKey, QCborMap{{0, 1}}}})},
      {"modify with a new row",
       withChange({{kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborArray{2}}})},
      {"modify of a column out of range",
       withChange({{kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborMap{{1, 2}}}})},
      {"modify with a text column key",
       withChange(
           {{kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborMap{{QStringLiteral("0"), 2}}}})},
      {"modify with a wrong value type",
       withChange(
           {{kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborMap{{0, QStringLiteral("x")}}}})},
      {"delete with a wrong value type", withChange({{kind, QStringLiteral("delete")}, {oldKey, QCborArray{1.5}}})},
      {"change not a map",
       QCborMap{{QStringLiteral("fields"), QCborArray{}}, {QStringLiteral("changes"), QCborArray{1}}}
           .toCborValue()
           .toCbor()},
  };
  for (const Case& c : cases) {
    try {
      PacketCodec::DecodeDelta(c.Bytes);
      ADD_FAILURE() << c.Name << ": decoded";
    } catch (const EDecodeError& e) {
      EXPECT_FALSE(e.Message().isEmpty()) << c.Name;
      if (qEnvironmentVariableIsSet("SHOW_ERRORS")) printf("%s: %s\n", c.Name, e.what());
    }
  }
}

// A definite length of 2^64-1 is a length like any other, larger than any input:
// neither reader may take it for "indefinite" and read on to a break.
TEST(PacketCodec, BothReadersRefuseADefiniteLengthOfTwoToThe64MinusOne) {
  const char* field =
      "a2646e616d65614664747970656769"
      "6e7465676572";  // {"name": "F", "type": "integer"}
  // Eight ff bytes are the bit pattern of -1, which a reader may use inside to mean an indefinite
  // length. Each input carries a break byte where such a reader would look for one: in the key
  // case, 66 starts the six-letter text "fields" and the ff after it would close the chunked text.
  // Misread in that way, all three would be well-formed packets.
  const BytesCase cases[] = {
      {"rows", Hex("a2666669656c647381") + Hex(field) + Hex("64726f77739bffffffffffffffff8101ff")},
      {"a key", Hex("a27bffffffffffffffff66666965") + Hex("6c6473ff81") + Hex(field) + Hex("64726f777380")},
      {"the packet map", Hex("bbffffffffffffffff666669656c647381") + Hex(field) + Hex("64726f777380ff")},
  };
  for (const BytesCase& c : cases) {
    // Both start as accepted and are cleared by a refusal, so the two decoders are tried
    // independently and one refusing does not hide what the other does.
    bool rows = true, columns = true;
    try {
      PacketCodec::DecodePacket(c.Bytes);
    } catch (const EDecodeError&) {
      rows = false;
    }
    try {
      PacketCodec::DecodeColumnarPacket(c.Bytes);
    } catch (const EDecodeError&) {
      columns = false;
    }
    EXPECT_FALSE(rows) << c.Name;
    EXPECT_EQ(columns, rows) << c.Name;
  }
}

// ---------------------------------------------------------------- into columns

// A decoded result set in the column store's terms, one line per row, so that
// both decoders can be held to the same text.
QString Show(const QVector<TFieldDef>& fields, int rows, const std::function<Variant(int, int)>& value) {
  // The field names and wire types come first, so a difference in the definitions shows even when
  // there are no rows.
  QStringList lines;
  for (const TFieldDef& f : fields)
    lines << QStringLiteral("%1:%2").arg(f.Name, QLatin1StringView(FieldTypeWireName(f.DataType)));
  for (int r = 0; r < rows; ++r) {
    QStringList values;
    for (int c = 0; c < fields.size(); ++c) {
      const Variant v = value(r, c);
      // Floats and date-times are written with 17 significant digits, enough to tell two different
      // finite doubles apart. The other kinds carry the name of their type, so a 32-bit 1 and a
      // 64-bit 1 do not give the same text.
      if (v.IsNull())
        values << QStringLiteral("null");
      else if (v.Type() == TVarType::Float)
        values << QString::number(v.AsFloat(), 'g', 17);
      else if (v.Type() == TVarType::DateTime)
        values << QString::number(v.AsDateTime().Days(), 'g', 17);
      else
        values << QStringLiteral("%1 %2").arg(QLatin1StringView(VarTypeName(v.Type())), v.AsString());
    }
    lines << values.join(QStringLiteral(" | "));
  }
  return lines.join(QLatin1Char('\n'));
}

// A column stores values in its field's own kind, whereas a row holds Variants. ConvertToFieldType
// brings the row values to the same kind before they are shown; without it the two texts could
// differ in type for the same data.
QString ViaRows(const QByteArray& bytes) {
  const TDataPacket p = PacketCodec::DecodePacket(bytes);
  return Show(p.Fields, int(p.Rows.size()),
              [&](int r, int c) { return ConvertToFieldType(p.Rows[size_t(r)][size_t(c)], p.Fields[c].DataType); });
}

QString ViaColumns(const QByteArray& bytes) {
  const TColumnarPacket p = PacketCodec::DecodeColumnarPacket(bytes);
  // Show reads each column up to RowCount, so a column missing or shorter than the others is
  // reported here first.
  EXPECT_EQ(p.Columns.size(), size_t(p.Fields.size()));
  for (const TColumn& column : p.Columns) EXPECT_EQ(column.Size(), p.RowCount);
  return Show(p.Fields, p.RowCount, [&](int r, int c) { return p.Columns[size_t(c)].Get(r); });
}

TEST(PacketCodec, ColumnsHoldWhatRowsHoldForEveryEncoding) {
  // The letter takes two bytes in UTF-8, so the memo is 603 bytes long and its length does not fit
  // in one byte. The plain letters at the end would show a text cut short.
  const QString memo = QString(300, QChar(u'ж')) + QStringLiteral("end");
  // Mostly valid but unusual encodings. The half float c100 is -2.5 and 0001 is 2^-24, the
  // smallest subnormal; 3903e7 is the integer -1000 in a float field; 9f9f01ff8102ff is the rows
  // [1] and [2] with open-ended lengths. The chunked date joins "2024" and "-01-01" after tag
  // 1004. The currency mantissa 1b0000000100000000 is 2^32, or 429496.7296. A chain of 100000 tags
  // on a skipped member is accepted, unlike arrays nested that deep, so skipping must cope with
  // it.
  const BytesCase cases[] = {
      {"every type", PacketCodec::EncodePacket(EveryType())},
      {"rows before fields", RowsFirstPacket()},
      {"no rows",
       QCborMap{{QStringLiteral("fields"), QCborArray{QCborMap{{QStringLiteral("name"), QStringLiteral("A")},
                                                               {QStringLiteral("type"), QStringLiteral("integer")}}}}}
           .toCborValue()
           .toCbor()},
      {"unknown keys",
       QCborMap{{QStringLiteral("x"), QCborArray{1, QCborMap{{2, 3}}}},
                {QStringLiteral("fields"), QCborArray{QCborMap{{QStringLiteral("name"), QStringLiteral("A")},
                                                               {QStringLiteral("later"), QCborArray{}},
                                                               {QStringLiteral("type"), QStringLiteral("integer")}}}},
                {QStringLiteral("rows"), QCborArray{QCborArray{1}, QCborArray{2}}}}
           .toCborValue()
           .toCbor()},
      {"tagged unknown member", QCborMap{{QStringLiteral("x"), Decimal(-4, 1)},
                                         {QStringLiteral("fields"), QCborArray{}},
                                         {QStringLiteral("rows"), QCborArray{}}}
                                    .toCborValue()
                                    .toCbor()},
      {"100000 tags on an unknown member",
       Hex("a36178") + QByteArray(100000, char(0xc1)) + Hex("f6666669656c64738064726f777380")},
      {"indefinite rows and row", RawRowsPacket("integer", "9f9f01ff8102ff")},
      {"row count not in its shortest form", RawRowsPacket("integer", "81980101")},
      {"integer not in its shortest form", RawValuePacket("integer", "1a00000001")},
      {"integer -2^31", RawValuePacket("integer", "3a7fffffff")},
      {"integer 2^31-1", RawValuePacket("integer", "1a7fffffff")},
      {"largeint minimum", RawValuePacket("largeint", "3b7fffffffffffffff")},
      {"small integer in a largeint field", RawValuePacket("largeint", "20")},
      {"integer in a float field", RawValuePacket("float", "3903e7")},
      {"half float", RawValuePacket("float", "f9c100")},
      {"half float subnormal", RawValuePacket("float", "f90001")},
      {"single float", RawValuePacket("float", "fa3fc00000")},
      {"double", RawValuePacket("float", "fb3ff8000000000000")},
      {"undefined", RawValuePacket("string", "f7")},
      {"empty text", RawValuePacket("string", "60")},
      {"chunked text", RawValuePacket("string", "7f62d0af6161ff")},
      {"three- and four-byte UTF-8", RawValuePacket("string", "6ee282acefbfbff09f9880f48fbfbf")},
      {"long memo", OneValuePacket("memo", memo)},
      {"currency in cents", OneValuePacket("currency", Decimal(-2, 150))},
      {"currency in units", OneValuePacket("currency", Decimal(0, -3))},
      {"currency minimum", OneValuePacket("currency", Decimal(-4, std::numeric_limits<qint64>::min()))},
      {"currency with a 64-bit mantissa", RawValuePacket("currency", "c482231b0000000100000000")},
      {"date 2024-02-29", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("2024-02-29")))},
      {"date 1600-03-01", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("1600-03-01")))},
      {"date 1899-12-29", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("1899-12-29")))},
      {"date in a chunked text", RawValuePacket("date", "d903ec7f6432303234662d30312d3031ff")},
      {"date-time",
       OneValuePacket("datetime", QCborValue(QCborTag(0), QStringLiteral("2023-07-01T12:34:56.789+03:00")))},
      {"boolean", RawValuePacket("boolean", "f4")},
  };
  // A refusal by either decoder is a failure here, reported with the case name so that the rest
  // still run.
  for (const BytesCase& c : cases) {
    try {
      EXPECT_EQ(ViaColumns(c.Bytes), ViaRows(c.Bytes)) << c.Name;
    } catch (const EDecodeError& e) {
      ADD_FAILURE() << c.Name << ": " << e.what();
    }
  }
  // The round trip keeps every value, and the columns have the field's own kind.
  const TColumnarPacket p = PacketCodec::DecodeColumnarPacket(PacketCodec::EncodePacket(EveryType()));
  // Agreement between the decoders would not reveal a mistake they share, so some values are also
  // held against literals. The numbers follow EveryType: columns 1, 2, 3 and 6 are BIG, NAME, SUM
  // and D.
  EXPECT_EQ(p.Columns[1].Get(0), Variant(int64_t(1) << 40));
  EXPECT_EQ(p.Columns[2].Get(0), Variant(QStringLiteral("ООО «Ромашка»")));
  EXPECT_EQ(p.Columns[3].Get(1), Variant(Currency::FromRaw(std::numeric_limits<int64_t>::min())));
  EXPECT_EQ(p.Columns[6].Get(2), Variant(QDate(1, 1, 1)));
  EXPECT_TRUE(p.Columns[2].IsNull(1));  // empty text
}

TEST(PacketCodec, ColumnsRefuseWhatRowsRefuse) {
  // Runs the same inputs as the row decoder's test, so a case added to HostilePackets binds both
  // decoders at once.
  for (const BytesCase& c : HostilePackets()) {
    try {
      PacketCodec::DecodeColumnarPacket(c.Bytes);
      ADD_FAILURE() << c.Name << ": decoded";
    } catch (const EDecodeError& e) {
      // Asks more than the row test, which just wants a message: here the text must open with the
      // byte position.
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Invalid CBOR data at byte "))) << c.Name << ": " << e.what();
      if (qEnvironmentVariableIsSet("SHOW_ERRORS")) printf("%s: %s\n", c.Name, e.what());
    }
  }
  // A value's refusal names its row, its field and the byte it starts at.
  const QByteArray bytes = RawRowsPacket("integer", "828101811a80000000");
  try {
    PacketCodec::DecodeColumnarPacket(bytes);
    FAIL();
  } catch (const EDecodeError& e) {
    // The position is looked up and not written as a number, so it stays right if the bytes ahead
    // of the rows change. It is that of the value's first byte, 1a, and not of the digits after
    // it.
    const qsizetype at = bytes.indexOf(Hex("1a80000000"));
    EXPECT_EQ(e.Message().toStdString(),
              QStringLiteral("Invalid CBOR data at byte %1: row 1: 2147483648 does not fit the 32-bit field 'F'")
                  .arg(at)
                  .toStdString());
  }
}

}  // namespace
