#include "platform/data/cborreader.h"

#include "platform/data/cborfaults.h"
#include "platform/data/errors.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr uint8_t kTag = 6, kSimple = 7;

// A half float's bits: sign, five exponent bits, ten mantissa bits.
double HalfToDouble(uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1F, mantissa = bits & 0x3FF;
  const double v = exponent == 0 ? std::ldexp(mantissa, -24)
                   : exponent == 31
                       ? (mantissa ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity())
                       : std::ldexp(mantissa + 1024, exponent - 25);
  return (bits & 0x8000) ? -v : v;
}

// Texts are short as a rule (keys, names, numbers): a word at a time beats a
// call of memchr on them.
bool HoldsNul(QByteArrayView bytes) {
  const char* p = bytes.data();
  qsizetype n = bytes.size();
  if (n >= 64) return std::memchr(p, 0, size_t(n)) != nullptr;
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word - kOnes) & ~word & kHighs) return true;
  }
  for (; n > 0; ++p, --n)
    if (*p == 0) return true;
  return false;
}

}  // namespace

TCborReader::TCborReader(const QByteArray& bytes, qsizetype offset) : FBytes(bytes), FCursor(FBytes, offset) {}

void TCborReader::FailBudget() const {
  if (FBudget->Used() > FBudget->Limit())
    throw EDecodeError(QStringLiteral("Запрос слишком велик: его значения заняли бы в памяти больше %1 МБ (байт %2)")
                           .arg(FBudget->Limit() >> 20)
                           .arg(Offset()));
  throw EDecodeError(QStringLiteral(
      "Сервер занят разбором других больших запросов, и памяти для этого нет: повторите действие позже"));
}

QByteArrayView TCborReader::ReadCheckedText(QByteArray& scratch) {
  const qsizetype at = Offset();
  const QByteArrayView utf8 = FCursor.ReadTextBytes(scratch);
  if (!Utf8::IsValid(utf8.data(), utf8.size())) FailAt(at, CborFault::InvalidUtf8());
  if (HoldsNul(utf8)) FailAt(at, CborFault::NulInText());
  return utf8;
}

// As the cursor reads a text, decoded straight into the string's room.
QString TCborReader::ReadText() {
  const qsizetype at = Offset();
  const QByteArrayView utf8 = FCursor.ReadTextBytes(FChunks);
  QString text(utf8.size(), Qt::Uninitialized);
  const qsizetype units = Utf8::Decode(utf8.data(), utf8.size(), reinterpret_cast<char16_t*>(text.data()));
  if (units < 0) FailAt(at, CborFault::InvalidUtf8());
  if (HoldsNul(utf8)) FailAt(at, CborFault::NulInText());
  text.truncate(units);
  return text;
}

double TCborReader::ReadFloat() {
  const uint8_t initial = Peek();
  if (initial < 0xF9 || initial > 0xFB) Expected("ожидалось число с плавающей точкой");
  const TCborCursor::Head head = FCursor.ReadHead();
  if (head.Info == 25) return HalfToDouble(uint16_t(head.Arg));
  if (head.Info == 26) return double(std::bit_cast<float>(uint32_t(head.Arg)));
  return std::bit_cast<double>(head.Arg);
}

QCborSimpleType TCborReader::ReadSimple() {
  const uint8_t initial = Peek();
  if (MajorOf(initial) != kSimple || (initial >= 0xF9 && initial <= 0xFB)) Expected("ожидалось простое значение");
  // The cursor refuses the break, the reserved forms and a two-byte value below 32.
  return QCborSimpleType(uint8_t(FCursor.ReadHead().Arg));
}

uint64_t TCborReader::ReadTag() {
  if (MajorOf(Peek()) != kTag) Expected("ожидалась метка");
  return FCursor.ReadHead().Arg;
}

void TCborReader::ExpectEnd() {
  if (!AtEnd()) Fail(CborFault::TrailingData());
}
