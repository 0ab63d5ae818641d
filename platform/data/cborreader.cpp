#include "platform/data/cborreader.h"

#include "platform/data/cborfaults.h"
#include "platform/data/errors.h"

#include <cstring>
#include <limits>

namespace {

constexpr uint8_t kText = 3, kArray = 4, kMap = 5, kTag = 6, kSimple = 7;

bool HoldsNul(const char* bytes, qsizetype length) { return length > 0 && std::memchr(bytes, 0, size_t(length)); }

}  // namespace

TCborReader::TCborReader(const QByteArray& bytes, qsizetype offset)
    : FBytes(bytes),
      FBase(offset),
      FStream(QByteArray::fromRawData(FBytes.constData() + offset, FBytes.size() - offset)),
      FFault(FStream.lastError() != QCborError::NoError) {}

void TCborReader::FailAt(qsizetype offset, const QString& what) const {
  throw EDecodeError(QStringLiteral("Неверные данные CBOR в байте %1: %2").arg(offset).arg(what));
}

void TCborReader::Expected(const char* what) const {
  FailAt(Offset(), CborFault::Expected(what, AtEnd() ? nullptr : CborFault::NameOf(Peek())));
}

void TCborReader::FailEnd() const { FailAt(Offset(), CborFault::EndOfData()); }

void TCborReader::FailBudget() const {
  if (FBudget->Used() > FBudget->Limit())
    throw EDecodeError(QStringLiteral("Запрос слишком велик: его значения заняли бы в памяти больше %1 МБ (байт %2)")
                           .arg(FBudget->Limit() >> 20)
                           .arg(Offset()));
  throw EDecodeError(QStringLiteral(
      "Сервер занят разбором других больших запросов, и памяти для этого нет: повторите действие позже"));
}

// QCborStreamReader reports a fault of the item at its position; the item's
// initial byte tells which of the cursor's words name it.
void TCborReader::Check() {
  if (!FFault) return;
  const QCborError error = FStream.lastError();
  if (error == QCborError::NoError) return;
  const qsizetype at = Offset();
  if (at >= FBytes.size()) FailAt(at, CborFault::EndOfData());
  const uint8_t initial = ByteAt(at);
  const uint8_t info = initial & 0x1F;
  switch (error.c) {
    case QCborError::EndOfFile: FailAt(at, CborFault::EndOfData());
    case QCborError::UnexpectedBreak: FailAt(at, CborFault::StrayBreak());
    case QCborError::IllegalType: FailAt(at, CborFault::ChunkOfAnotherType());
    case QCborError::InvalidUtf8String: FailAt(at, CborFault::InvalidUtf8());
    case QCborError::NestingTooDeep: FailAt(at, CborFault::NestedTooDeep());
    case QCborError::IllegalSimpleType:
      if (at + 1 < FBytes.size()) FailAt(at, CborFault::TwoByteSimple(ByteAt(at + 1)));
      break;
    case QCborError::IllegalNumber:
    case QCborError::UnknownType:
      if (info >= 28 && info <= 30) FailAt(at, CborFault::Reserved(info));
      if (info == 31) {
        const uint8_t major = MajorOf(initial);
        FailAt(at, major == 2 || major == kText ? CborFault::IndefiniteChunk() : CborFault::IndefiniteNumber());
      }
      break;
    default: break;
  }
  FailAt(at, error.toString());
}

void TCborReader::CheckHead(qsizetype at) const {
  const uint8_t initial = ByteAt(at);
  const uint8_t major = MajorOf(initial), info = initial & 0x1F;
  if (info >= 28 && info <= 30) FailAt(at, CborFault::Reserved(info));
  if (major < 2 || major > kMap || info == 31) return;
  const int n = info < 24 ? 0 : 1 << (info - 24);
  if (FBytes.size() - at - 1 < n) FailAt(at, CborFault::EndOfData());
  uint64_t length = info;
  if (n > 0) {
    length = 0;
    for (int i = 1; i <= n; ++i) length = (length << 8) | ByteAt(at + i);
  }
  const uint64_t left = uint64_t(FBytes.size() - at - 1 - n);
  if (length > (major == kMap ? left / 2 : left)) FailAt(at, CborFault::Length(major, length, left));
}

void TCborReader::Advance() { Sync(FStream.next()); }

void TCborReader::SyncString(QCborStreamReader::StringResultCode status) {
  // At the end of a string the stream reads the next item's head: a fault of it
  // leaves the status as it is.
  Sync(status == QCborStreamReader::Ok ||
       (status == QCborStreamReader::EndOfString && FStream.lastError() == QCborError::NoError));
}

uint64_t TCborReader::ReadUnsigned() {
  if (MajorOf(Peek()) != 0) Expected("ожидалось целое неотрицательное число");
  Check();
  const uint64_t value = FStream.toUnsignedInteger();
  Advance();
  return value;
}

int64_t TCborReader::ReadInteger() {
  const uint8_t major = MajorOf(Peek());
  if (major > 1) Expected("ожидалось целое число");
  Check();
  uint64_t n = 0;
  if (major == 0) {
    n = FStream.toUnsignedInteger();
  } else {
    // CBOR stores -1 - n; QCborNegativeInteger holds n + 1 (0 for -2^64).
    n = quint64(FStream.toNegativeInteger()) - 1;
  }
  if (n > uint64_t(std::numeric_limits<int64_t>::max())) Fail(QStringLiteral("целое число вне допустимого диапазона"));
  Advance();
  return major == 0 ? int64_t(n) : -1 - int64_t(n);
}

bool TCborReader::ReadBool() {
  const uint8_t initial = Peek();
  if (initial != 0xF4 && initial != 0xF5) Expected("ожидалось true или false");
  Check();
  Advance();
  return initial == 0xF5;
}

double TCborReader::ReadFloat() {
  const uint8_t initial = Peek();
  if (initial < 0xF9 || initial > 0xFB) Expected("ожидалось число с плавающей точкой");
  Check();
  double value = 0;
  if (initial == 0xF9)
    value = FStream.toFloat16();
  else if (initial == 0xFA)
    value = FStream.toFloat();
  else
    value = FStream.toDouble();
  Advance();
  return value;
}

QCborSimpleType TCborReader::ReadSimple() {
  if (MajorOf(Peek()) != kSimple) Expected("ожидалось простое значение");
  Check();
  const QCborSimpleType value = FStream.toSimpleType();
  Advance();
  return value;
}

uint64_t TCborReader::ReadTag() {
  if (MajorOf(Peek()) != kTag) Expected("ожидалась метка");
  Check();
  const uint64_t tag = uint64_t(FStream.toTag());
  Advance();
  return tag;
}

QByteArray TCborReader::ReadTextBytes() {
  const qsizetype at = Offset();
  const uint8_t major = MajorOf(Peek());
  Check();
  CheckHead(at);
  QByteArray bytes = ReadStringBytes(at, major);
  // After the whole text, as the cursor checks it.
  if (major == kText && HoldsNul(bytes.constData(), bytes.size())) FailAt(at, CborFault::NulInText());
  return bytes;
}

QByteArray TCborReader::ReadStringBytes(qsizetype at, uint8_t major) {
  const bool indefinite = (ByteAt(at) & 0x1F) == 31;
  QByteArray bytes;
  qsizetype chunkAt = indefinite ? at + 1 : at;
  for (;;) {
    if (indefinite) {
      // The stream reads the chunks as one string; the cursor's checks of each.
      if (chunkAt >= FBytes.size()) FailAt(chunkAt, CborFault::EndOfData());
      const uint8_t head = ByteAt(chunkAt);
      if (head == 0xFF) {
        SyncString(FStream.readStringChunk(nullptr, 0).status);
        break;
      }
      if (MajorOf(head) != major) FailAt(chunkAt, CborFault::ChunkOfAnotherType());
      if ((head & 0x1F) == 31) FailAt(chunkAt, CborFault::IndefiniteChunk());
      CheckHead(chunkAt);
    }
    const qsizetype size = FStream.currentStringChunkSize();
    if (size < 0) {
      Check();
      FailAt(chunkAt, CborFault::EndOfData());
    }
    const qsizetype before = bytes.size();
    bytes.resize(before + size);
    const auto chunk = FStream.readStringChunk(bytes.data() + before, size);
    SyncString(chunk.status);
    if (chunk.status == QCborStreamReader::Error) {
      Check();
      FailAt(chunkAt, CborFault::EndOfData());
    }
    if (chunk.status == QCborStreamReader::EndOfString) break;
    // Each chunk is a text of its own: a character may not straddle two.
    if (major == kText && !QByteArrayView(bytes).sliced(before, chunk.data).isValidUtf8())
      FailAt(at, CborFault::InvalidUtf8());
    bytes.truncate(before + chunk.data);
    if (!indefinite) {
      SyncString(FStream.readStringChunk(nullptr, 0).status);  // the end of the string
      break;
    }
    chunkAt = Offset();
  }
  return bytes;
}

QString TCborReader::ReadText() {
  const qsizetype at = Offset();
  const uint8_t initial = Peek();
  if (MajorOf(initial) != kText) Expected("ожидался текст");
  Check();
  CheckHead(at);
  // Short definite texts (names, numbers, keys: nearly all) go through a buffer
  // on the stack, saving a byte array per text.
  constexpr qsizetype kShort = 256;
  const qsizetype length = FStream.isLengthKnown() ? qsizetype(FStream.length()) : kShort + 1;
  if (length > kShort) {
    const QByteArray bytes = ReadStringBytes(at, kText);
    if (HoldsNul(bytes.constData(), bytes.size())) FailAt(at, CborFault::NulInText());
    return QString::fromUtf8(bytes);
  }
  char buffer[kShort];
  const auto chunk = FStream.readStringChunk(buffer, kShort);
  SyncString(chunk.status);
  if (chunk.status == QCborStreamReader::Error || (chunk.status == QCborStreamReader::Ok && chunk.data != length)) {
    Check();
    FailAt(at, CborFault::EndOfData());
  }
  const QByteArrayView utf8(buffer, length);
  if (!utf8.isValidUtf8()) FailAt(at, CborFault::InvalidUtf8());
  if (HoldsNul(buffer, length)) FailAt(at, CborFault::NulInText());
  if (chunk.status == QCborStreamReader::Ok) {
    SyncString(FStream.readStringChunk(nullptr, 0).status);  // the end of the string
  }
  return QString::fromUtf8(utf8);
}

TCborReader::Container TCborReader::EnterArray(const char* what) {
  if (MajorOf(Peek()) != kArray) Expected(what);
  Check();
  CheckHead(Offset());
  const Container c{FStream.isLengthKnown() ? FStream.length() : 0, !FStream.isLengthKnown()};
  Sync(FStream.enterContainer());
  return c;
}

TCborReader::Container TCborReader::EnterMap(const char* what) {
  if (MajorOf(Peek()) != kMap) Expected(what);
  Check();
  CheckHead(Offset());
  const Container c{FStream.isLengthKnown() ? FStream.length() : 0, !FStream.isLengthKnown()};
  Sync(FStream.enterContainer());
  return c;
}

bool TCborReader::HasNext(Container& c) {
  // With a fault pending the stream no longer tells; the count and the break
  // do, and the read of the next item raises the fault in its context.
  if (FFault) {
    if (c.Indefinite ? Peek() != 0xFF : c.Done < c.Count) {
      ++c.Done;
      return true;
    }
    Check();
  }
  if (FStream.hasNext()) {
    ++c.Done;
    return true;
  }
  Sync(FStream.leaveContainer());
  return false;
}

void TCborReader::Skip(int depth) {
  if (depth > kMaxDepth) Fail(CborFault::NestedTooDeep());
  // A tag and its item are one item at one depth; a run of tags is a loop, not a recursion.
  while (MajorOf(Peek()) == kTag) ReadTag();
  const uint8_t major = MajorOf(Peek());
  Check();
  CheckHead(Offset());
  switch (major) {
    case 2:
    case kText: ReadTextBytes(); return;
    case kArray:
    case kMap: {
      Container items = major == kArray ? EnterArray() : EnterMap();
      while (HasNext(items)) {
        Skip(depth + 1);
        if (major == kMap) Skip(depth + 1);
      }
      return;
    }
    default: Advance(); return;
  }
}

void TCborReader::ExpectEnd() {
  if (!AtEnd()) Fail(CborFault::TrailingData());
  Check();
}
