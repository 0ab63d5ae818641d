#pragma once
// The one reader of a data packet's grammar (packetcodec.h), over a
// TCborCursor: the map of "fields" and "rows" in either order, the rows array,
// one value per field, each of the field's type or null, and the refusals of
// all of it. What it reads goes to a sink, which holds it its own way: the row
// sink into a TDataPacket of Variants (packetrowreader.cpp), the columnar sink
// into typed columns (packetcolumnreader.cpp). The sink is a template
// parameter, so that its calls are resolved and inlined at compile time: the
// columnar sink's short path per value costs no call. Internal to the codec.
//
// A sink offers:
//   const QVector<TFieldDef>& TakeFields(QVector<TFieldDef>&& fields, qsizetype at)
//       the packet's fields, read at "at"; returns those the rows are read against
//   void BeginRows(uint64_t declared)  a rows array entered; "declared" rows (0 when indefinite)
//   void BeginRow(qsizetype row)
//   bool TakeShort(int field)  takes the next value when it has a form the sink
//       reads itself; else leaves the cursor where it is and returns false
//   void Charge(qint64 bytes)  what a value read here takes in memory (the
//       texts the cursor makes it charges itself, to its own budget)
//   void Take(int field, Variant&& value)  a value of the field's type, or null
//   void EndRows(qsizetype rows)  the rows of the array just read
//   void EndPacket()

#include "platform/wire/cborcursor.h"
#include "platform/wire/decodebudget.h"
#include "platform/wire/packetfields.h"
#include "platform/wire/packetwire.h"

#include <QByteArray>
#include <QVector>

namespace PacketReading {

// What a decoded value is taken to hold in memory: itself, and as much again
// for the room of the container it goes into (a vector grows by doubling). A
// text adds its own block, charged by the cursor that makes it.
inline constexpr qint64 kValueCost = 2 * qint64(sizeof(Variant));
// A row, even an empty one, in the rows of a packet.
inline constexpr qint64 kRowCost = 2 * qint64(sizeof(TRow));
// A change in the changes of a delta, with the offset it is checked at.
inline constexpr qint64 kChangeCost = 2 * qint64(sizeof(TChange) + sizeof(qsizetype));
// A node of a map of column (or name) to value, beside the value's own cost.
inline constexpr qint64 kMapNodeCost = 4 * qint64(sizeof(void*)) + 8 + qint64(sizeof(Variant)) + DecodeCost::kBlock;
// A packet held as a value: its shared block, beside its fields and rows.
inline constexpr qint64 kPacketCost = qint64(sizeof(TDataPacket)) + 4 * DecodeCost::kBlock;

// One value at the cursor that is not a data packet (a map), of its own kind:
// integers are 32-bit when they fit. "scratch" joins an indefinite text's chunks.
Variant ReadScalar(TCborCursor& c, QByteArray& scratch);

template <class Sink>
class TPacketReader {
 public:
  // Both must outlive the reader.
  TPacketReader(TCborCursor& cursor, Sink& sink) : C(cursor), S(sink) {}

  // One packet item at the cursor, and the cursor past it.
  void Packet();

 private:
  void Rows(const QVector<TFieldDef>& fields);
  void Value(const QVector<TFieldDef>& fields, int field, qsizetype row) {
    if (!S.TakeShort(field)) S.Take(field, GeneralValue(fields[field], row));
  }
  Variant GeneralValue(const TFieldDef& field, qsizetype row);
  [[noreturn]] void FailRow(qsizetype at, qsizetype row, const QString& what) const {
    C.FailAt(at, PacketWire::InRow(row, what));
  }

  TCborCursor& C;
  Sink& S;
  QByteArray FKey;      // the chunks of an indefinite key
  QByteArray FScratch;  // the chunks of an indefinite text value
};

template <class Sink>
void TPacketReader<Sink>::Packet() {
  using namespace PacketWire;
  const QVector<TFieldDef>* fields = nullptr;
  qsizetype rowsAt = -1;  // rows met before the fields, read once the fields are known
  bool haveRows = false;  // a second "rows" is refused, as a second "fields" is: the sinks would not agree on it
  TCborCursor::Container members = C.EnterMap();
  while (C.HasNext(members)) {
    const QByteArrayView key = C.ReadCheckedText(FKey);
    if (IsKey(key, kFields)) {
      if (fields) C.Fail(GivenTwice(kFields));
      const qsizetype at = C.Offset();
      fields = &S.TakeFields(PacketFields::ReadFieldDefs(C), at);
    } else if (IsKey(key, kRows)) {
      if (haveRows) C.Fail(GivenTwice(kRows));
      haveRows = true;
      if (fields) {
        Rows(*fields);
        rowsAt = -1;
      } else {
        rowsAt = C.Offset();
        C.Skip();
      }
    } else {
      C.Skip();
    }
  }
  if (!fields) C.Fail(PacketWithoutFields());
  if (rowsAt >= 0) {
    const qsizetype end = C.Offset();
    C.Seek(rowsAt);
    Rows(*fields);
    C.Seek(end);
  }
  S.EndPacket();
}

template <class Sink>
void TPacketReader<Sink>::Rows(const QVector<TFieldDef>& fields) {
  using namespace PacketWire;
  const int width = int(fields.size());  // at most kMaxFields
  TCborCursor::Container list = C.EnterArray();
  S.BeginRows(list.Count);
  // The head of a row of "width" values, when one byte holds it.
  const int definiteRow = width < 24 ? 0x80 + width : -1;
  qsizetype row = 0;
  while (C.HasNext(list)) {
    S.BeginRow(row);
    if (C.Peek() == definiteRow) {
      C.ReadHead();
      for (int f = 0; f < width; ++f) Value(fields, f, row);
      ++row;
      continue;
    }
    const qsizetype at = C.Offset();
    TCborCursor::Container values = C.EnterArray("ожидался массив значений");
    if (!values.Indefinite) {
      if (values.Count != uint64_t(width)) FailRow(at, row, ValuesForFields(qsizetype(values.Count), width));
      for (int f = 0; f < width; ++f) Value(fields, f, row);
    } else {
      int f = 0;
      for (; C.HasNext(values); ++f) {
        if (f >= width) FailRow(C.Offset(), row, MoreValuesThanFields(width));
        Value(fields, f, row);
      }
      if (f != width) FailRow(C.Offset(), row, ValuesForFields(f, width));
    }
    ++row;
  }
  S.EndRows(row);
}

// A packet is refused where a value is due, since no field type holds one.
template <class Sink>
Variant TPacketReader<Sink>::GeneralValue(const TFieldDef& field, qsizetype row) {
  const qsizetype at = C.Offset();
  if (TCborCursor::MajorOf(C.Peek()) == TCborCursor::Major::Map) FailRow(at, row, PacketWire::PacketInField(field));
  S.Charge(kValueCost);
  Variant v = ReadScalar(C, FScratch);
  const QString refusal = PacketWire::CoerceToField(v, field);
  if (!refusal.isEmpty()) FailRow(at, row, refusal);
  return v;
}

}  // namespace PacketReading
