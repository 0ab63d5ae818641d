/*
 * Holds PacketCodec to its CBOR format: what it writes, what it must read and what it must refuse.
 * Packets and deltas are encoded and decoded back, their bytes are inspected with Qt's CBOR
 * classes, and hand-made encodings cover further forms. Helpers build a packet or delta around one
 * bad value and work out the byte where decoding has to stop; tables of such cases go to
 * ExpectRefused. Packets can be read into rows or into columns, so both readers get the same
 * inputs and must agree on values and refusals. The last test compares the UTF-8 check with the
 * UTF-8 decoder.
 */
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/cborcursor.h"
#include "platform/wire/cborreader.h"
#include "platform/wire/packetcodec.h"
#include "tests/support/hostile_cases.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

// One field of every type, with a row of ordinary values, a row of extremes and a row of nulls.
TDataPacket EveryType() {
  // The shared sample for round trips, nested packets, refusals and the column reader. Other tests
  // address it by position, such as column 2 for NAME, so adding or moving a field or row changes
  // their expectations too.
  TDataPacket p;
  // Size, label, provider flags, required, read-only and hidden are each set somewhere in this
  // list, so an attribute the codec dropped would show when the fields are compared.
  p.Fields = {
      TFieldDef{.Name = "ID",
                .DataType = TFieldType::Integer,
                .ProviderFlags = TProviderFlag::InWhere | TProviderFlag::InKey},
      TFieldDef{.Name = "BIG", .DataType = TFieldType::LargeInt, .ProviderFlags = {}},
      TFieldDef{
          .Name = "NAME", .DataType = TFieldType::String, .Size = 30, .Required = true, .DisplayLabel = "Поставщик"},
      TFieldDef{.Name = "SUM", .DataType = TFieldType::Currency, .ReadOnly = true},
      TFieldDef{.Name = "F", .DataType = TFieldType::Float, .Hidden = true},
      TFieldDef{.Name = "B", .DataType = TFieldType::Boolean},
      TFieldDef{.Name = "D", .DataType = TFieldType::Date},
      TFieldDef{.Name = "DT", .DataType = TFieldType::DateTime},
      TFieldDef{.Name = "MEMO", .DataType = TFieldType::Memo},
  };
  const TDateTime dt = TDateTime::FromDateTime(QDateTime(QDate(2024, 3, 31), QTime(23, 59, 58, 123)));
  // Currency is held as a count of ten-thousandths, so raw 123456 is 12.3456. 1 << 40 does not fit
  // in 32 bits, which shows that the field is really read as 64-bit.
  p.Rows.push_back({Variant(int32_t(42)), Variant(int64_t(1) << 40), Variant(QStringLiteral("ООО «Ромашка»")),
                    Variant(Currency::FromRaw(123456)), Variant(2.5), Variant(true), Variant(QDate(1899, 12, 30)),
                    Variant(dt), Variant(QString(QStringLiteral("строка\nдругая")))});
  // The limits of the 32-bit, 64-bit and currency ranges are spread over this row and the next:
  // where one has a minimum, the other has the maximum.
  p.Rows.push_back({Variant(std::numeric_limits<int32_t>::min()), Variant(std::numeric_limits<int64_t>::max()),
                    Variant(QString()), Variant(Currency::FromRaw(std::numeric_limits<int64_t>::min())),
                    Variant(-1e308), Variant(false), Variant(QDate(9999, 12, 31)),
                    Variant(TDateTime::FromDateTime(QDateTime(QDate(1850, 1, 1), QTime(6, 0)))), Variant("x")});
  p.Rows.push_back({Variant(std::numeric_limits<int32_t>::max()), Variant(std::numeric_limits<int64_t>::min()),
                    Variant(" "), Variant(Currency::FromRaw(std::numeric_limits<int64_t>::max())), Variant(0.0),
                    Variant(true), Variant(QDate(1, 1, 1)), Variant(TDateTime()), Variant("")});
  // A row sized by the number of fields and left at default values. Its encoding is one head byte
  // and nine null bytes, which a truncation case in HostilePackets relies on.
  p.Rows.push_back(TRow(size_t(p.Fields.size())));  // nulls
  return p;
}

// The fields are compared first, then the number of rows. Without the assertion on that number,
// the loop could index past the end of the decoded rows.
TEST(PacketCodec, PacketRoundTripKeepsEveryTypeFlagAndNull) {
  const TDataPacket p = EveryType();
  const TDataPacket back = PacketCodec::DecodePacket(PacketCodec::EncodePacket(p));
  EXPECT_EQ(back.Fields, p.Fields);
  ASSERT_EQ(back.Rows.size(), p.Rows.size());
  for (size_t r = 0; r < p.Rows.size(); ++r)
    for (size_t c = 0; c < p.Rows[r].size(); ++c)
      EXPECT_EQ(back.Rows[r][c], p.Rows[r][c]) << "row " << r << " field " << c;
  EXPECT_EQ(back.Rows[1][1].Type(), TVarType::LargeInt);  // takes the field's type, not the smallest
}

// A packet written row by row from database texts reads back, through both
// readers, as the same packet written whole.
TEST(PacketCodec, AStreamedPacketReadsAsThePacketWrittenWhole) {
  // TPacketStream takes values one by one, without a TDataPacket being built first. The expected
  // packet is collected alongside and compared with what the readers make of the bytes.
  TDataPacket expected;
  expected.Fields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer, .ReadOnly = true},
                     TFieldDef{.Name = "BIG", .DataType = TFieldType::LargeInt},
                     TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 100}};
  // One source row and the value expected for its name. Length is given apart from the text
  // because the stream takes a pointer and a byte count.
  struct Row {
    qint64 Id, Big;
    const char* Name;  // nullptr: null
    qsizetype Length;
    Variant Expected;
  };
  const QByteArray emoji = QStringLiteral("Ёлка 🎄 Łódź").toUtf8();
  // The integers sit where the CBOR head changes size: 0 and 23 fit in the head byte, 24 and -25
  // are the first to need a second byte, 65536 needs four more, and the 32-bit and 64-bit limits
  // close the range. The last name is not valid UTF-8: the readers refuse such text, so the stream
  // must write replacement characters for the bad bytes.
  const Row rows[] = {
      {0, 23, "", 0, Variant(QString())},
      {24, -1, "ООО «Альфа»", qsizetype(strlen("ООО «Альфа»")), Variant(QStringLiteral("ООО «Альфа»"))},
      {-25, std::numeric_limits<int64_t>::min(), emoji.constData(), emoji.size(),
       Variant(QStringLiteral("Ёлка 🎄 Łódź"))},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max(), nullptr, 0, Variant()},
      {std::numeric_limits<int32_t>::min(), 65536, "a\xff\xc3", 3, Variant(QString::fromUtf8("a\xff\xc3"))},
  };
  // The calls have a fixed order: the fields go to the constructor, then each row is BeginRow, one
  // Append per field in field order and EndRow, and Finish hands over the bytes.
  PacketCodec::TPacketStream stream(expected.Fields);
  for (const Row& r : rows) {
    stream.BeginRow();
    stream.AppendInteger(r.Id);
    stream.AppendInteger(r.Big);
    // A null pointer means a null, while an empty text with length 0 is still appended as text.
    if (r.Name)
      stream.AppendText(r.Name, r.Length);
    else
      stream.AppendNull();
    stream.EndRow();
    expected.Rows.push_back({Variant(int32_t(r.Id)), Variant(int64_t(r.Big)), r.Expected});
  }
  const QByteArray bytes = stream.Finish();
  EXPECT_EQ(PacketCodec::DecodePacket(bytes), expected);
  const TColumnarPacket columns = PacketCodec::DecodeColumnarPacket(bytes);
  ASSERT_EQ(columns.RowCount, 5);
  EXPECT_EQ(columns.Columns[2].Get(2), Variant(QStringLiteral("Ёлка 🎄 Łódź")));
  EXPECT_TRUE(columns.Columns[2].IsNull(3));
  EXPECT_EQ(columns.Columns[2].Get(4).AsString(), QString::fromUtf8("a\xff\xc3"));  // replaced, as QString reads it

  // EndRow counts the values appended since BeginRow. One value for three fields must be refused
  // there, since both readers would refuse a packet with such a row.
  PacketCodec::TPacketStream shortRow(expected.Fields);
  shortRow.BeginRow();
  shortRow.AppendInteger(1);
  try {
    shortRow.EndRow();
    FAIL() << "a row short of values was accepted";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Строка пакета: 1 значений для 3 полей");
  }
}

// No fields and no rows still make a valid packet, which must not be confused with one that lacks
// its "fields" member and is refused.
TEST(PacketCodec, EmptyPacketRoundTrips) {
  const TDataPacket empty;
  EXPECT_EQ(PacketCodec::DecodePacket(PacketCodec::EncodePacket(empty)), empty);
}

// Pins the form other programs see on the wire, which a round trip through the codec cannot show.
TEST(PacketCodec, WireShapeOfValues) {
  TDataPacket p;
  p.Fields = {TFieldDef{.Name = "S", .DataType = TFieldType::Currency},
              TFieldDef{.Name = "D", .DataType = TFieldType::Date}};
  // Raw -15 is -0.0015 and travels as tag 4 around [-4, -15], that is -15 times 10 to the power
  // -4. No floating point is involved, so amounts stay exact. The date is a leap day, written as
  // text under tag 1004.
  p.Rows.push_back({Variant(Currency::FromRaw(-15)), Variant(QDate(2024, 2, 29))});
  const QCborMap m = QCborValue::fromCbor(PacketCodec::EncodePacket(p)).toMap();
  const QCborArray row = m[QLatin1StringView("rows")].toArray()[0].toArray();
  EXPECT_EQ(row[0].tag(), QCborTag(4));
  EXPECT_EQ(row[0].taggedValue().toArray(), QCborArray({-4, -15}));
  EXPECT_EQ(row[1].tag(), QCborTag(1004));
  EXPECT_EQ(row[1].taggedValue().toString(), QStringLiteral("2024-02-29"));
  const QCborMap field = m[QLatin1StringView("fields")].toArray()[0].toMap();
  EXPECT_EQ(field[QLatin1StringView("type")].toString(), QStringLiteral("currency"));
  // The field sets no flags itself, so the default pair, update and where, is written out by name.
  EXPECT_EQ(field[QLatin1StringView("flags")].toArray(),
            QCborArray({QStringLiteral("update"), QStringLiteral("where")}));
}

// A date-time is written as text under tag 0, the RFC 3339 form, with offset and milliseconds. The
// test reads that text with Qt, not with the codec.
TEST(PacketCodec, DateTimeCarriesOffsetAndMilliseconds) {
  const QDateTime local(QDate(2023, 7, 1), QTime(12, 34, 56, 789));
  QByteArray bytes;
  {
    QCborStreamWriter w(&bytes);
    PacketCodec::WriteValue(w, Variant(TDateTime::FromDateTime(local)));
  }
  const QCborValue v = QCborValue::fromCbor(bytes);
  ASSERT_EQ(v.tag(), QCborTag(0));
  const QDateTime parsed = QDateTime::fromString(v.taggedValue().toString(), Qt::ISODateWithMs);
  // Comparing instants rather than texts leaves the test independent of the machine's time zone,
  // while a wrong offset or lost milliseconds would still change the number.
  EXPECT_EQ(parsed.toMSecsSinceEpoch(), local.toMSecsSinceEpoch()) << v.taggedValue().toString().toStdString();
  EXPECT_TRUE(v.taggedValue().toString().contains(QStringLiteral(".789")));
}

QByteArray Cbor(const QCborValue& v) { return v.toCbor(); }

// fromHex skips characters that are not hex digits, so spaces can be used to group bytes in the
// literals below.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// Reads a single value that has no field to give it a type. ExpectEnd makes sure the value used up
// all the bytes, so a reader that stops early is caught.
Variant ReadOne(const QByteArray& bytes) {
  TCborReader r(bytes);
  Variant v = PacketCodec::ReadValue(r);
  r.ExpectEnd();
  return v;
}

// Tag 4 is a decimal fraction, mantissa times 10 to the power exponent: Decimal(-2, 150) is 1.50.
QCborValue Decimal(qint64 exponent, qint64 mantissa) { return QCborValue(QCborTag(4), QCborArray{exponent, mantissa}); }

// Without a field type the reader picks the kind from the encoding. Integers become 32-bit when
// they fit: -2147483648 still does, 2147483648 is the first that becomes 64-bit. Decimals are
// rescaled to four places when that loses nothing, so 1200 with exponent -6 is 0.0012, raw 12, and
// 5 with exponent 3 is 5000 units. Zero is accepted even with exponent -30.
TEST(PacketCodec, FreeValuesDecodeToTheirNaturalKind) {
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

// Encodings a writer may choose that QCborValue does not write: floats in two
// or four bytes, texts in chunks, undefined.
TEST(PacketCodec, FreeValuesInEveryFloatWidthAndInChunksDecode) {
  // The half-precision values sit at the edges of the format, since the reader has to widen them:
  // infinity, the least subnormal, 2^-24, and the largest finite value, 65504. Undefined reads as
  // null. Chunked texts are joined before use, even inside a date, and an empty chunk adds
  // nothing.
  const struct {
    const char* Hex;
    Variant Out;
  } cases[] = {
      {"f93e00", Variant(1.5)},
      {"f9fc00", Variant(-std::numeric_limits<double>::infinity())},
      {"f90001", Variant(std::ldexp(1.0, -24))},  // the least subnormal
      {"f97bff", Variant(65504.0)},               // the largest half
      {"fa47c35000", Variant(100000.0)},
      {"fb3ff8000000000000", Variant(1.5)},
      {"f7", Variant()},
      {"f5", Variant(true)},
      {"7f6161 62d0af 60ff", Variant(QStringLiteral("aЯ"))},
      {"d903ec 7f6432303234 662d31322d3331 ff", Variant(QDate(2024, 12, 31))},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadOne(Hex(c.Hex)), c.Out) << c.Hex;
  // NaN is unequal to itself, so it cannot stand in the table and is tested with isnan.
  const Variant nan = ReadOne(Hex("f97e00"));
  ASSERT_EQ(nan.Type(), TVarType::Float);
  EXPECT_TRUE(std::isnan(nan.AsFloat()));
}

// A packet may be a value on its own: the reader takes a map for a packet where a free value is
// due. In a row of another packet it is refused, as HostilePackets shows.
TEST(PacketCodec, NestedPacketValueRoundTrips) {
  auto inner = std::make_shared<const TDataPacket>(EveryType());
  QByteArray bytes;
  {
    QCborStreamWriter w(&bytes);
    PacketCodec::WriteValue(w, Variant(TDataPacketPtr(inner)));
  }
  const Variant back = ReadOne(bytes);
  ASSERT_EQ(back.Type(), TVarType::Packet);
  EXPECT_EQ(*back.AsPacket(), *inner);
}

// One change of each kind. The delete comes last and ends in a currency, and the truncation case
// of the delta reader computes its offset from that, so new changes must not be put after it.
TDelta SampleDelta() {
  TDelta d;
  d.Fields = {TFieldDef{.Name = "CLIENT_ID",
                        .DataType = TFieldType::Integer,
                        .ProviderFlags = TProviderFlag::InWhere | TProviderFlag::InKey},
              TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 80},
              TFieldDef{.Name = "SUM", .DataType = TFieldType::Currency, .ProviderFlags = {}}};
  TChange ins;
  ins.Kind = TUpdateKind::Insert;
  ins.New = {Variant(5), Variant("Новый"), Variant(Currency::FromRaw(1))};
  TChange mod;
  mod.Kind = TUpdateKind::Modify;
  mod.Old = {Variant(2), Variant("Старый"), Variant()};
  // A modify has the whole old row but only the changed columns, by index. Column 2 is given as
  // null here, which is not the same as leaving it out; column 0 is left out and so unchanged.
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

// Keys and the kind of a change in chunks are the texts the chunks make up.
TEST(PacketCodec, ChunkedKeysAndKindsReadAsTheirWholeText) {
  const TDelta plain = SampleDelta();
  // Each pattern includes the length head, so whole encoded texts are replaced. "new" occurs in
  // both the insert and the modify, and both are changed. "fields" starts with an empty chunk. Map
  // and array heads count items, not bytes, so these texts can grow without any other byte having
  // to change.
  const QByteArray chunked = PacketCodec::EncodeDelta(plain)
                                 .replace(Hex("66696e73657274"), Hex("7f63696e7363657274ff"))        // "insert"
                                 .replace(Hex("636e6577"), Hex("7f616e626577ff"))                    // "new"
                                 .replace(Hex("666669656c6473"), Hex("7f60 63666965 636c6473 ff"));  // "fields"
  EXPECT_EQ(PacketCodec::DecodeDelta(chunked), plain);
}

// Absent and empty flags differ: without "flags" a field gets the default set, with an empty array
// it gets none. An unknown name is passed over, so a writer that knows more flags is not refused
// by this reader.
TEST(PacketCodec, FlagsAbsentMeanDefaultEmptyMeanNone) {
  // Wraps the definition in a packet with no rows and gives back the flags read from it.
  auto decode = [](const QCborMap& def) {
    QCborMap packet{{QStringLiteral("fields"), QCborArray{def}}, {QStringLiteral("rows"), QCborArray{}}};
    return PacketCodec::DecodePacket(packet.toCborValue().toCbor()).Fields[0].ProviderFlags;
  };
  QCborMap def{{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("type"), QStringLiteral("integer")}};
  EXPECT_EQ(decode(def), kDefaultProviderFlags);
  def[QStringLiteral("flags")] = QCborArray{};
  EXPECT_EQ(decode(def), TProviderFlags());
  def[QStringLiteral("flags")] = QCborArray{QStringLiteral("key"), QStringLiteral("later-flag")};
  EXPECT_EQ(decode(def), TProviderFlags(TProviderFlag::InKey));
}

// Canonical CBOR orders "rows" before "fields"; both orders must decode alike.
QByteArray RowsFirstPacket() {
  // Written with the stream writer to fix the order of the keys by hand. The packet has one row,
  // [1, 2], for a largeint field A and a float field B.
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  w.startMap(2);
  w.append(QLatin1StringView("rows"));
  w.startArray(1);
  w.startArray(2);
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

// The integers 1 and 2 must come out as a 64-bit integer and a float, so the reader has to hold
// the rows back until the fields have been read and then convert them like any others.
TEST(PacketCodec, RowsBeforeFieldsAreCheckedAllTheSame) {
  const QByteArray bytes = RowsFirstPacket();
  const TDataPacket p = PacketCodec::DecodePacket(bytes);
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(p.Rows[0][0], Variant(int64_t(1)));
  EXPECT_EQ(p.Rows[0][1], Variant(2.0));
}

// A packet map of one field of the given type and one row holding "value".
QByteArray OneValuePacket(const char* type, const QCborValue& value) {
  QCborMap def{{QStringLiteral("name"), QStringLiteral("F")}, {QStringLiteral("type"), QLatin1StringView(type)}};
  // Rows come last and the value is the last item in them, so the value's bytes end the packet.
  // InValue and InRows count back from the end on that account.
  return QCborMap{{QStringLiteral("fields"), QCborArray{def}}, {QStringLiteral("rows"), QCborArray{QCborArray{value}}}}
      .toCborValue()
      .toCbor();
}

// The same with the rows array given as raw CBOR bytes.
QByteArray RawRowsPacket(const char* type, const char* hex) {
  // Simple value 99, encoded f8 63, only holds the place; the 81 81 before it are the heads of the
  // rows array and of its one row. All four bytes give way to the given rows.
  const QByteArray bytes = OneValuePacket(type, QCborValue(QCborSimpleType(99)));
  EXPECT_TRUE(bytes.contains(Hex("8181f863")));
  return QByteArray(bytes).replace(Hex("8181f863"), Hex(hex));
}

// The same with the value given as raw CBOR bytes (simple value 99 marks its place).
QByteArray RawValuePacket(const char* type, const char* hex) {
  // Here the two array heads stay and only the marker is replaced, so the value remains in a row
  // of one.
  return OneValuePacket(type, QCborValue(QCborSimpleType(99))).replace(Hex("f863"), Hex(hex));
}

// Packets "depth" deep, each the one value of the one row of the one before.
QByteArray DeepPackets(int depth) {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  // Opens every level before anything is closed: map, field P, rows array, row. The next packet,
  // or at last the null, takes the place of that row's only value.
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
  for (int i = 0; i < depth; ++i) {
    w.endArray();
    w.endArray();
    w.endMap();
  }
  return bytes;
}

// The definition starts at byte 9: one byte of map head, seven of the key "fields", one of array
// head. Field cases in HostilePackets state that number directly.
QByteArray FieldsPacket(const QCborMap& def) {
  return QCborMap{{QStringLiteral("fields"), QCborArray{def}}}.toCborValue().toCbor();
}

// A fault "within" bytes into the row value "value" (raw CBOR) of a packet of
// one field "F" of the type: the value is the packet's last item.
THostileCase InValue(const char* name, const char* type, const QByteArray& value, const char* reason,
                     qsizetype within = 0) {
  // The offset is counted back from the end of the packet, which keeps it right whatever the
  // length of the type's name. within moves it into the value, such as 1 to pass a one-byte tag or
  // 3 to pass the head of tag 1004.
  QByteArray packet = OneValuePacket(type, QCborValue(QCborSimpleType(99)));
  packet.replace(Hex("f863"), value);
  return {name, packet, QString::fromUtf8(reason), packet.size() - value.size() + within};
}

// The same for a fault "within" bytes into the rows array "rows" (raw CBOR).
THostileCase InRows(const char* name, const char* type, const char* rows, const char* reason, qsizetype within) {
  // Counts back as InValue does. rows is hex text, so its length is taken after conversion to
  // bytes. In "8180", within 1 points at the row head 80, past the head of the rows array.
  const QByteArray packet = RawRowsPacket(type, rows);
  return {name, packet, QString::fromUtf8(reason), packet.size() - Hex(rows).size() + within};
}

// A fault at the start of the first occurrence of "hex" in "bytes".
THostileCase At(const char* name, const QByteArray& bytes, const char* hex, const char* reason) {
  // The bytes of hex must not also occur earlier, because only the first place found is used. A
  // pattern that is missing altogether is reported under the case's name.
  EXPECT_TRUE(bytes.contains(Hex(hex))) << name;
  return {name, bytes, QString::fromUtf8(reason), bytes.indexOf(Hex(hex))};
}

// Inputs every packet decoder must refuse, each for its own reason at its own byte.
std::vector<THostileCase> HostilePackets() {
  // The cases state the byte as well as the reason, because a reader that read on past the real
  // fault and was stopped by something later would otherwise pass.
  const QByteArray good = PacketCodec::EncodePacket(EveryType());
  const QByteArray field =
      Hex("a2646e616d65614664747970656769"
          "6e7465676572");                                             // {"name": "F", "type": "integer"}
  // The three pairs are "x" and the two of emptyPacket. A case puts its bad item between them, as
  // the value of "x"; the reader has no use for that member but must check it in full while
  // skipping.
  const QByteArray unknown = Hex("a36178");                            // a map of 3 pairs, the first key "x"
  // 14 bytes long, which is the number left over in the case of an array that declares 65536
  // items.
  const QByteArray emptyPacket = Hex("666669656c64738064726f777380");  // "fields": [], "rows": []
  // 100,000 levels could exhaust the stack of a reader that recursed without a bound, so the depth
  // must be refused near kMaxDepth, long before the end of the input.
  const auto deep = [](char head) { return QByteArray(100000, head); };
  // The array head declares 1025 fields, one above the limit of 1024, and all of them are present
  // and well formed, so it is the limit that must refuse them. It does so at the last one.
  QByteArray wide = Hex("a1666669656c6473990401");  // {"fields": [1025 fields
  for (int i = 0; i < 1025; ++i) wide += field;
  // 24 fields, whose row head takes two bytes, and a 0 where the row is due,
  // then 24 integers that are no row.
  QByteArray zeroRow = Hex("a2666669656c64739818");
  for (int i = 0; i < 24; ++i) zeroRow += field;
  // The 24 integers match the number of fields, so a reader that took the 0 for a row head would
  // find enough values and go on. The 0 and the integers are the last 25 bytes, hence the offset
  // size - 25.
  zeroRow += Hex("64726f77738100") + QByteArray(24, '\x01');
  // Some rules behind the offsets: a declared length is compared with the bytes left as soon as
  // the head is read, so 2^62 rows are refused at byte 14, before any row is read. A value that
  // does not suit its field is refused at its first byte. Text that is not UTF-8 or holds a NUL is
  // refused at the head of the whole text, chunked or not, while a chunk of the wrong kind or
  // length is refused at the chunk. Invalid UTF-8 is reported before a NUL.
  return {
      // Truncation and trailing bytes
      {"empty input", QByteArray(), "данные оборваны", 0},
      // A field costs far more decoded than its bytes: a packet has a bounded number.
      {"more fields than a packet may have", wide, "полей больше 1024", wide.size() - field.size()},
      InValue("a text cut short", "string", Hex("6461626364").left(3), "объявлено байтов: 4, осталось: 2"),
      InRows("a row cut short", "integer", "8182f6", "объявлено элементов: 2, осталось байтов: 1", 1),
      // The last row holds nine nulls after its head.
      {"the last byte missing", good.left(good.size() - 1), "объявлено элементов: 9, осталось байтов: 8",
       good.size() - 10},
      InValue("an integer head cut short", "integer", Hex("1a0000"), "данные оборваны"),
      InValue("a currency array cut short", "currency", Hex("c48223"), "объявлено элементов: 2, осталось байтов: 1", 1),
      {"trailing byte", good + '\0', "лишние данные после конца", good.size()},
      // Lengths the input cannot hold
      {"a map of 2^62 pairs", Hex("bb4000000000000000"), "объявлено пар: 4611686018427387904, осталось байтов: 0", 0},
      {"rows of 2^62 rows", Hex("a2666669656c64738064726f77739b4000000000000000"),
       "объявлено элементов: 4611686018427387904, осталось байтов: 0", 14},
      {"a row of 2^62 values", Hex("a2666669656c64738064726f7773819b4000000000000000"),
       "объявлено элементов: 4611686018427387904, осталось байтов: 0", 15},
      {"a key of 2^62 bytes", Hex("a17b4000000000000000"), "объявлено байтов: 4611686018427387904, осталось: 0", 1},
      // 2^64-1 is a definite length too, not "indefinite": nothing reads on to a break.
      At("rows of 2^64-1 rows", Hex("a2666669656c647381") + field + Hex("64726f77739bffffffffffffffff8101ff"),
         "9bffffffffffffffff", "объявлено элементов: 18446744073709551615, осталось байтов: 3"),
      {"a key of 2^64-1 bytes", Hex("a27bffffffffffffffff666669656c6473ff81") + field + Hex("64726f777380"),
       "объявлено байтов: 18446744073709551615", 1},
      {"a packet map of 2^64-1 pairs", Hex("bbffffffffffffffff666669656c647381") + field + Hex("64726f777380ff"),
       "объявлено пар: 18446744073709551615", 0},
      At("a skipped array of more items than bytes", unknown + Hex("9a00010000") + emptyPacket, "9a00010000",
         "объявлено элементов: 65536, осталось байтов: 14"),
      // The packet's shape
      {"not a map", Hex("83010203"), "ожидался словарь, найдено массив", 0},
      {"map without fields", Hex("a164726f777380"), "пакет данных без \"fields\"", 7},
      {"fields not an array", Hex("a1666669656c647301"), "ожидался массив, найдено целое число", 8},
      {"fields given twice", Hex("a2666669656c647380666669656c647380"), "\"fields\" указано дважды", 16},
      {"rows given twice", Hex("a3666669656c64738064726f77738064726f777380"), "\"rows\" указано дважды", 20},
      {"rows given twice before the fields", Hex("a364726f77738064726f777380666669656c647380"),
       "\"rows\" указано дважды", 12},
      {"break where a key is due", Hex("a2666669656c647380ff"), "ожидался текст, найдено конец (break)", 9},
      // Field definitions, refused at the byte where the definition starts
      {"unknown field type",
       FieldsPacket({{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("type"), QStringLiteral("money")}}),
       "у поля 'A' неизвестный тип 'money'", 9},
      {"field without a name", FieldsPacket({{QStringLiteral("type"), QStringLiteral("integer")}}),
       "описание поля без имени", 9},
      {"field with an empty name",
       FieldsPacket({{QStringLiteral("name"), QString()}, {QStringLiteral("type"), QStringLiteral("integer")}}),
       "описание поля без имени", 9},
      {"field without a type", FieldsPacket({{QStringLiteral("name"), QStringLiteral("A")}}),
       "у поля 'A' не указан тип", 9},
      At("размер поля вне допустимого диапазона",
         FieldsPacket({{QStringLiteral("name"), QStringLiteral("A")},
                       {QStringLiteral("type"), QStringLiteral("string")},
                       {QStringLiteral("size"), qint64(1) << 31}}),
         "1a80000000", "размер поля вне допустимого диапазона"),
      At("flags not an array",
         FieldsPacket({{QStringLiteral("name"), QStringLiteral("A")},
                       {QStringLiteral("type"), QStringLiteral("string")},
                       {QStringLiteral("flags"), QStringLiteral("key")}}),
         "636b6579", "ожидался массив, найдено текст"),
      // Rows
      InRows("row too short", "integer", "8180", "запись 0: значений: 0, а полей: 1", 1),
      InRows("row too long", "integer", "8182f6f6", "запись 0: значений: 2, а полей: 1", 1),
      InRows("indefinite row too long", "integer", "819ff6f6ff", "запись 0: значений больше, чем полей (1)", 3),
      InRows("indefinite row too short", "integer", "819fff", "запись 0: значений: 0, а полей: 1", 3),
      InRows("second row too short", "integer", "828101820102", "запись 1: значений: 2, а полей: 1", 3),
      InRows("row not an array", "integer", "81f6", "ожидался массив значений, найдено простое значение", 1),
      {"a 0 where a row of 24 values is due", zeroRow, "ожидался массив значений, найдено целое число",
       zeroRow.size() - 25},
      InRows("rows not an array", "integer", "a0", "ожидался массив, найдено словарь", 0),
      At("rows before the fields with a text in a largeint field",
         RowsFirstPacket().replace(Hex("820102"), Hex("82617802")), "6178",
         "запись 0: текст в поле 'A' типа «большое целое число»"),
      InRows("a break as a value of a definite row", "integer", "8181ff",
             "конец (break) вне элемента неопределенной длины", 2),
      // A value not of its field's type, refused at the byte where the value starts
      InValue("text in an integer field", "integer", Cbor(QStringLiteral("1")),
              "запись 0: текст в поле 'F' типа «целое число»"),
      InValue("64-bit value in an integer field", "integer", Cbor(qint64(1) << 40),
              "запись 0: 1099511627776 не помещается в 32-битное поле 'F'"),
      InValue("2^31 in an integer field", "integer", Hex("1a80000000"),
              "запись 0: 2147483648 не помещается в 32-битное поле 'F'"),
      InValue("-2^31-1 in an integer field", "integer", Hex("3a80000000"),
              "запись 0: -2147483649 не помещается в 32-битное поле 'F'"),
      InValue("float in a currency field", "currency", Cbor(1.5),
              "запись 0: число с плавающей точкой в поле 'F' типа «денежная сумма»"),
      InValue("integer in a date field", "date", Cbor(1), "запись 0: целое число в поле 'F' типа «дата»"),
      InValue("date in a date-time field", "datetime", Cbor(QCborValue(QCborTag(1004), QStringLiteral("2024-01-01"))),
              "запись 0: дата в поле 'F' типа «дата и время»"),
      InValue("text in a boolean field", "boolean", Cbor(QStringLiteral("true")),
              "запись 0: текст в поле 'F' типа «логическое значение»"),
      InValue("a data packet as a row value", "string", DeepPackets(1),
              "запись 0: пакет данных в поле 'F' типа «строка»"),
      {"a data packet holding packets as a row value", DeepPackets(50),
       "запись 0: пакет данных в поле 'P' типа «строка»", DeepPackets(50).indexOf(Hex("64726f77738181")) + 7},
      InValue("map value", "string", Cbor(QCborMap{{1, 2}}), "запись 0: пакет данных в поле 'F' типа «строка»"),
      InValue("array value", "string", Cbor(QCborArray{1}), "ожидалось значение, найдено массив"),
      InValue("byte string value", "string", Cbor(QByteArray("ab")), "ожидалось значение, найдено байтовая строка"),
      InValue("unsupported tag", "string", Cbor(QCborValue(QCborTag(32), QStringLiteral("http://x"))),
              "неподдерживаемая метка 32"),
      InValue("integer above int64", "largeint", Hex("1b8000000000000000"), "целое число вне допустимого диапазона"),
      InValue("integer below int64", "largeint", Hex("3b8000000000000000"), "целое число вне допустимого диапазона"),
      InValue("unknown simple value", "boolean", Hex("f820"), "неизвестное простое значение 32"),
      // Encodings that are not well-formed CBOR
      InValue("зарезервированное дополнительное значение", "integer", Hex("1c"),
              "зарезервированное дополнительное значение 28"),
      InValue("зарезервированное дополнительное значение of a simple value", "boolean", Hex("fd"),
              "зарезервированное дополнительное значение 29"),
      InValue("indefinite integer", "integer", Hex("1f"), "неопределенная длина у целого числа или метки"),
      InValue("indefinite tag", "date", Hex("df"), "неопределенная длина у целого числа или метки"),
      InValue("a simple value below 32 in two bytes", "boolean", Hex("f814"), "простое значение 20 в двух байтах"),
      At("a simple value below 32 in two bytes in a skipped member", unknown + Hex("f801") + emptyPacket, "f801",
         "простое значение 1 в двух байтах"),
      At("зарезервированное дополнительное значение in a skipped member", unknown + Hex("1e") + emptyPacket, "1e666669",
         "зарезервированное дополнительное значение 30"),
      InValue("indefinite text with a non-text chunk", "string", Hex("7f616101ff"), "часть строки другого типа", 3),
      InValue("indefinite text with an indefinite chunk", "string", Hex("7f7f6161ffff"),
              "часть строки неопределенной длины", 1),
      InValue("indefinite text with a chunk longer than the bytes left", "string", Hex("7f6561ff"),
              "объявлено байтов: 5, осталось: 2", 1),
      InValue("indefinite text without its break", "string", Hex("7f6161"), "данные оборваны", 3),
      InValue("indefinite text with a bad chunk after a good one", "string", Hex("7f62616161c3ff"),
              "текст не в кодировке UTF-8"),
      {"invalid UTF-8 in a chunk of an indefinite key", Hex("a17f616161c3fff6"), "текст не в кодировке UTF-8", 1},
      {"NUL in a chunk of an indefinite key", Hex("a17f61616100fff6"), "символ NUL (U+0000) в тексте", 1},
      {"a byte-string chunk in an indefinite key", Hex("a17f61614161fff6"), "часть строки другого типа", 4},
      // Floats and tags cut short or on a break
      InValue("a half float cut short", "float", Hex("f93c"), "данные оборваны"),
      InValue("a single float cut short", "float", Hex("fa3fc000"), "данные оборваны"),
      InValue("a double cut short", "float", Hex("fb3ff80000000000"), "данные оборваны"),
      InValue("a tag on a break", "date", Hex("d903ecff"), "ожидался текст даты (метка 1004), найдено конец (break)",
              3),
      At("a tag on a break in a skipped member", unknown + Hex("c1ff") + emptyPacket, "ff",
         "конец (break) вне элемента неопределенной длины"),
      {"arrays nested 100000 deep in a skipped member", unknown + deep(char(0x81)) + Hex("f6") + emptyPacket,
       "слишком глубокая вложенность элементов", unknown.size() + TCborCursor::kMaxDepth + 1},
      {"maps nested 100000 deep in a skipped member",
       unknown + Hex("a16178").repeated(100000) + Hex("f6") + emptyPacket, "слишком глубокая вложенность элементов",
       unknown.size() + 3 * TCborCursor::kMaxDepth + 1},  // the key of the map 64 deep
      {"rows nested 100000 deep before the fields",
       Hex("a264726f777381") + deep(char(0x81)) + Hex("f6666669656c647380"), "слишком глубокая вложенность элементов",
       6 + TCborCursor::kMaxDepth + 1},
      // Texts
      InValue("текст не в кодировке UTF-8", "string", Hex("62c328"), "текст не в кодировке UTF-8"),
      InValue("overlong UTF-8", "string", Hex("62c0af"), "текст не в кодировке UTF-8"),
      InValue("UTF-8 surrogate", "string", Hex("63eda080"), "текст не в кодировке UTF-8"),
      InValue("UTF-8 past U+10FFFF", "string", Hex("64f4908080"), "текст не в кодировке UTF-8"),
      InValue("UTF-8 cut short", "string", Hex("6ae282616161616161616161"), "текст не в кодировке UTF-8"),
      InValue("bad UTF-8 after eight ASCII", "string", Hex("6a61616161616161616180"), "текст не в кодировке UTF-8"),
      InValue("a character split over two text chunks", "string", Hex("7f61d061afff"), "текст не в кодировке UTF-8"),
      {"invalid UTF-8 in a skipped member", Hex("a2666669656c64738061786261ff"), "текст не в кодировке UTF-8", 11},
      {"invalid UTF-8 in a key", Hex("a162c328f6"), "текст не в кодировке UTF-8", 1},
      // U+0000, refused at the text's head once the whole text is read and found valid UTF-8
      InValue("NUL alone", "string", Hex("6100"), "символ NUL (U+0000) в тексте"),
      InValue("NUL after eight ASCII", "string", Hex("6a61616161616161616100"), "символ NUL (U+0000) в тексте"),
      InValue("NUL at the end of a long text", "memo", Hex("790130") + QByteArray(303, 'a') + '\0',
              "символ NUL (U+0000) в тексте"),
      InValue("NUL in a chunk of an indefinite text", "string", Hex("7f61616100ff"), "символ NUL (U+0000) в тексте"),
      InValue("invalid UTF-8 in a later chunk wins over NUL", "string", Hex("7f610061c3ff"),
              "текст не в кодировке UTF-8"),
      InValue("NUL in a date", "date", Cbor(QCborValue(QCborTag(1004), QStringLiteral("2024-01-0") + QChar(0))),
              "символ NUL (U+0000) в тексте", 3),
      {"NUL in a skipped member", Hex("a2666669656c6473806178626100"), "символ NUL (U+0000) в тексте", 11},
      {"NUL in a skipped indefinite text", Hex("a2666669656c64738061787f61616100ff"), "символ NUL (U+0000) в тексте",
       11},
      {"NUL in a key", Hex("a16100f6"), "символ NUL (U+0000) в тексте", 1},
      At("NUL in a field name",
         FieldsPacket({{QStringLiteral("name"), QStringLiteral("A") + QChar(0)},
                       {QStringLiteral("type"), QStringLiteral("string")}}),
         "624100", "символ NUL (U+0000) в тексте"),
      // Currencies, refused at the tag unless a part of them is not an integer
      InValue("currency with five decimals", "currency", Cbor(Decimal(-5, 12345)),
              "денежная сумма не точна до четырех знаков после запятой"),
      InValue("currency too large", "currency", Cbor(Decimal(0, qint64(1) << 62)),
              "денежная сумма вне допустимого диапазона"),
      InValue("currency huge exponent", "currency", Cbor(Decimal(std::numeric_limits<qint64>::max(), 1)),
              "денежная сумма не точна до четырех знаков после запятой"),
      InValue("currency tiny exponent", "currency", Cbor(Decimal(std::numeric_limits<qint64>::min(), 1)),
              "денежная сумма не точна до четырех знаков после запятой"),
      InValue("currency not an array", "currency", Cbor(QCborValue(QCborTag(4), 5)),
              "денежная сумма (метка 4) должна быть массивом [показатель степени, мантисса]", 1),
      InValue("currency of three items", "currency", Cbor(QCborValue(QCborTag(4), QCborArray{-4, 1, 2})),
              "денежная сумма (метка 4) должна быть массивом [показатель степени, мантисса]", 1),
      InValue("currency of three items, indefinite", "currency", Hex("c49f230102ff"),
              "денежная сумма (метка 4) должна быть массивом [показатель степени, мантисса]", 1),
      InValue("currency of one item, indefinite", "currency", Hex("c49f23ff"),
              "денежная сумма (метка 4) должна быть массивом [показатель степени, мантисса]", 1),
      InValue("currency bignum mantissa", "currency",
              Cbor(QCborValue(QCborTag(4), QCborArray{-4, QCborValue(QCborTag(2), QByteArray("\1"))})),
              "ожидалась целая мантисса, найдено метка", 3),
      InValue("currency text exponent", "currency", Hex("c4826178 01"),
              "ожидался целый показатель степени, найдено текст", 2),
      InValue("currency mantissa above int64", "currency", Hex("c482231bffffffffffffffff"),
              "целое число вне допустимого диапазона", 3),
      // Dates and date-times, refused at the tag unless the tagged item is not text
      InValue("date without dashes", "date", Cbor(QCborValue(QCborTag(1004), QStringLiteral("20240101"))),
              "'20240101' не дата вида ГГГГ-ММ-ДД"),
      InValue("date 2023-02-29", "date", Cbor(QCborValue(QCborTag(1004), QStringLiteral("2023-02-29"))),
              "'2023-02-29' не дата вида ГГГГ-ММ-ДД"),
      InValue("date with time", "date", Cbor(QCborValue(QCborTag(1004), QStringLiteral("2024-01-01T00:00"))),
              "'2024-01-01T00:00' не дата вида ГГГГ-ММ-ДД"),
      InValue("date 2024-13-01", "date", Cbor(QCborValue(QCborTag(1004), QStringLiteral("2024-13-01"))),
              "'2024-13-01' не дата вида ГГГГ-ММ-ДД"),
      InValue("date 2024-04-31", "date", Cbor(QCborValue(QCborTag(1004), QStringLiteral("2024-04-31"))),
              "'2024-04-31' не дата вида ГГГГ-ММ-ДД"),
      InValue("date 0000-01-01", "date", Cbor(QCborValue(QCborTag(1004), QStringLiteral("0000-01-01"))),
              "'0000-01-01' не дата вида ГГГГ-ММ-ДД"),
      InValue("date 2024-1a-01", "date", Cbor(QCborValue(QCborTag(1004), QStringLiteral("2024-1a-01"))),
              "'2024-1a-01' не дата вида ГГГГ-ММ-ДД"),
      InValue("date as a byte string", "date", Hex("d903ec4a323032342d30312d3031"),
              "ожидался текст даты (метка 1004), найдено байтовая строка", 3),
      InValue("date-time garbage", "datetime", Cbor(QCborValue(QCborTag(0), QStringLiteral("yesterday"))),
              "'yesterday' не дата и время по RFC 3339"),
      InValue("date-time not text", "datetime", Cbor(QCborValue(QCborTag(0), 5)),
              "ожидался текст даты и времени (метка 0), найдено целое число", 1),
  };
}

// Both packet readers refuse each hostile input for the same reason at the same byte.
TEST(PacketCodec, BothReadersRefuseHostilePacketsForTheirReason) {
  // Built once and used twice, so the two readers face exactly the same bytes.
  const std::vector<THostileCase> cases = HostilePackets();
  ExpectRefused(cases, [](const QByteArray& bytes) { PacketCodec::DecodePacket(bytes); });
  ExpectRefused(cases, [](const QByteArray& bytes) { PacketCodec::DecodeColumnarPacket(bytes); });
}

TEST(PacketCodec, ARefusalNamesTheRowTheFieldAndTheByteOfTheValue) {
  // Two rows, [1] and [2147483648]. The second value is one more than a 32-bit integer can hold,
  // and rows are counted from 0, so the message must say row 1.
  const QByteArray bytes = RawRowsPacket("integer", "828101811a80000000");
  const std::string expected = QStringLiteral(
                                   "Неверные данные CBOR в байте %1: запись 1: 2147483648 не помещается в "
                                   "32-битное поле 'F'")
                                   .arg(bytes.indexOf(Hex("1a80000000")))
                                   .toStdString();
  // std::function gives the two lambdas one type, which a braced list to loop over needs.
  for (const auto& decode : {std::function<void()>([&] { PacketCodec::DecodePacket(bytes); }),
                             std::function<void()>([&] { PacketCodec::DecodeColumnarPacket(bytes); })}) {
    try {
      decode();
      ADD_FAILURE() << "decoded";
    } catch (const EDecodeError& e) {
      EXPECT_EQ(e.Message().toStdString(), expected);
    }
  }
}

// A delta of one integer field "A" and the one change given; its faults are
// named at the byte where the change starts unless said otherwise.
QByteArray DeltaOf(const QCborValue& change) {
  QCborMap def{{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("type"), QStringLiteral("integer")}};
  // The change comes last in the bytes, so InChange can find its start by subtracting the encoded
  // size of the change from the total.
  return QCborMap{{QStringLiteral("fields"), QCborArray{def}}, {QStringLiteral("changes"), QCborArray{change}}}
      .toCborValue()
      .toCbor();
}

THostileCase InChange(const char* name, const QCborMap& change, const char* reason, qsizetype within = 0) {
  const QByteArray bytes = DeltaOf(change);
  return {name, bytes, QString::fromUtf8(reason), bytes.size() - change.toCborValue().toCbor().size() + within};
}

TEST(PacketCodec, DeltaReaderRefusesHostileDeltasForTheirReason) {
  const QByteArray good = PacketCodec::EncodeDelta(SampleDelta());
  const QString kind = QStringLiteral("kind"), oldKey = QStringLiteral("old"), newKey = QStringLiteral("new");
  // One text covers an unknown kind as well as a wrong combination of kind, old and new: insert
  // needs a new row, modify an old row and a map of columns, delete an old row.
  const char* shape =
      "изменение 0: ожидалось изменение insert со значениями \"new\", modify со значениями \"old\" и столбцами "
      "\"new\" или delete со значениями \"old\"";
  // The column key is the text "0", not the number 0. The message ends in the key's two bytes and
  // the value 2, so the key starts three bytes before the end.
  const QCborMap modifyText{
      {kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborMap{{QStringLiteral("0"), 2}}}};
  const QByteArray modifyTextBytes = DeltaOf(modifyText);
  // "new": {0: 1, 0: 2}, which a QCborMap cannot hold.
  const QByteArray twiceBytes =
      DeltaOf(QCborMap{{kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborMap{{0, 1}, {1, 2}}}})
          .replace(Hex("a200010102"), Hex("a200010002"));
  // The same text is placed in an inserted row and in a changed column, since a NUL has to be
  // refused wherever text stands in a delta.
  const QString nul = QStringLiteral("a") + QChar(0);
  const QByteArray nulInsert = DeltaOf(QCborMap{{kind, QStringLiteral("insert")}, {newKey, QCborArray{nul}}});
  const QByteArray nulModify =
      DeltaOf(QCborMap{{kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborMap{{0, nul}}}});
  const QByteArray nulKind =
      DeltaOf(QCborMap{{kind, QStringLiteral("mod") + QChar(0)}, {oldKey, QCborArray{1}}, {newKey, QCborMap{{0, 2}}}});
  // The table searches for the key "kind" together with its value 1. The key takes five bytes,
  // hence the + 5 that leads to the value.
  const QByteArray kindNumber = DeltaOf(QCborMap{{kind, 1}, {newKey, QCborArray{1}}});
  // "insert" in two chunks, the second not UTF-8.
  const QByteArray kindChunks = DeltaOf(QCborMap{{kind, QStringLiteral("insert")}, {newKey, QCborArray{1}}})
                                    .replace(Hex("66696e73657274"), Hex("7f63696e7363c3ff"));
  // The sample delta ends in a currency of four bytes: tag, array head, exponent and mantissa.
  // Without the mantissa, the head at size - 3 declares two items with one byte left. The column
  // given twice is refused at its second key, two bytes before the end. Faults in the make-up of a
  // change, such as a missing old row, are refused at the start of the change, because they show
  // only after its members have been read; a bad text or key inside is refused at its own byte.
  const std::vector<THostileCase> cases = {
      // The last change ends with the delete's old row: three values, the last currency missing a byte.
      {"truncated", good.left(good.size() - 1), "объявлено элементов: 2, осталось байтов: 1", good.size() - 3},
      {"trailing byte", good + '\0', "лишние данные после конца", good.size()},
      {"not a map", Hex("80"), "ожидался словарь, найдено массив", 0},
      {"without fields", Hex("a1676368616e67657380"), "пакет изменений без \"fields\"", 10},
      {"changes given twice",
       Hex("a2676368616e6765738067636861"
           "6e67657380"),
       "\"changes\" указано дважды", 18},
      {"changes of 2^62 changes", Hex("a1676368616e676573 9b4000000000000000"),
       "объявлено элементов: 4611686018427387904, осталось байтов: 0", 9},
      InChange("unknown kind", {{kind, QStringLiteral("upsert")}, {newKey, QCborArray{1}}}, shape),
      InChange("insert without new", {{kind, QStringLiteral("insert")}}, shape),
      InChange("insert with too few values", {{kind, QStringLiteral("insert")}, {newKey, QCborArray{}}},
               "изменение 0: значений: 0, а полей: 1"),
      InChange("modify without old", {{kind, QStringLiteral("modify")}, {newKey, QCborMap{{0, 1}}}}, shape),
      InChange("modify with a new row",
               {{kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborArray{2}}}, shape),
      InChange("modify of a column out of range",
               {{kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborMap{{1, 2}}}},
               "изменение 0: столбец 1, а полей: 1"),
      {"modify with a text column key", modifyTextBytes, "ожидался номер столбца, найдено текст",
       modifyTextBytes.size() - 3},
      {"modify of a column given twice", twiceBytes, "столбец 0 указан дважды", twiceBytes.size() - 2},
      InChange(
          "modify with a wrong value type",
          {{kind, QStringLiteral("modify")}, {oldKey, QCborArray{1}}, {newKey, QCborMap{{0, QStringLiteral("x")}}}},
          "изменение 0: текст в поле 'A' типа «целое число»"),
      InChange("delete with a wrong value type", {{kind, QStringLiteral("delete")}, {oldKey, QCborArray{1.5}}},
               "изменение 0: число с плавающей точкой в поле 'A' типа «целое число»"),
      InChange(
          "delete of a packet",
          {{kind, QStringLiteral("delete")}, {oldKey, QCborArray{QCborMap{{QStringLiteral("fields"), QCborArray{}}}}}},
          "изменение 0: пакет данных в поле 'A' типа «целое число»"),
      {"NUL in an inserted value", nulInsert, "символ NUL (U+0000) в тексте", nulInsert.indexOf(Hex("626100"))},
      {"NUL in a changed column", nulModify, "символ NUL (U+0000) в тексте", nulModify.indexOf(Hex("626100"))},
      {"NUL in a kind", nulKind, "символ NUL (U+0000) в тексте", nulKind.indexOf(Hex("646d6f6400"))},
      {"kind not a text", kindNumber, "ожидался текст, найдено целое число",
       kindNumber.indexOf(Hex("646b696e6401")) + 5},
      {"kind in chunks, one not UTF-8", kindChunks, "текст не в кодировке UTF-8", kindChunks.indexOf(Hex("7f63"))},
      {"change not a map",
       QCborMap{{QStringLiteral("fields"), QCborArray{}}, {QStringLiteral("changes"), QCborArray{1}}}
           .toCborValue()
           .toCbor(),
       "ожидался словарь, найдено целое число", 18},
  };
  ExpectRefused(cases, [](const QByteArray& bytes) { PacketCodec::DecodeDelta(bytes); });
}

// ---------------------------------------------------------------- into columns

// A decoded result set in the column store's terms, one line per row, so that
// both decoders can be held to the same text.
QString Show(const QVector<TFieldDef>& fields, int rows, const std::function<Variant(int, int)>& value) {
  // Gets the cells through a callback, so rows and columns, which are stored differently, are
  // turned into text by the same code.
  QStringList lines;
  // The first lines list the fields as name:type, so a difference in the fields shows as well as
  // one in the values.
  for (const TFieldDef& f : fields)
    lines << QStringLiteral("%1:%2").arg(f.Name, QLatin1StringView(FieldTypeWireName(f.DataType)));
  for (int r = 0; r < rows; ++r) {
    QStringList values;
    for (int c = 0; c < fields.size(); ++c) {
      // Floats and day counts are printed with 17 significant digits, enough to tell different
      // finite doubles apart. Other values that are not null are preceded by the name of their
      // type, so a 32-bit 1 and a 64-bit 1 differ.
      const Variant v = value(r, c);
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

QString ViaRows(const QByteArray& bytes) {
  const TDataPacket p = PacketCodec::DecodePacket(bytes);
  // Each cell is converted to its field's type first, because columns hold values in the type of
  // their field and the comparison is by type and value.
  return Show(p.Fields, int(p.Rows.size()),
              [&](int r, int c) { return ConvertToFieldType(p.Rows[size_t(r)][size_t(c)], p.Fields[c].DataType); });
}

QString ViaColumns(const QByteArray& bytes) {
  const TColumnarPacket p = PacketCodec::DecodeColumnarPacket(bytes);
  // There must be one column per field, each with an entry for every row; a column that fell
  // behind would shift later values to the wrong rows.
  EXPECT_EQ(p.Columns.size(), size_t(p.Fields.size()));
  for (const TColumn& column : p.Columns) EXPECT_EQ(column.Size(), p.RowCount);
  return Show(p.Fields, p.RowCount, [&](int r, int c) { return p.Columns[size_t(c)].Get(r); });
}

struct BytesCase {
  const char* Name;
  QByteArray Bytes;
};

// The readers are compared with each other here, not with stated values; those are checked by the
// round-trip and free-value tests and by the few lines after the loop.
TEST(PacketCodec, ColumnsHoldWhatRowsHoldForEveryEncoding) {
  // 603 bytes of UTF-8, so its length needs two bytes after the head, and most of its characters
  // take two bytes each.
  const QString memo = QString(300, QChar(u'ж')) + QStringLiteral("end");
  // CBOR allows several encodings of one value. Indefinite arrays end in ff: 9f 9f 01 ff 81 02 ff
  // is [[1], [2]]. Heads may be longer than needed: 98 01 starts an array of one, and 1a 00 00 00
  // 01 is the integer 1. An integer in a float field becomes a float. 100,000 tags in a row on an
  // unknown member are accepted, unlike arrays nested that deep, so tags must be skipped without
  // counting as depth.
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
      {"currency of an indefinite array", RawValuePacket("currency", "c49f2301ff")},
      {"currency of an array head in two bytes", RawValuePacket("currency", "c498022301")},
      {"date 2024-02-29", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("2024-02-29")))},
      {"date 1600-03-01", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("1600-03-01")))},
      {"date 1899-12-29", OneValuePacket("date", QCborValue(QCborTag(1004), QStringLiteral("1899-12-29")))},
      {"date in a chunked text", RawValuePacket("date", "d903ec7f6432303234662d30312d3031ff")},
      {"date-time",
       OneValuePacket("datetime", QCborValue(QCborTag(0), QStringLiteral("2023-07-01T12:34:56.789+03:00")))},
      {"boolean", RawValuePacket("boolean", "f4")},
  };
  for (const BytesCase& c : cases) {
    // An unexpected refusal is reported with the case's name and the loop goes on, so one bad case
    // does not hide the rest.
    try {
      EXPECT_EQ(ViaColumns(c.Bytes), ViaRows(c.Bytes)) << c.Name;
    } catch (const EDecodeError& e) {
      ADD_FAILURE() << c.Name << ": " << e.what();
    }
  }
  // The round trip keeps every value, and the columns have the field's own kind.
  const TColumnarPacket p = PacketCodec::DecodeColumnarPacket(PacketCodec::EncodePacket(EveryType()));
  // Columns are numbered as the fields in EveryType: 1 is BIG, 2 NAME, 3 SUM, 6 D.
  EXPECT_EQ(p.Columns[1].Get(0), Variant(int64_t(1) << 40));
  EXPECT_EQ(p.Columns[2].Get(0), Variant(QStringLiteral("ООО «Ромашка»")));
  EXPECT_EQ(p.Columns[3].Get(1), Variant(Currency::FromRaw(std::numeric_limits<int64_t>::min())));
  EXPECT_EQ(p.Columns[6].Get(2), Variant(QDate(1, 1, 1)));
  EXPECT_TRUE(p.Columns[2].IsNull(1));  // empty text
}

}  // namespace

namespace {

// The check alone agrees with the decoding walk on every short sequence of the
// bytes that decide UTF-8: boundaries of leads, tails, overlongs, surrogates
// and the last code point.
TEST(Utf8Check, AgreesWithTheDecoderOnEveryShortSequence) {
  // These 25 bytes stand on both sides of the limits in the UTF-8 rules: C1 and C2 for the lowest
  // two-byte lead, 9F and A0 for overlongs after E0 and surrogates after ED, 8F and 90 for
  // overlongs after F0 and the end of Unicode after F4.
  const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  const int n = int(std::size(interesting));
  char16_t out[8];
  int checked = 0, valid = 0;
  // Covers all sequences of one to four of these bytes: 25 + 625 + 15,625 + 390,625, or 406,900 in
  // all.
  for (int length = 1; length <= 4; ++length) {
    int combinations = 1;
    for (int i = 0; i < length; ++i) combinations *= n;
    for (int k = 0; k < combinations; ++k) {
      char bytes[4];
      // Reads k as a number in base 25 whose digits, lowest first, pick the bytes: for length 2, k
      // = 26 gives the digits 1 and 1, thus 41 41.
      for (int i = 0, rest = k; i < length; ++i, rest /= n) bytes[i] = char(interesting[rest % n]);
      // Decode returns a negative number for invalid input; the text it writes is not needed here.
      const bool decodes = Utf8::Decode(bytes, length, out) >= 0;
      // Stops at the first disagreement and prints its bytes, since one wrong rule could otherwise
      // fail a great many times.
      ASSERT_EQ(decodes, Utf8::IsValid(bytes, length)) << QByteArray(bytes, length).toHex().toStdString();
      ++checked;
      valid += decodes;
    }
  }
  // Two functions that accepted everything, or refused everything, would also agree; the counts
  // rule that out.
  EXPECT_GT(valid, 1000);  // both kinds met in numbers
  EXPECT_GT(checked - valid, 1000);
  // strlen counts bytes, not characters; the text mixes characters of one, two and four bytes.
  EXPECT_TRUE(Utf8::IsValid("Ёлка 🎄 Łódź", qsizetype(strlen("Ёлка 🎄 Łódź"))));
  EXPECT_FALSE(Utf8::IsValid("\xED\xA0\x80", 3));  // a surrogate
  EXPECT_FALSE(Utf8::IsValid("\xD0", 1));          // cut short
}

}  // namespace
