// The row reader: packets, deltas and free values into Variants, over
// TCborReader. A packet is read by the packet reader (packetreader.h) into the
// row sink here.
#include "platform/data/errors.h"
#include "platform/wire/cborreader.h"
#include "platform/wire/packetcodec.h"
#include "platform/wire/packetfields.h"
#include "platform/wire/packetreader.h"
#include "platform/wire/packetwire.h"

#include <limits>

namespace {

using namespace PacketWire;
using namespace PacketReading;

// Takes a packet's rows as Variants, each value read the general way and
// charged to the reader's budget.
class TRowSink {
 public:
  TRowSink(TCborReader& r, TDataPacket& packet) : R(r), P(packet) {}

  // The packet reader keeps the returned reference for the whole rows array, so P.Fields must not
  // be replaced or moved until the rows are read.
  const QVector<TFieldDef>& TakeFields(QVector<TFieldDef>&& fields, qsizetype) {
    P.Fields = std::move(fields);
    return P.Fields;
  }
  // The rows of the last "rows" member are the packet's.
  void BeginRows(uint64_t declared) {
    P.Rows.clear();
    // The declared count comes from the input, so it only sizes the reservation, and only up to
    // kMaxReserve; a longer list grows as its rows really arrive. An indefinite array declares 0
    // and reserves nothing.
    P.Rows.reserve(size_t(std::min<uint64_t>(declared, kMaxReserve)));
  }
  void BeginRow(qsizetype) {
    // Charged before the row is allocated, so that a list of empty rows, which brings no value
    // charges, still counts against the budget.
    R.Charge(PacketReading::kRowCost);
    P.Rows.emplace_back().reserve(size_t(P.Fields.size()));
  }
  // False with the cursor untouched sends each value through the packet reader's GeneralValue,
  // which charges it, reads it and fits it to its field before Take.
  static bool TakeShort(int) { return false; }
  void Charge(qint64 bytes) { R.Charge(bytes); }
  // Values arrive in field order, so appending to the row BeginRow opened puts each at its field's
  // index.
  void Take(int, Variant&& value) { P.Rows.back().push_back(std::move(value)); }
  void EndRows(qsizetype) {}
  void EndPacket() {}

 private:
  TCborReader& R;
  TDataPacket& P;
};

// Reads one item for each of the entry points below. The position and the budget live in the
// TCborReader it refers to; its own state is just the two chunk buffers, so a temporary is enough.
class TRowReader {
 public:
  explicit TRowReader(TCborReader& r) : R(r) {}

  Variant Value();
  TDataPacket Packet();
  TDelta Delta();

 private:
  [[noreturn]] void FailInChange(qsizetype at, qsizetype change, const QString& what) const {
    R.FailAt(at, InChange(change, what));
  }
  // The "old" and "new" values of a change, checked against the fields once
  // they are all known.
  TRow Values();
  std::map<int, Variant> ChangedColumns();
  TChange Change(qsizetype index);
  void CheckChange(TChange& change, const QVector<TFieldDef>& fields, qsizetype at, qsizetype index) const;
  // A map's key or a kind, checked as any text is, without a QString made of
  // it; valid until the next read of one.
  QByteArrayView Key() { return R.ReadCheckedText(FKey); }

  TCborReader& R;
  QByteArray FKey;      // the chunks of an indefinite key
  QByteArray FScratch;  // the chunks of an indefinite text value
};

// A value outside a row keeps its own kind; integers are 32-bit when they fit.
Variant TRowReader::Value() {
  const uint8_t initial = R.Peek();
  R.Charge(kValueCost);
  // Major type 5 is a map, and a map where a free value is due is a packet. The nesting stops
  // there: a map inside that packet's rows is refused by GeneralValue.
  if (TCborReader::MajorOf(initial) == 5) {
    R.Charge(kPacketCost);
    return Variant(std::make_shared<const TDataPacket>(Packet()));
  }
  return PacketReading::ReadScalar(R.Cursor(), FScratch);
}

TDataPacket TRowReader::Packet() {
  TDataPacket packet;
  TRowSink sink(R, packet);
  PacketReading::TPacketReader<TRowSink>(R.Cursor(), sink).Packet();
  return packet;
}

TRow TRowReader::Values() {
  TCborReader::Container values = R.EnterArray("ожидался массив значений");
  TRow row;
  row.reserve(size_t(std::min<uint64_t>(values.Count, kMaxReserve)));
  while (R.HasNext(values)) row.push_back(Value());
  return row;
}

std::map<int, Variant> TRowReader::ChangedColumns() {
  std::map<int, Variant> changed;
  TCborReader::Container members = R.EnterMap();
  while (R.HasNext(members)) {
    const qsizetype at = R.Offset();
    if (TCborReader::MajorOf(R.Peek()) != 0) R.Expected("ожидался номер столбца");
    const uint64_t column = R.ReadUnsigned();
    // Checked before the cast to int: 4294967296 would otherwise wrap to 0 and pass for the first
    // column.
    if (column > uint64_t(std::numeric_limits<int>::max()))
      R.FailAt(at, QStringLiteral("номер столбца вне допустимого диапазона"));
    // Refused here because emplace would keep the first value and silently drop the second.
    if (changed.count(int(column))) R.FailAt(at, QStringLiteral("столбец %1 указан дважды").arg(column));
    R.Charge(kMapNodeCost);
    changed.emplace(int(column), Value());
  }
  return changed;
}

// The members may come in any order, so this notes which were seen and in what shape, and matches
// them with the kind once the map ends. The values are checked against the fields later, in
// CheckChange.
TChange TRowReader::Change(qsizetype index) {
  const qsizetype at = R.Offset();
  TChange change;
  enum { None, Insert, Modify, Delete } kind = None;
  bool haveOld = false, haveNewRow = false, haveNewMap = false;
  TCborReader::Container members = R.EnterMap();
  while (R.HasNext(members)) {
    const QByteArrayView key = Key();
    if (IsKey(key, kKind)) {
      // This second read reuses FKey, so "key" must not be used after it in this branch.
      const QByteArrayView name = Key();
      // An unknown kind becomes None, which matches no case after the loop and is refused there.
      kind = IsKey(name, kKindInsert)   ? Insert
             : IsKey(name, kKindModify) ? Modify
             : IsKey(name, kKindDelete) ? Delete
                                        : None;
    } else if (IsKey(key, kOld)) {
      change.Old = Values();
      haveOld = true;
    } else if (IsKey(key, kNew)) {
      // The shape alone tells the two forms of "new" apart, since "kind" may not have been read
      // yet: a map holds changed columns, anything else is read as a full row.
      if (TCborReader::MajorOf(R.Peek()) == 5) {
        change.Changed = ChangedColumns();
        haveNewMap = true;
      } else {
        change.New = Values();
        haveNewRow = true;
      }
    } else {
      R.Skip();
    }
  }
  if (kind == Insert && haveNewRow) {
    change.Kind = TUpdateKind::Insert;
  } else if (kind == Modify && haveOld && haveNewMap) {
    change.Kind = TUpdateKind::Modify;
  } else if (kind == Delete && haveOld) {
    change.Kind = TUpdateKind::Delete;
  } else {
    FailInChange(at, index,
                 QStringLiteral("ожидалось изменение insert со значениями \"new\", modify со значениями \"old\" и "
                                "столбцами \"new\" или delete со значениями \"old\""));
  }
  return change;
}

// A change's values against the fields; a refusal names the byte where the change starts.
void TRowReader::CheckChange(TChange& change, const QVector<TFieldDef>& fields, qsizetype at, qsizetype index) const {
  // Takes the row by reference because CoerceToField may convert a value in place, as for an
  // integer given to a float field.
  const auto coerceRow = [&](TRow& row) {
    if (row.size() != size_t(fields.size()))
      FailInChange(at, index, ValuesForFields(qsizetype(row.size()), fields.size()));
    for (size_t i = 0; i < row.size(); ++i) {
      const QString refusal = CoerceToField(row[i], fields[qsizetype(i)]);
      if (!refusal.isEmpty()) FailInChange(at, index, refusal);
    }
  };
  if (change.Kind == TUpdateKind::Insert)
    coerceRow(change.New);
  else
    coerceRow(change.Old);
  for (auto& [column, value] : change.Changed) {
    // ChangedColumns let through only non-negative numbers, so the upper bound is enough: with 3
    // fields, column 2 passes and 3 is refused.
    if (column >= fields.size())
      FailInChange(at, index, QStringLiteral("столбец %1, а полей: %2").arg(column).arg(fields.size()));
    const QString refusal = CoerceToField(value, fields[column]);
    if (!refusal.isEmpty()) FailInChange(at, index, refusal);
  }
}

TDelta TRowReader::Delta() {
  TDelta delta;
  // Runs parallel to delta.Changes: entry i is the byte where change i starts, kept for refusals
  // raised after the whole map is read.
  std::vector<qsizetype> changeAt;
  bool haveFields = false, haveChanges = false;
  TCborReader::Container members = R.EnterMap();
  while (R.HasNext(members)) {
    const QByteArrayView key = Key();
    if (IsKey(key, kFields)) {
      if (haveFields) R.Fail(GivenTwice(kFields));
      delta.Fields = PacketFields::ReadFieldDefs(R);
      haveFields = true;
    } else if (IsKey(key, kChanges)) {
      if (haveChanges) R.Fail(GivenTwice(kChanges));
      haveChanges = true;
      TCborReader::Container list = R.EnterArray();
      delta.Changes.reserve(size_t(std::min<uint64_t>(list.Count, kMaxReserve)));
      while (R.HasNext(list)) {
        R.Charge(kChangeCost);
        // Must come before Change, which moves the reader past the item.
        changeAt.push_back(R.Offset());
        delta.Changes.push_back(Change(qsizetype(delta.Changes.size())));
      }
    } else {
      R.Skip();
    }
  }
  // Only "fields" is required; without "changes" the delta is simply empty.
  if (!haveFields) R.Fail(QStringLiteral("пакет изменений без \"fields\""));
  // Left until the map ends because "changes" may come before "fields".
  for (size_t i = 0; i < delta.Changes.size(); ++i)
    CheckChange(delta.Changes[i], delta.Fields, changeAt[i], qsizetype(i));
  return delta;
}

}  // namespace

namespace PacketCodec {

Variant ReadValue(TCborReader& reader) { return TRowReader(reader).Value(); }

TDataPacket ReadPacket(TCborReader& reader) { return TRowReader(reader).Packet(); }

TDelta ReadDelta(TCborReader& reader) { return TRowReader(reader).Delta(); }

TDataPacket DecodePacket(const QByteArray& bytes) {
  TCborReader reader(bytes);
  TDataPacket packet = ReadPacket(reader);
  // ReadPacket stops after one item, so bytes left over are refused here and not ignored.
  reader.ExpectEnd();
  return packet;
}

TDelta DecodeDelta(const QByteArray& bytes) {
  TCborReader reader(bytes);
  TDelta delta = ReadDelta(reader);
  reader.ExpectEnd();
  return delta;
}

}  // namespace PacketCodec
