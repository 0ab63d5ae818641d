/*
 * Builds the Russian texts for the faults a CBOR decoder can meet. NameOf puts an item's kind into
 * words, and Expected can join such a name to the caller's expectation; the other functions each
 * give one whole message. Nothing here raises or keeps state, so the caller adds the offset and
 * throws.
 */
#include "platform/wire/cborfaults.h"

namespace CborFault {

// The top three bits choose the name. Type 7 has no case and falls through to the low five bits:
// 0xF9 gives 7 and 25, a floating-point number; 0xFF gives 31, the break.
const char* NameOf(uint8_t initial) {
  switch (initial >> 5) {
    case 0:
    case 1: return "целое число";
    case 2: return "байтовая строка";
    case 3: return "текст";
    case 4: return "массив";
    case 5: return "словарь";
    case 6: return "метка";
  }
  const uint8_t info = initial & 0x1F;
  if (info >= 25 && info <= 27) return "число с плавающей точкой";
  if (info == 31) return "конец (break)";
  return "простое значение";
}

QString Expected(const char* what, const char* found) {
  if (!found) return QStringLiteral("%1, а данные кончились").arg(QString::fromUtf8(what));
  // Both texts go in by one call, so a "%2" inside "what" is not taken for a place to fill.
  return QStringLiteral("%1, найдено %2").arg(QString::fromUtf8(what), QString::fromUtf8(found));
}

QString EndOfData() { return QStringLiteral("данные оборваны"); }

// "left" is in bytes for every type, while "length" counts elements, pairs or bytes: an array of
// 10 with 3 bytes left reads "элементов: 10, ... байтов: 3".
QString Length(uint8_t major, uint64_t length, uint64_t left) {
  switch (major) {
    case 4: return QStringLiteral("объявлено элементов: %1, осталось байтов: %2").arg(length).arg(left);
    case 5: return QStringLiteral("объявлено пар: %1, осталось байтов: %2").arg(length).arg(left);
    default: return QStringLiteral("объявлено байтов: %1, осталось: %2").arg(length).arg(left);
  }
}

QString Reserved(uint8_t info) { return QStringLiteral("зарезервированное дополнительное значение %1").arg(info); }

QString TwoByteSimple(uint8_t value) { return QStringLiteral("простое значение %1 в двух байтах").arg(value); }

QString IndefiniteNumber() { return QStringLiteral("неопределенная длина у целого числа или метки"); }

QString StrayBreak() { return QStringLiteral("конец (break) вне элемента неопределенной длины"); }

QString ChunkOfAnotherType() { return QStringLiteral("часть строки другого типа"); }

QString IndefiniteChunk() { return QStringLiteral("часть строки неопределенной длины"); }

QString InvalidUtf8() { return QStringLiteral("текст не в кодировке UTF-8"); }

QString NulInText() { return QStringLiteral("символ NUL (U+0000) в тексте"); }

QString NestedTooDeep() { return QStringLiteral("слишком глубокая вложенность элементов"); }

QString TrailingData() { return QStringLiteral("лишние данные после конца"); }

}  // namespace CborFault
