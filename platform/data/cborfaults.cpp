/*
 * Builds the wording of CBOR decoding errors. These functions only return text and throw nothing;
 * the caller raises the error and adds the position.
 */
#include "platform/data/cborfaults.h"

namespace CborFault {

// Majors 0 to 6 are named by the top three bits alone; major 7 needs the low five as well. 0xF5
// has info 21 and is a simple value, 0xF9 has 25 and is a float.
const char* NameOf(uint8_t initial) {
  switch (initial >> 5) {
    case 0:
    case 1: return "integer";
    case 2: return "byte string";
    case 3: return "text";
    case 4: return "array";
    case 5: return "map";
    case 6: return "tag";
  }
  const uint8_t info = initial & 0x1F;
  if (info >= 25 && info <= 27) return "float";
  if (info == 31) return "break";
  return "simple value";
}

QString Expected(const char* what, const char* found) {
  return QStringLiteral("expected %1, found %2").arg(QLatin1StringView(what), QLatin1StringView(found));
}

QString EndOfData() { return QStringLiteral("unexpected end of data"); }

// Arrays and maps announce items or pairs while the rest of the input is counted in bytes, so both
// units are named: major 5 with 10 and 3 gives "10 pairs announced, 3 bytes left".
QString Length(uint8_t major, uint64_t length, uint64_t left) {
  switch (major) {
    case 4: return QStringLiteral("%1 items announced, %2 bytes left").arg(length).arg(left);
    case 5: return QStringLiteral("%1 pairs announced, %2 bytes left").arg(length).arg(left);
    default: return QStringLiteral("%1 bytes announced, %2 left").arg(length).arg(left);
  }
}

QString Reserved(uint8_t info) { return QStringLiteral("reserved additional information %1").arg(info); }

// CBOR allows the two-byte form only from 32 up; F8 14 would be a second spelling of false.
QString TwoByteSimple(uint8_t value) { return QStringLiteral("simple value %1 in two bytes").arg(value); }

QString IndefiniteNumber() { return QStringLiteral("an indefinite length on an integer or tag"); }

QString StrayBreak() { return QStringLiteral("a break outside an indefinite-length item"); }

QString ChunkOfAnotherType() { return QStringLiteral("a chunk of another type"); }

QString IndefiniteChunk() { return QStringLiteral("a chunk of indefinite length"); }

QString InvalidUtf8() { return QStringLiteral("invalid UTF-8 text"); }

QString NulInText() { return QStringLiteral("a NUL character (U+0000) in text"); }

QString NestedTooDeep() { return QStringLiteral("items nested too deep"); }

QString TrailingData() { return QStringLiteral("unexpected data after the end"); }

}  // namespace CborFault
