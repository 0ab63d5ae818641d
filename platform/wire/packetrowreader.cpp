// The row reader: packets, deltas and free values into Variants, over
// TCborReader (TCborCursor with the reads of floats, simple values and tags).
#include "platform/data/errors.h"
#include "platform/wire/cborreader.h"
#include "platform/wire/packetcodec.h"
#include "platform/wire/packetfields.h"
#include "platform/wire/packetwire.h"

#include <cstring>
#include <limits>

namespace {

using namespace PacketWire;

// Whether a key read as UTF-8 is the ASCII name.
bool Is(QByteArrayView key, QLatin1StringView name) {
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), size_t(key.size())) == 0;
}

// Names the row or change a failure is in; the text is made only on failure.
struct TWhere {
  enum { Row, Change } What;
  qsizetype Index;
};

class TRowReader {
 public:
  explicit TRowReader(TCborReader& r) : R(r) {}

  Variant Value();
  TDataPacket Packet();
  TDelta Delta();

 private:
  [[noreturn]] void FailAt(qsizetype at, TWhere where, const QString& what) const {
    R.FailAt(at, where.What == TWhere::Row ? InRow(where.Index, what) : InChange(where.Index, what));
  }
  Variant Tagged(qsizetype at);
  Currency ReadCurrency(qsizetype at);
  std::vector<TRow> Rows(const QVector<TFieldDef>& fields);
  TRow Row(const QVector<TFieldDef>& fields, TWhere where);
  Variant RowValue(const TFieldDef& field, TWhere where);
  // The "old" and "new" values of a change, checked against the fields once
  // they are all known.
  TRow Values();
  std::map<int, Variant> ChangedColumns();
  TChange Change(TWhere where);
  void CheckChange(TChange& change, const QVector<TFieldDef>& fields, qsizetype at, TWhere where) const;
  // A map's key or a kind, checked as any text is, without a QString made of
  // it; valid until the next read of one.
  QByteArrayView Key() { return R.ReadCheckedText(FKey); }

  TCborReader& R;
  QByteArray FKey;  // the chunks of an indefinite key
};

// What a decoded value is taken to hold in memory: itself, and as much again
// for the room of the container it goes into. A text adds its characters.
constexpr qint64 kValueCost = 2 * qint64(sizeof(Variant));

// A value outside a row keeps its own kind; integers are 32-bit when they fit.
Variant TRowReader::Value() {
  const qsizetype at = R.Offset();
  const uint8_t initial = R.Peek();
  R.Charge(kValueCost);
  switch (TCborReader::MajorOf(initial)) {
    case 0:
    case 1: {
      const int64_t v = R.ReadInteger();
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Variant(int32_t(v));
      return Variant(v);
    }
    case 3: {
      QString text = R.ReadText();
      R.Charge(2 * qint64(text.size()));
      return Variant(std::move(text));
    }
    case 5: return Variant(std::make_shared<const TDataPacket>(Packet()));
    case 6: return Tagged(at);
    case 7: {
      if (initial >= 0xF9 && initial <= 0xFB) return Variant(R.ReadFloat());
      const QCborSimpleType s = R.ReadSimple();
      if (s == QCborSimpleType::Null || s == QCborSimpleType::Undefined) return Variant();
      if (s == QCborSimpleType::True || s == QCborSimpleType::False) return Variant(s == QCborSimpleType::True);
      R.FailAt(at, UnknownSimpleValue(uint64_t(s)));
    }
    default: R.Expected("ожидалось значение");
  }
}

Variant TRowReader::Tagged(qsizetype at) {
  const uint64_t tag = R.ReadTag();
  if (tag == kTagDecimal) return Variant(ReadCurrency(at));
  if (tag == kTagDate || tag == kTagDateTime) {
    if (TCborReader::MajorOf(R.Peek()) != 3)
      R.Expected(tag == kTagDate ? "ожидался текст даты (метка 1004)" : "ожидался текст даты и времени (метка 0)");
    const QString text = R.ReadText();
    if (tag == kTagDate) {
      const QDate date = ParseIsoDate(text);
      if (!date.isValid()) R.FailAt(at, NotADate(text));
      return Variant(date);
    }
    const QDateTime dateTime = ParseIsoDateTime(text);
    if (!dateTime.isValid()) R.FailAt(at, NotADateTime(text));
    return Variant(TDateTime::FromDateTime(dateTime.toLocalTime()));
  }
  R.FailAt(at, UnsupportedTag(tag));
}

Currency TRowReader::ReadCurrency(qsizetype at) {
  const qsizetype arrayAt = R.Offset();
  const auto failShape = [&] { R.FailAt(arrayAt, CurrencyShape()); };
  if (TCborReader::MajorOf(R.Peek()) != 4) failShape();
  TCborReader::Container items = R.EnterArray();
  if ((!items.Indefinite && items.Count != 2) || !R.HasNext(items)) failShape();
  if (TCborReader::MajorOf(R.Peek()) > 1) R.Expected("ожидался целый показатель степени");
  const int64_t exponent = R.ReadInteger();
  if (!R.HasNext(items)) failShape();
  if (TCborReader::MajorOf(R.Peek()) > 1) R.Expected("ожидалась целая мантисса");
  const int64_t mantissa = R.ReadInteger();
  if (R.HasNext(items)) failShape();
  QString refusal;
  const Currency value = CurrencyOfDecimal(exponent, mantissa, refusal);
  if (!refusal.isEmpty()) R.FailAt(at, refusal);
  return value;
}

Variant TRowReader::RowValue(const TFieldDef& field, TWhere where) {
  const qsizetype at = R.Offset();
  if (TCborReader::MajorOf(R.Peek()) == 5) FailAt(at, where, PacketInField(field));
  Variant v = Value();
  const QString refusal = CoerceToField(v, field);
  if (!refusal.isEmpty()) FailAt(at, where, refusal);
  return v;
}

TRow TRowReader::Row(const QVector<TFieldDef>& fields, TWhere where) {
  const qsizetype at = R.Offset();
  const qsizetype width = fields.size();
  TCborReader::Container values = R.EnterArray("ожидался массив значений");
  if (!values.Indefinite && values.Count != uint64_t(width))
    FailAt(at, where, ValuesForFields(qsizetype(values.Count), width));
  TRow row;
  row.reserve(size_t(width));
  while (R.HasNext(values)) {
    if (qsizetype(row.size()) >= width) FailAt(R.Offset(), where, MoreValuesThanFields(width));
    row.push_back(RowValue(fields[qsizetype(row.size())], where));
  }
  if (qsizetype(row.size()) != width) FailAt(R.Offset(), where, ValuesForFields(qsizetype(row.size()), width));
  return row;
}

std::vector<TRow> TRowReader::Rows(const QVector<TFieldDef>& fields) {
  std::vector<TRow> rows;
  TCborReader::Container list = R.EnterArray();
  rows.reserve(size_t(std::min<uint64_t>(list.Count, kMaxReserve)));
  while (R.HasNext(list)) rows.push_back(Row(fields, {TWhere::Row, qsizetype(rows.size())}));
  return rows;
}

TDataPacket TRowReader::Packet() {
  TDataPacket packet;
  bool haveFields = false;
  qsizetype rowsAt = -1;  // rows met before the fields, read once the fields are known
  TCborReader::Container members = R.EnterMap();
  while (R.HasNext(members)) {
    const QByteArrayView key = Key();
    if (Is(key, kFields)) {
      if (haveFields) R.Fail(GivenTwice(kFields));
      packet.Fields = PacketFields::ReadFieldDefs(R);
      haveFields = true;
    } else if (Is(key, kRows)) {
      if (haveFields) {
        packet.Rows = Rows(packet.Fields);
        rowsAt = -1;
      } else {
        rowsAt = R.Offset();
        R.Skip();
      }
    } else {
      R.Skip();
    }
  }
  if (!haveFields) R.Fail(PacketWithoutFields());
  if (rowsAt >= 0) {
    TCborReader rows(R.Bytes(), rowsAt);
    packet.Rows = TRowReader(rows).Rows(packet.Fields);
  }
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
    if (column > uint64_t(std::numeric_limits<int>::max()))
      R.FailAt(at, QStringLiteral("номер столбца вне допустимого диапазона"));
    if (changed.count(int(column))) R.FailAt(at, QStringLiteral("столбец %1 указан дважды").arg(column));
    changed.emplace(int(column), Value());
  }
  return changed;
}

TChange TRowReader::Change(TWhere where) {
  const qsizetype at = R.Offset();
  TChange change;
  enum { None, Insert, Modify, Delete } kind = None;
  bool haveOld = false, haveNewRow = false, haveNewMap = false;
  TCborReader::Container members = R.EnterMap();
  while (R.HasNext(members)) {
    const QByteArrayView key = Key();
    if (Is(key, kKind)) {
      const QByteArrayView name = Key();
      kind = Is(name, kKindInsert) ? Insert : Is(name, kKindModify) ? Modify : Is(name, kKindDelete) ? Delete : None;
    } else if (Is(key, kOld)) {
      change.Old = Values();
      haveOld = true;
    } else if (Is(key, kNew)) {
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
    FailAt(at, where,
           QStringLiteral("ожидалось изменение insert со значениями \"new\", modify со значениями \"old\" и "
                          "столбцами \"new\" или delete со значениями \"old\""));
  }
  return change;
}

// A change's values against the fields; a refusal names the byte where the change starts.
void TRowReader::CheckChange(TChange& change, const QVector<TFieldDef>& fields, qsizetype at, TWhere where) const {
  const auto coerceRow = [&](TRow& row) {
    if (row.size() != size_t(fields.size())) FailAt(at, where, ValuesForFields(qsizetype(row.size()), fields.size()));
    for (size_t i = 0; i < row.size(); ++i) {
      const QString refusal = CoerceToField(row[i], fields[qsizetype(i)]);
      if (!refusal.isEmpty()) FailAt(at, where, refusal);
    }
  };
  if (change.Kind == TUpdateKind::Insert)
    coerceRow(change.New);
  else
    coerceRow(change.Old);
  for (auto& [column, value] : change.Changed) {
    if (column >= fields.size())
      FailAt(at, where, QStringLiteral("столбец %1, а полей: %2").arg(column).arg(fields.size()));
    const QString refusal = CoerceToField(value, fields[column]);
    if (!refusal.isEmpty()) FailAt(at, where, refusal);
  }
}

TDelta TRowReader::Delta() {
  TDelta delta;
  std::vector<qsizetype> changeAt;
  bool haveFields = false, haveChanges = false;
  TCborReader::Container members = R.EnterMap();
  while (R.HasNext(members)) {
    const QByteArrayView key = Key();
    if (Is(key, kFields)) {
      if (haveFields) R.Fail(GivenTwice(kFields));
      delta.Fields = PacketFields::ReadFieldDefs(R);
      haveFields = true;
    } else if (Is(key, kChanges)) {
      if (haveChanges) R.Fail(GivenTwice(kChanges));
      haveChanges = true;
      TCborReader::Container list = R.EnterArray();
      delta.Changes.reserve(size_t(std::min<uint64_t>(list.Count, kMaxReserve)));
      while (R.HasNext(list)) {
        changeAt.push_back(R.Offset());
        delta.Changes.push_back(Change({TWhere::Change, qsizetype(delta.Changes.size())}));
      }
    } else {
      R.Skip();
    }
  }
  if (!haveFields) R.Fail(QStringLiteral("пакет изменений без \"fields\""));
  for (size_t i = 0; i < delta.Changes.size(); ++i)
    CheckChange(delta.Changes[i], delta.Fields, changeAt[i], {TWhere::Change, qsizetype(i)});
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
