/*
 * Reads typed values through a TCborCursor and adds what the values need beyond it: conversion of
 * floats of three widths to double, a text check that also refuses NUL, and errors for an
 * exhausted memory budget. The typed reads look at the initial byte before consuming the item.
 */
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
  // Exponent 0 holds zero and subnormals, without the implicit leading bit that 1024 adds to
  // normal values. 0x3E00 has exponent 15 and mantissa 512, so 1536 * 2^-10 = 1.5.
  const double v = exponent == 0 ? std::ldexp(mantissa, -24)
                   : exponent == 31
                       ? (mantissa ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity())
                       : std::ldexp(mantissa + 1024, exponent - 25);
  return (bits & 0x8000) ? -v : v;
}

}  // namespace

// FCursor is built from FBytes, so FBytes must be declared before it: members are initialised in
// declaration order.
TCborReader::TCborReader(const QByteArray& bytes, qsizetype offset) : FBytes(bytes), FCursor(FBytes, offset) {}

void TCborReader::FailBudget() const {
  // Over its own limit, the request is too big and the text says so with limit and position.
  // Otherwise the request is within its limit, and the user is told to try again later.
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
  // NUL is valid UTF-8, so it needs a check of its own.
  if (Utf8::HoldsNul(utf8)) FailAt(at, CborFault::NulInText());
  return utf8;
}

QString TCborReader::ReadText() { return FCursor.ReadText(FChunks); }

double TCborReader::ReadFloat() {
  const uint8_t initial = Peek();
  if (initial < 0xF9 || initial > 0xFB) Expected("ожидалось число с плавающей точкой");
  const TCborCursor::Head head = FCursor.ReadHead();
  if (head.Info == 25) return HalfToDouble(uint16_t(head.Arg));
  // The four-byte form sits in the low 32 bits of Arg; widening it to double is exact.
  if (head.Info == 26) return double(std::bit_cast<float>(uint32_t(head.Arg)));
  return std::bit_cast<double>(head.Arg);
}

QCborSimpleType TCborReader::ReadSimple() {
  const uint8_t initial = Peek();
  // Floats share major 7 with simple values and are kept out here, as their argument holds the
  // bits of a number.
  if (MajorOf(initial) != kSimple || (initial >= 0xF9 && initial <= 0xFB)) Expected("ожидалось простое значение");
  // The cursor refuses the break, the reserved forms and a two-byte value below 32.
  return QCborSimpleType(uint8_t(FCursor.ReadHead().Arg));
}

uint64_t TCborReader::ReadTag() {
  if (MajorOf(Peek()) != kTag) Expected("ожидалась метка");
  // Only the tag number is consumed; the tagged item is next for the caller to read.
  return FCursor.ReadHead().Arg;
}

void TCborReader::ExpectEnd() {
  if (!AtEnd()) Fail(CborFault::TrailingData());
}
