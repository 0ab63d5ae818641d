#pragma once
// The words in which TCborCursor, and TCborReader over it, name a fault of the
// encoding, so that the two packet readers refuse an input for the same reason
// in the same text.

#include <QString>
#include <cstdint>

namespace CborFault {

// What an initial byte starts: "целое число", "текст", "массив", ...
const char* NameOf(uint8_t initial);
// "what" is the whole expectation ("ожидался текст"); "found" null at the end of the data.
QString Expected(const char* what, const char* found);
QString EndOfData();
// A definite length (of major type 2..5) larger than the bytes left after its head.
QString Length(uint8_t major, uint64_t length, uint64_t left);
QString Reserved(uint8_t info);
// Simple values below 32 take one byte; two are not well-formed.
QString TwoByteSimple(uint8_t value);
QString IndefiniteNumber();
QString StrayBreak();
QString ChunkOfAnotherType();
QString IndefiniteChunk();
QString InvalidUtf8();
// U+0000 in a text: no storage keeps it as the text it is (PostgreSQL refuses it).
QString NulInText();
QString NestedTooDeep();
QString TrailingData();

}  // namespace CborFault
