#pragma once
// CBOR encoding of values, data packets and deltas (RFC 8949).
//
//   value  := null | integer | text | float | bool
//           | tag 4 [-4, mantissa]          ; currency, four decimals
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
// or null (an integer is also taken for a float field). A currency decimal
// fraction may use any exponent that gives an exact four-decimal value.
// Date-times are written in local time with its UTC offset and milliseconds, and
// read back into local time.
//
// Unknown keys are skipped. Decoders treat the input as hostile: every failure
// is an EDecodeError with a clear text, nesting and counts are bounded by the
// input's own length, nothing is allocated beyond what the bytes can hold.

#include "platform/data/datapacket.h"

#include <QByteArray>
#include <QCborStreamReader>
#include <QCborStreamWriter>

class TCborCursor;
struct TColumnarPacket;

namespace PacketCodec {

void WriteValue(QCborStreamWriter& writer, const Variant& value);
void WritePacket(QCborStreamWriter& writer, const TDataPacket& packet);
void WriteDelta(QCborStreamWriter& writer, const TDelta& delta);

// Each reads exactly one item at the reader's position and advances past it.
Variant ReadValue(QCborStreamReader& reader);
TDataPacket ReadPacket(QCborStreamReader& reader);
TDelta ReadDelta(QCborStreamReader& reader);

QByteArray EncodePacket(const TDataPacket& packet);
TDataPacket DecodePacket(const QByteArray& bytes);  // the whole input must be one packet
// The client's fast way for a result set (recordstore.h): the same grammar and
// checks as ReadPacket, decoded straight into typed columns with no Variant per
// value. A row value that is itself a packet is refused, as no field holds one.
TColumnarPacket ReadColumnarPacket(TCborCursor& cursor);     // one item at the cursor
TColumnarPacket DecodeColumnarPacket(QByteArrayView bytes);  // the whole input must be one packet
QByteArray EncodeDelta(const TDelta& delta);
TDelta DecodeDelta(const QByteArray& bytes);

// Building blocks for other CBOR maps that carry values (the wire messages).
// Each checks the item's type, reads it, advances, and raises EDecodeError.
[[noreturn]] void Fail(QCborStreamReader& reader, const QString& what);  // adds the byte offset
QString ReadText(QCborStreamReader& reader);
quint64 ReadUnsigned(QCborStreamReader& reader);
qint64 ReadInteger(QCborStreamReader& reader);
bool ReadBool(QCborStreamReader& reader);
void SkipValue(QCborStreamReader& reader);  // any one item, nesting bounded
// Enters a map or array (EDecodeError when the item is another kind); leave with
// LeaveContainer once HasNext is false.
void EnterMap(QCborStreamReader& reader);
void EnterArray(QCborStreamReader& reader);
bool HasNext(QCborStreamReader& reader);
void LeaveContainer(QCborStreamReader& reader);
// Raises unless the reader has consumed all "size" bytes of its input.
void ExpectEnd(QCborStreamReader& reader, qsizetype size);

}  // namespace PacketCodec
