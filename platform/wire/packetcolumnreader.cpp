// The columnar reader: a packet straight into typed columns, over TCborCursor.
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/cborcursor.h"
#include "platform/wire/cborfaults.h"
#include "platform/wire/packetcodec.h"
#include "platform/wire/packetfields.h"
#include "platform/wire/packetwire.h"

#include <bit>
#include <limits>

namespace {

using namespace PacketWire;
using Major = TCborCursor::Major;

// Reads a packet with a TCborCursor, each row's values straight into typed
// columns. The values a server writes (32-bit integers, currency as [-4, n],
// dates as tag 1004 with ten characters, definite texts) take a short path;
// any other encoding goes through the general value reading and the field
// coercion the row reader applies, so that both readers accept and refuse
// alike, for the same reason at the same byte.
class TColumnarReader {
 public:
  explicit TColumnarReader(TCborCursor& c) : C(c) {}
  // Into "packet", after the rows it holds when it has fields already.
  void Packet(TColumnarPacket& packet);

 private:
  void Rows(TColumnarPacket& packet);
  void Value(TColumn& column, const TFieldDef& field, int row);
  void GeneralValue(TColumn& column, const TFieldDef& field, int row);
  Variant AnyValue(int row, const TFieldDef& field);
  Currency ReadCurrency(qsizetype at);
  [[noreturn]] void FailRow(qsizetype at, int row, const QString& what) const { C.FailAt(at, InRow(row, what)); }

  TCborCursor& C;
};

Currency TColumnarReader::ReadCurrency(qsizetype at) {
  const qsizetype arrayAt = C.Offset();
  const QString shape = CurrencyShape();
  if (TCborCursor::MajorOf(C.Peek()) != Major::Array) C.FailAt(arrayAt, shape);
  TCborCursor::Container items = C.EnterArray();
  if ((!items.Indefinite && items.Count != 2) || !C.HasNext(items)) C.FailAt(arrayAt, shape);
  if (TCborCursor::MajorOf(C.Peek()) > Major::Negative) C.Expected("ожидался целый показатель степени");
  const int64_t exponent = C.ReadInteger();
  if (!C.HasNext(items)) C.FailAt(arrayAt, shape);
  if (TCborCursor::MajorOf(C.Peek()) > Major::Negative) C.Expected("ожидалась целая мантисса");
  const int64_t mantissa = C.ReadInteger();
  if (C.HasNext(items)) C.FailAt(arrayAt, shape);
  QString refusal;
  const Currency value = CurrencyOfDecimal(exponent, mantissa, refusal);
  if (!refusal.isEmpty()) C.FailAt(at, refusal);
  return value;
}

// Any one value as the row reader reads it; a packet is refused, since no
// field type holds one.
Variant TColumnarReader::AnyValue(int row, const TFieldDef& field) {
  const qsizetype at = C.Offset();
  const uint8_t initial = C.Peek();
  switch (TCborCursor::MajorOf(initial)) {
    case Major::Unsigned:
    case Major::Negative: {
      const int64_t v = C.ReadInteger();
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Variant(int32_t(v));
      return Variant(v);
    }
    case Major::Text: return Variant(C.ReadText());
    case Major::Simple: {
      const TCborCursor::Head head = C.ReadHead();
      switch (head.Info) {
        case 20: return Variant(false);
        case 21: return Variant(true);
        case 22:
        case 23: return Variant();
        case 25:
        case 26:
        case 27: return Variant(head.Float());
        default: C.FailAt(at, UnknownSimpleValue(head.Arg));
      }
    }
    case Major::Tag: {
      const uint64_t tag = C.ReadHead().Arg;
      if (tag == kTagDecimal) return Variant(ReadCurrency(at));
      if (tag == kTagDate || tag == kTagDateTime) {
        if (TCborCursor::MajorOf(C.Peek()) != Major::Text)
          C.Expected(tag == kTagDate ? "ожидался текст даты (метка 1004)" : "ожидался текст даты и времени (метка 0)");
        const QString text = C.ReadText();
        if (tag == kTagDate) {
          const QDate date = ParseIsoDate(text);
          if (!date.isValid()) C.FailAt(at, NotADate(text));
          return Variant(date);
        }
        const QDateTime dateTime = ParseIsoDateTime(text);
        if (!dateTime.isValid()) C.FailAt(at, NotADateTime(text));
        return Variant(TDateTime::FromDateTime(dateTime.toLocalTime()));
      }
      C.FailAt(at, UnsupportedTag(tag));
    }
    case Major::Map: FailRow(at, row, PacketInField(field));
    default: C.Expected("ожидалось значение");
  }
}

void TColumnarReader::GeneralValue(TColumn& column, const TFieldDef& field, int row) {
  const qsizetype at = C.Offset();
  Variant v = AnyValue(row, field);
  const QString refusal = CoerceToField(v, field);
  if (!refusal.isEmpty()) FailRow(at, row, refusal);
  column.Append(v);
}

void TColumnarReader::Value(TColumn& column, const TFieldDef& field, int row) {
  const uint8_t initial = C.Peek();
  if (initial == 0xF6 || initial == 0xF7) {  // null, undefined
    C.Take(1);
    column.AppendNull();
    return;
  }
  const Major major = TCborCursor::MajorOf(initial);
  switch (field.DataType) {
    case TFieldType::Integer:
      if (major <= Major::Negative) {
        const qsizetype at = C.Offset();
        const TCborCursor::Head head = C.ReadHead();
        if (head.Arg > uint64_t(std::numeric_limits<int32_t>::max())) {
          C.Seek(at);
          break;  // the general way says why it does not fit
        }
        column.AppendI32(major == Major::Unsigned ? int32_t(head.Arg) : int32_t(-1 - int64_t(head.Arg)));
        return;
      }
      break;
    case TFieldType::LargeInt:
      if (major <= Major::Negative) {
        column.AppendI64(C.ReadInteger());
        return;
      }
      break;
    case TFieldType::String:
    case TFieldType::Memo:
    case TFieldType::Blob:
      if (major == Major::Text && (initial & 0x1F) != 31) {
        const qsizetype at = C.Offset();
        const uint64_t length = C.ReadHead().Arg;
        const char* bytes = C.Take(length);
        char16_t* out = column.BeginAppendText(size_t(length));
        const qsizetype units = Utf8::Decode(bytes, qsizetype(length), out);
        if (units < 0) C.FailAt(at, CborFault::InvalidUtf8());
        if (Utf8::HoldsNul(QByteArrayView(bytes, qsizetype(length)))) C.FailAt(at, CborFault::NulInText());
        column.EndAppendText(size_t(units));
        return;
      }
      break;
    case TFieldType::Currency:
      // tag 4, [-4, mantissa]
      if (initial == 0xC4 && C.Remaining() >= 4 && C.Ahead()[1] == char(0x82) && C.Ahead()[2] == char(0x23) &&
          TCborCursor::MajorOf(uint8_t(C.Ahead()[3])) <= Major::Negative) {
        C.Take(3);
        column.AppendI64(C.ReadInteger());
        return;
      }
      break;
    case TFieldType::Date:
      // tag 1004 (D9 03 EC), a text of ten (6A), "YYYY-MM-DD"
      if (initial == 0xD9 && C.Remaining() >= 14) {
        const char* p = C.Ahead();
        int32_t days = 0;
        if (p[1] == char(0x03) && p[2] == char(0xEC) && p[3] == char(0x6A) && ParseIsoDays(p + 4, 10, days)) {
          C.Take(14);
          column.AppendI32(days);
          return;
        }
      }
      break;
    case TFieldType::Float:
      if (initial == 0xFB) {
        column.AppendF64(std::bit_cast<double>(C.ReadHead().Arg));
        return;
      }
      break;
    case TFieldType::Boolean:
      if (initial == 0xF4 || initial == 0xF5) {
        C.Take(1);
        column.AppendBool(initial == 0xF5);
        return;
      }
      break;
    default: break;
  }
  GeneralValue(column, field, row);
}

void TColumnarReader::Rows(TColumnarPacket& packet) {
  const int width = int(packet.Fields.size());
  if (packet.Columns.size() != size_t(width)) {
    packet.Columns.clear();
    packet.Columns.reserve(size_t(width));
    for (const TFieldDef& f : packet.Fields) packet.Columns.emplace_back(f.DataType);
  }
  TCborCursor::Container rows = C.EnterArray();
  // The head's count was checked against the bytes left, so that room for it is
  // no more than they can hold; a row takes at least a byte per value as well.
  const uint64_t most = uint64_t(C.Remaining()) / uint64_t(1 + width);
  const int records = int(std::min<uint64_t>({rows.Count, most, uint64_t(std::numeric_limits<int>::max())}));
  for (TColumn& column : packet.Columns) column.Reserve(packet.RowCount + records);
  // The head of a row of "width" values, when one byte holds it.
  const uint8_t definiteRow = width < 24 ? uint8_t(0x80 + width) : 0;
  int row = 0;
  while (C.HasNext(rows)) {
    if (row == std::numeric_limits<int>::max() - packet.RowCount) C.Fail(QStringLiteral("слишком много записей"));
    if (C.Peek() == definiteRow) {
      C.ReadHead();
      for (int f = 0; f < width; ++f) Value(packet.Columns[size_t(f)], packet.Fields[f], row);
      ++row;
      continue;
    }
    const qsizetype at = C.Offset();
    TCborCursor::Container values = C.EnterArray("ожидался массив значений");
    if (!values.Indefinite) {
      if (values.Count != uint64_t(width)) FailRow(at, row, ValuesForFields(qsizetype(values.Count), width));
      for (int f = 0; f < width; ++f) Value(packet.Columns[size_t(f)], packet.Fields[f], row);
    } else {
      int f = 0;
      for (; C.HasNext(values); ++f) {
        if (f >= width) FailRow(C.Offset(), row, MoreValuesThanFields(width));
        Value(packet.Columns[size_t(f)], packet.Fields[f], row);
      }
      if (f != width) FailRow(C.Offset(), row, ValuesForFields(f, width));
    }
    ++row;
  }
  packet.RowCount += row;
}

void TColumnarReader::Packet(TColumnarPacket& packet) {
  const bool appending = !packet.Fields.isEmpty();
  bool haveFields = false;
  qsizetype rowsAt = -1;  // rows met before the fields, read once the fields are known
  TCborCursor::Container members = C.EnterMap();
  while (C.HasNext(members)) {
    const QString key = C.ReadText();
    if (key == kFields) {
      if (haveFields) C.Fail(GivenTwice(kFields));
      const qsizetype at = C.Offset();
      QVector<TFieldDef> fields = PacketFields::ReadFieldDefs(C);
      if (appending && fields != packet.Fields)
        C.FailAt(at, QStringLiteral("часть списка с другими полями, чем у его первой части"));
      if (!appending) packet.Fields = std::move(fields);
      haveFields = true;
    } else if (key == kRows) {
      if (haveFields) {
        Rows(packet);
        rowsAt = -1;
      } else {
        rowsAt = C.Offset();
        C.Skip();
      }
    } else {
      C.Skip();
    }
  }
  if (!haveFields) C.Fail(PacketWithoutFields());
  if (rowsAt >= 0) {
    TCborCursor rows = C;
    rows.Seek(rowsAt);
    TColumnarReader(rows).Rows(packet);
  } else if (packet.Columns.empty()) {
    for (const TFieldDef& f : packet.Fields) packet.Columns.emplace_back(f.DataType);
  }
}

}  // namespace

namespace PacketCodec {

TColumnarPacket ReadColumnarPacket(TCborCursor& cursor) {
  TColumnarPacket packet;
  TColumnarReader(cursor).Packet(packet);
  return packet;
}

void ReadColumnarPacketInto(TCborCursor& cursor, TColumnarPacket& packet) { TColumnarReader(cursor).Packet(packet); }

TColumnarPacket DecodeColumnarPacket(QByteArrayView bytes) {
  TCborCursor cursor(bytes);
  TColumnarPacket packet = ReadColumnarPacket(cursor);
  if (!cursor.AtEnd()) cursor.Fail(CborFault::TrailingData());
  return packet;
}

}  // namespace PacketCodec
