/*
 * Turns packets and deltas into CBOR by two routes. The Write functions walk finished structures
 * through a QCborStreamWriter, and WriteValue and WritePacket call each other, so a packet may sit
 * inside a row. TPacketStream builds the same map of fields and rows directly in a byte array, for
 * rows whose number is not known beforehand. It needs a strict order: construction, then for each
 * row BeginRow, one Append call per field and EndRow, and Finish once at the end. On both routes a
 * declared count must match the items that follow.
 */
#include "platform/data/errors.h"
#include "platform/wire/cborcursor.h"
#include "platform/wire/packetcodec.h"
#include "platform/wire/packetwire.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace PacketWire;

// A text as UTF-8 through a buffer on the stack: most values are short, and
// QStringView::toUtf8 costs an allocation each. A lone surrogate (or a text
// longer than the buffer) goes the general way, which replaces it as ever.
void WriteText(QCborStreamWriter& w, QStringView text) {
  // Three bytes per unit is enough: a single unit needs at most three, and a surrogate pair takes
  // four for two units.
  constexpr qsizetype kMaxUnits = 256;
  if (text.size() > kMaxUnits) {
    w.append(text);
    return;
  }
  char buffer[kMaxUnits * 3];
  char* out = buffer;
  const char16_t* p = text.utf16();
  const char16_t* const end = p + text.size();
  while (p != end) {
    const char16_t u = *p++;
    if (u < 0x80) {
      *out++ = char(u);
    } else if (u < 0x800) {
      *out++ = char(0xC0 | (u >> 6));
      *out++ = char(0x80 | (u & 0x3F));
    } else if (u < 0xD800 || u > 0xDFFF) {
      *out++ = char(0xE0 | (u >> 12));
      *out++ = char(0x80 | ((u >> 6) & 0x3F));
      *out++ = char(0x80 | (u & 0x3F));
    } else if (u < 0xDC00 && p != end && *p >= 0xDC00 && *p <= 0xDFFF) {
      // The increment consumes the low surrogate too. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
      *out++ = char(0xF0 | (c >> 18));  // 4 bytes for 2 units: within the buffer
      *out++ = char(0x80 | ((c >> 12) & 0x3F));
      *out++ = char(0x80 | ((c >> 6) & 0x3F));
      *out++ = char(0x80 | (c & 0x3F));
    } else {
      // Nothing has reached the writer yet, so the half-filled buffer can be dropped and the whole
      // text appended.
      w.append(text);
      return;
    }
  }
  w.appendTextString(buffer, out - buffer);
}

// "YYYY-MM-DD" of a valid date into the ten chars at "text", with one
// calendar conversion, not three; EConvertError for a year outside 0001..9999.
void WriteIsoDate(QDate date, char* text) {
  int y = 0, m = 0, d = 0;
  date.getDate(&y, &m, &d);
  // The digit arithmetic below has room for four year digits only. An invalid date would leave the
  // year at 0 and be refused as well, but both callers write null for it first.
  if (y < 1 || y > 9999) throw EConvertError(QStringLiteral("Дата вне диапазона 0001-01-01..9999-12-31"));
  text[0] = char('0' + y / 1000);
  text[1] = char('0' + y / 100 % 10);
  text[2] = char('0' + y / 10 % 10);
  text[3] = char('0' + y % 10);
  text[4] = '-';
  text[5] = char('0' + m / 10);
  text[6] = char('0' + m % 10);
  text[7] = '-';
  text[8] = char('0' + d / 10);
  text[9] = char('0' + d % 10);
}

void WriteDate(QCborStreamWriter& w, QDate date) {
  if (!date.isValid()) {
    w.append(nullptr);
    return;
  }
  char text[10];
  // Formatted before the tag is appended: a year that throws must not leave a tag without its item
  // in the stream.
  WriteIsoDate(date, text);
  w.append(QCborTag(kTagDate));
  // The buffer has no terminating zero, so the length is passed.
  w.appendTextString(text, 10);
}

void WriteDateTime(QCborStreamWriter& w, TDateTime value) {
  const QDateTime local = value.ToDateTime();
  // Stating the offset makes the text mean the same instant anywhere.
  const QDateTime stated = local.toOffsetFromUtc(local.offsetFromUtc());
  w.append(QCborTag(kTagDateTime));
  w.append(QStringView(stated.toString(Qt::ISODateWithMs)));
}

void WriteFieldDef(QCborStreamWriter& w, const TFieldDef& f) {
  // The count must equal the name and value pairs below; a new member means raising it.
  w.startMap(8);
  w.append(kName);
  w.append(QStringView(f.Name));
  w.append(kType);
  w.append(QLatin1StringView(FieldTypeWireName(f.DataType)));
  w.append(kSize);
  w.append(qint64(f.Size));
  w.append(kRequired);
  w.append(f.Required);
  w.append(kLabel);
  w.append(QStringView(f.DisplayLabel));
  w.append(kReadOnly);
  w.append(f.ReadOnly);
  w.append(kHidden);
  w.append(f.Hidden);
  w.append(kFlags);
  // Opened without a length, since the number of set flags is not known yet. A field with none
  // gets an empty array, and a flag missing from kFlagNames does not reach the wire.
  w.startArray();
  for (const TFlagName& n : kFlagNames)
    if (f.ProviderFlags.testFlag(n.Flag)) w.append(n.Name);
  w.endArray();
  w.endMap();
}

void WriteFieldDefs(QCborStreamWriter& w, const QVector<TFieldDef>& fields) {
  w.startArray(quint64(fields.size()));
  for (const TFieldDef& f : fields) WriteFieldDef(w, f);
  w.endArray();
}

void WriteRow(QCborStreamWriter& w, const TRow& row) {
  // The length is the row's own; it is not compared with the number of fields here.
  w.startArray(quint64(row.size()));
  for (const Variant& v : row) PacketCodec::WriteValue(w, v);
  w.endArray();
}

}  // namespace

namespace PacketCodec {

void WriteValue(QCborStreamWriter& w, const Variant& value) {
  switch (value.Type()) {
    case TVarType::Null: w.append(nullptr); break;
    // Both integer kinds become plain CBOR integers, so the wire does not tell a small LargeInt
    // from an Integer.
    case TVarType::Integer: w.append(qint64(*value.Get<int32_t>())); break;
    case TVarType::LargeInt: w.append(qint64(*value.Get<int64_t>())); break;
    case TVarType::Boolean: w.append(*value.Get<bool>()); break;
    case TVarType::Float: w.append(*value.Get<double>()); break;
    case TVarType::Currency:
      w.append(QCborTag(kTagDecimal));
      w.startArray(2);
      // Raw() is the amount times 10^4, so the exponent is fixed: 12.5 goes out as [-4, 125000].
      // CurrencyOfDecimal then gets shift 0 and restores the same raw number.
      w.append(qint64(-4));
      w.append(qint64(value.Get<Currency>()->Raw()));
      w.endArray();
      break;
    case TVarType::Date: WriteDate(w, *value.Get<QDate>()); break;
    case TVarType::DateTime: WriteDateTime(w, *value.Get<TDateTime>()); break;
    case TVarType::String: WriteText(w, *value.Get<QString>()); break;
    case TVarType::Packet:
      if (const TDataPacketPtr& p = *value.Get<TDataPacketPtr>())
        WritePacket(w, *p);
      else
        w.append(nullptr);
      break;
  }
}

void WritePacket(QCborStreamWriter& w, const TDataPacket& packet) {
  w.startMap(2);
  w.append(kFields);
  WriteFieldDefs(w, packet.Fields);
  w.append(kRows);
  w.startArray(quint64(packet.Rows.size()));
  for (const TRow& row : packet.Rows) WriteRow(w, row);
  w.endArray();
  w.endMap();
}

void WriteDelta(QCborStreamWriter& w, const TDelta& delta) {
  w.startMap(2);
  w.append(kFields);
  WriteFieldDefs(w, delta.Fields);
  w.append(kChanges);
  w.startArray(quint64(delta.Changes.size()));
  for (const TChange& c : delta.Changes) {
    // A modification has kind, old and new; an insertion lacks old and a deletion lacks new.
    w.startMap(c.Kind == TUpdateKind::Modify ? 3 : 2);
    w.append(kKind);
    switch (c.Kind) {
      case TUpdateKind::Insert:
        w.append(kKindInsert);
        w.append(kNew);
        WriteRow(w, c.New);
        break;
      case TUpdateKind::Modify:
        w.append(kKindModify);
        w.append(kOld);
        WriteRow(w, c.Old);
        w.append(kNew);
        // Old is a whole row, but new holds only the changed columns, keyed by column number. A
        // column set to null is thus distinct from an untouched one.
        w.startMap(quint64(c.Changed.size()));
        for (const auto& [column, v] : c.Changed) {
          w.append(quint64(column));
          WriteValue(w, v);
        }
        w.endMap();
        break;
      case TUpdateKind::Delete:
        w.append(kKindDelete);
        w.append(kOld);
        WriteRow(w, c.Old);
        break;
    }
    w.endMap();
  }
  w.endArray();
  w.endMap();
}

QByteArray EncodePacket(const TDataPacket& packet) {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  WritePacket(w, packet);
  return bytes;
}

TPacketStream::TPacketStream(const QVector<TFieldDef>& fields, qsizetype reserveBytes) : FFieldCount(fields.size()) {
  if (reserveBytes > 0) FBytes.reserve(reserveBytes);
  // The map's head by hand: a writer left with its map open would warn of the
  // items it was not given, once per packet.
  QByteArray head;
  {
    QCborStreamWriter w(&head);
    w.append(kFields);
    WriteFieldDefs(w, fields);
    w.append(kRows);
  }
  FBytes.append(char(0xa2));
  FBytes.append(head);
  // From here FSize is the length in use, while FBytes.size() is the room available and may be
  // larger.
  FSize = FBytes.size();
  *Room(1) = char(0x9f);  // an array of indefinite length: the count is known only at the end
}

// Claims the bytes at once, so the caller must fill all of them. The pointer holds only until the
// next call, since growing may move the array. Growth more than doubles to keep appends cheap: one
// byte past a full 10000 resizes to 24096.
char* TPacketStream::Room(qsizetype bytes) {
  if (FSize + bytes > FBytes.size()) FBytes.resize(std::max(FSize + bytes, 2 * FBytes.size() + 4096));
  char* at = FBytes.data() + FSize;
  FSize += bytes;
  return at;
}

// Writes an item's type and its number or length in the shortest form. Major 4 with 10 is the
// single byte 8A; with 300 it is 99 01 2C.
void TPacketStream::Head(uint8_t major, uint64_t value) {
  const char type = char(major << 5);
  if (value < 24) {
    *Room(1) = char(type | char(value));
    return;
  }
  int bytes = 8;
  char extra = 27;
  if (value <= 0xFF) {
    bytes = 1, extra = 24;
  } else if (value <= 0xFFFF) {
    bytes = 2, extra = 25;
  } else if (value <= 0xFFFFFFFFu) {
    bytes = 4, extra = 26;
  }
  char* out = Room(1 + bytes);
  *out++ = char(type | extra);
  // Most significant byte first, as CBOR requires.
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) *out++ = char((value >> shift) & 0xFF);
}

void TPacketStream::BeginRow() {
  FValues = 0;
  // The row's length is promised before its values are known; EndRow checks the promise.
  Head(4, uint64_t(FFieldCount));
}

void TPacketStream::AppendNull() {
  ++FValues;
  *Room(1) = char(0xf6);
}

// CBOR stores a negative n as -1 - n: -4 becomes 3, the byte 23. The subtraction cannot overflow,
// even for the smallest qint64.
void TPacketStream::AppendInteger(qint64 value) {
  ++FValues;
  if (value >= 0)
    Head(0, uint64_t(value));
  else
    Head(1, uint64_t(-1 - value));
}

void TPacketStream::AppendText(const char* utf8, qsizetype length) {
  ++FValues;
  // Declared outside the block because utf8 may point into it until the copy below.
  QByteArray replaced;
  if (!Utf8::IsValid(utf8, length)) {
    // The round trip puts replacement characters for malformed bytes. It can change the length, so
    // the head is written afterwards.
    replaced = QString::fromUtf8(utf8, length).toUtf8();
    utf8 = replaced.constData();
    length = replaced.size();
  }
  Head(3, uint64_t(length));
  if (length > 0) std::memcpy(Room(length), utf8, size_t(length));
}

void TPacketStream::AppendDate(QDate date) {
  // Returns before the increment, as AppendNull counts the value itself.
  if (!date.isValid()) return AppendNull();
  ++FValues;
  char text[10];
  WriteIsoDate(date, text);
  // tag 1004 (D9 03 EC), then a text of ten (6A): "YYYY-MM-DD"
  char* out = Room(14);
  const char head[4] = {char(0xD9), char(0x03), char(0xEC), char(0x6A)};
  std::memcpy(out, head, 4);
  std::memcpy(out + 4, text, 10);
}

void TPacketStream::AppendCurrency(Currency value) {
  // tag 4 (C4), an array of two (82): the exponent -4 (23), the mantissa
  char* out = Room(3);
  // Filled before AppendInteger, whose own call to Room may invalidate this pointer.
  out[0] = char(0xC4);
  out[1] = char(0x82);
  out[2] = char(0x23);
  AppendInteger(value.Raw());  // counts the value
}

void TPacketStream::EndRow() {
  // A wrong count would make a reader take later bytes for this row's values. The bytes already
  // written are not taken back, so the stream cannot be continued after the exception.
  if (FValues != FFieldCount)
    throw EConvertError(QStringLiteral("Строка пакета: %1 значений для %2 полей").arg(FValues).arg(FFieldCount));
}

QByteArray TPacketStream::Finish() {
  *Room(1) = char(0xff);  // the end of the rows; the packet map counted its two members
  // Cuts off the spare room left by growth.
  FBytes.resize(FSize);
  // Moves the buffer out without resetting FSize, so the object is spent afterwards.
  return std::move(FBytes);
}

QByteArray EncodeDelta(const TDelta& delta) {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  WriteDelta(w, delta);
  return bytes;
}

}  // namespace PacketCodec
