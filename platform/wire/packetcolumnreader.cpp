// The columnar reader: a packet straight into typed columns, over TCborCursor,
// through the packet reader (packetreader.h) into the columnar sink here.
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/cborcursor.h"
#include "platform/wire/cborfaults.h"
#include "platform/wire/packetcodec.h"
#include "platform/wire/packetreader.h"
#include "platform/wire/packetwire.h"

#include <bit>
#include <limits>

namespace {

using namespace PacketWire;
using Major = TCborCursor::Major;

// Takes a packet's rows straight into typed columns, after the rows the packet
// holds when it has fields already (an earlier part of the same list). The
// values a server writes (32-bit integers, currency as [-4, n], dates as tag
// 1004 with ten characters, definite texts) take a short path here; any other
// encoding is read the packet reader's general way, so that both sinks take
// and refuse alike, for the same reason at the same byte.
class TColumnSink {
 public:
  TColumnSink(TCborCursor& c, TColumnarPacket& packet) : C(c), P(packet), FAppending(!packet.Fields.isEmpty()) {}

  const QVector<TFieldDef>& TakeFields(QVector<TFieldDef>&& fields, qsizetype at) {
    if (FAppending && fields != P.Fields)
      C.FailAt(at, QStringLiteral("часть списка с другими полями, чем у его первой части"));
    if (!FAppending) P.Fields = std::move(fields);
    return P.Fields;
  }

  void BeginRows(uint64_t declared) {
    const qsizetype width = P.Fields.size();
    if (P.Columns.size() != size_t(width)) MakeColumns();
    // The head's count was checked against the bytes left, so that room for it is
    // no more than they can hold; a row takes at least a byte per value as well.
    const uint64_t most = uint64_t(C.Remaining()) / uint64_t(1 + width);
    const int records = int(std::min<uint64_t>({declared, most, uint64_t(std::numeric_limits<int>::max())}));
    for (TColumn& column : P.Columns) column.Reserve(P.RowCount + records);
    FFields = P.Fields.constData();
    FColumns = P.Columns.data();
  }
  void BeginRow(qsizetype row) {
    if (row == std::numeric_limits<int>::max() - P.RowCount) C.Fail(QStringLiteral("слишком много записей"));
  }
  static void Charge(qint64) {}
  void Take(int f, Variant&& value) { FColumns[f].Append(value); }
  void EndRows(qsizetype rows) { P.RowCount += int(rows); }
  void EndPacket() {
    if (P.Columns.empty()) MakeColumns();
  }

  bool TakeShort(int f) {
    TColumn& column = FColumns[f];
    const uint8_t initial = C.Peek();
    if (initial == 0xF6 || initial == 0xF7) {  // null, undefined
      C.Take(1);
      column.AppendNull();
      return true;
    }
    const Major major = TCborCursor::MajorOf(initial);
    switch (FFields[f].DataType) {
      case TFieldType::Integer:
        if (major <= Major::Negative) {
          const qsizetype at = C.Offset();
          const TCborCursor::Head head = C.ReadHead();
          if (head.Arg > uint64_t(std::numeric_limits<int32_t>::max())) {
            C.Seek(at);
            break;  // the general way says why it does not fit
          }
          column.AppendI32(major == Major::Unsigned ? int32_t(head.Arg) : int32_t(-1 - int64_t(head.Arg)));
          return true;
        }
        break;
      case TFieldType::LargeInt:
        if (major <= Major::Negative) {
          column.AppendI64(C.ReadInteger());
          return true;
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
          return true;
        }
        break;
      case TFieldType::Currency:
        // tag 4, [-4, mantissa]
        if (initial == 0xC4 && C.Remaining() >= 4 && C.Ahead()[1] == char(0x82) && C.Ahead()[2] == char(0x23) &&
            TCborCursor::MajorOf(uint8_t(C.Ahead()[3])) <= Major::Negative) {
          C.Take(3);
          column.AppendI64(C.ReadInteger());
          return true;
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
            return true;
          }
        }
        break;
      case TFieldType::Float:
        if (initial == 0xFB) {
          column.AppendF64(std::bit_cast<double>(C.ReadHead().Arg));
          return true;
        }
        break;
      case TFieldType::Boolean:
        if (initial == 0xF4 || initial == 0xF5) {
          C.Take(1);
          column.AppendBool(initial == 0xF5);
          return true;
        }
        break;
      default: break;
    }
    return false;
  }

 private:
  void MakeColumns() {
    P.Columns.clear();
    P.Columns.reserve(size_t(P.Fields.size()));
    for (const TFieldDef& f : P.Fields) P.Columns.emplace_back(f.DataType);
  }

  TCborCursor& C;
  TColumnarPacket& P;
  const bool FAppending;
  // The fields and columns of the rows being read, between BeginRows and EndRows.
  const TFieldDef* FFields = nullptr;
  TColumn* FColumns = nullptr;
};

void ReadInto(TCborCursor& cursor, TColumnarPacket& packet) {
  TColumnSink sink(cursor, packet);
  PacketReading::TPacketReader<TColumnSink>(cursor, sink).Packet();
}

}  // namespace

namespace PacketCodec {

TColumnarPacket ReadColumnarPacket(TCborCursor& cursor) {
  TColumnarPacket packet;
  ReadInto(cursor, packet);
  return packet;
}

void ReadColumnarPacketInto(TCborCursor& cursor, TColumnarPacket& packet) { ReadInto(cursor, packet); }

TColumnarPacket DecodeColumnarPacket(QByteArrayView bytes) {
  TCborCursor cursor(bytes);
  TColumnarPacket packet = ReadColumnarPacket(cursor);
  if (!cursor.AtEnd()) cursor.Fail(CborFault::TrailingData());
  return packet;
}

}  // namespace PacketCodec
