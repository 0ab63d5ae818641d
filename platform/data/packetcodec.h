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
//   delta  := {"fields": [fielddef...], "changes": [change...]}
//   change := {"kind": "insert", "new": [value...]}
//           | {"kind": "modify", "old": [value...], "new": {column: value}}
//           | {"kind": "delete", "old": [value...]}
//
// Unknown keys are skipped. Decoders treat the input as hostile: every failure
// is an EDecodeError with a clear text, nesting and counts are bounded by the
// input's own length, nothing is allocated beyond what the bytes can hold.

#include "datapacket.h"

#include <QByteArray>
#include <QCborStreamReader>
#include <QCborStreamWriter>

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
QByteArray EncodeDelta(const TDelta& delta);
TDelta DecodeDelta(const QByteArray& bytes);

}  // namespace PacketCodec
