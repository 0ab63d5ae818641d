#pragma once
// CBOR encoding of values, data packets and deltas (RFC 8949).
//
//   value  := null | integer | text | float | bool
//           | tag 4 [exponent, mantissa]    ; currency, written with exponent -4
//           | tag 1004 "YYYY-MM-DD"         ; date
//           | tag 0 "RFC 3339 date-time"    ; date-time
//           | packet                        ; a data packet held as a value
//   packet := {"fields": [fielddef...], "rows": [[value...]...]}
//   fielddef := {"name", "type", "size", "required", "label", "readonly", "hidden", "flags"}
//               ; "flags": array of "update", "where", "key", "hidden"; absent means
//               ; update + where, an empty array means none
//   delta  := {"fields": [fielddef...], "changes": [change...]}
//   change := {"kind": "insert", "new": [value...]}
//           | {"kind": "modify", "old": [value...], "new": {column: value}}
//           | {"kind": "delete", "old": [value...]}
//   column := unsigned integer, the index of the field in "fields"
//
// Integers read as a free value (not in a row) are 32-bit when they fit, else
// 64-bit; in a row they take the field's type. Rows and changes are checked
// against the field definitions: one value per field, each of the field's type
// or null (an integer is also taken for a float field); no field holds a
// packet. A currency decimal fraction may use any exponent that gives an exact
// four-decimal value. Date-times are written in local time with its UTC offset
// and milliseconds, and read back into local time. "rows" and "fields" may come
// in either order, each once.
//
// Unknown keys are skipped. Decoders treat the input as hostile: every failure
// is an EDecodeError with a clear text naming the byte it found the fault at,
// every declared length is checked against the bytes that remain, skipped
// items nest at most 64 deep, nothing is allocated beyond what the bytes can
// hold.
//
// One reader walks a packet (packetreader.h, over TCborCursor): the map in
// either order, the field list (packetfields.h), the rows, one value per field
// with its type checked, and every refusal of them. It hands the fields and
// values to a sink, a template parameter resolved at compile time, of which
// there are two: the row sink into a TDataPacket of Variants, charged to the
// TCborReader's decode budget (packetrowreader.cpp, which also reads deltas
// and free values), and the columnar sink into typed columns, reading the
// encodings a server writes by a short path of its own and any other the
// reader's general way (packetcolumnreader.cpp). Both therefore accept, refuse
// and name each fault alike.

#include "platform/data/datapacket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCborStreamWriter>

class TCborCursor;
class TCborReader;
struct TColumnarPacket;

namespace PacketCodec {

void WriteValue(QCborStreamWriter& writer, const Variant& value);
void WritePacket(QCborStreamWriter& writer, const TDataPacket& packet);
void WriteDelta(QCborStreamWriter& writer, const TDelta& delta);

// Each reads exactly one item at the reader's position and advances past it.
Variant ReadValue(TCborReader& reader);
TDataPacket ReadPacket(TCborReader& reader);
TDelta ReadDelta(TCborReader& reader);

QByteArray EncodePacket(const TDataPacket& packet);
TDataPacket DecodePacket(const QByteArray& bytes);  // the whole input must be one packet
// The client's fast way for a result set (columnstore.h): the same grammar and
// checks as ReadPacket, decoded straight into typed columns with no Variant per
// value.
TColumnarPacket ReadColumnarPacket(TCborCursor& cursor);  // one item at the cursor
// One item at the cursor, its rows appended to "packet" when that has fields
// already (an earlier part of the same list): the fields must be the same.
void ReadColumnarPacketInto(TCborCursor& cursor, TColumnarPacket& packet);
TColumnarPacket DecodeColumnarPacket(QByteArrayView bytes);  // the whole input must be one packet
QByteArray EncodeDelta(const TDelta& delta);

// A packet written row by row as a result is read, without holding its rows:
// the field list at construction, then each row's values in field order, then
// Finish for the bytes (one packet item, as EncodePacket gives). Texts come as
// the UTF-8 a database hands out; a text that is not valid UTF-8 is written
// with its bad sequences replaced, as QString reads it. The rows are written
// by hand into one growing buffer, not through QCborStreamWriter's device
// item by item.
class TPacketStream {
 public:
  // "reserveBytes": room to take before growing (the size of a like packet).
  explicit TPacketStream(const QVector<TFieldDef>& fields, qsizetype reserveBytes = 0);
  qsizetype Size() const { return FSize; }  // bytes written so far
  void BeginRow();
  void AppendNull();
  void AppendInteger(qint64 value);
  void AppendText(const char* utf8, qsizetype length);
  // Null for an invalid date; EConvertError for a year outside 0001..9999.
  void AppendDate(QDate date);
  void AppendCurrency(Currency value);
  // EConvertError when the row did not get one value per field.
  void EndRow();
  QByteArray Finish();

 private:
  void Head(uint8_t major, uint64_t value);
  char* Room(qsizetype bytes);  // the next "bytes" of the buffer, to be filled

  QByteArray FBytes;  // FSize bytes written, the rest room to grow
  qsizetype FSize = 0;
  qsizetype FFieldCount;
  qsizetype FValues = 0;
};
TDelta DecodeDelta(const QByteArray& bytes);

}  // namespace PacketCodec
