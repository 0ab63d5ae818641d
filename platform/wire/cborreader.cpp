#include "platform/wire/cborreader.h"

#include "platform/data/errors.h"
#include "platform/wire/cborfaults.h"

namespace {

constexpr uint8_t kTag = 6, kSimple = 7;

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
  if (Utf8::HoldsNul(utf8)) FailAt(at, CborFault::NulInText());
  return utf8;
}

QString TCborReader::ReadText() { return FCursor.ReadText(FChunks); }

double TCborReader::ReadFloat() {
  const uint8_t initial = Peek();
  if (initial < 0xF9 || initial > 0xFB) Expected("ожидалось число с плавающей точкой");
  return FCursor.ReadHead().Float();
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
