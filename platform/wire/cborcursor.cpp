#include "platform/wire/cborcursor.h"

#include "platform/data/errors.h"
#include "platform/wire/cborfaults.h"
#include "platform/wire/decodebudget.h"

#include <QtEndian>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The argument of "info" 24..27: 1, 2, 4 or 8 bytes, big end first.
uint64_t ArgumentAt(const char* p, uint8_t info) {
  switch (info) {
    case 24: return uint8_t(*p);
    case 25: return qFromBigEndian<quint16>(p);
    case 26: return qFromBigEndian<quint32>(p);
    default: return qFromBigEndian<quint64>(p);
  }
}

}  // namespace

double TCborCursor::Head::Float() const {
  if (Info == 25) {
    // Half precision: sign, five exponent bits, ten mantissa bits.
    const int exponent = int(Arg >> 10) & 0x1F, mantissa = int(Arg) & 0x3FF;
    const double v = exponent == 0    ? std::ldexp(mantissa, -24)
                     : exponent == 31 ? (mantissa ? std::numeric_limits<double>::quiet_NaN()
                                                  : std::numeric_limits<double>::infinity())
                                      : std::ldexp(mantissa + 1024, exponent - 25);
    return (Arg & 0x8000) ? -v : v;
  }
  if (Info == 26) return double(std::bit_cast<float>(uint32_t(Arg)));
  return std::bit_cast<double>(Arg);
}

TCborCursor::TCborCursor(QByteArrayView bytes, qsizetype offset)
    : FBegin(bytes.data()), FPos(bytes.data() + offset), FEnd(bytes.data() + bytes.size()) {}

void TCborCursor::FailAt(qsizetype offset, const QString& what) const {
  throw EDecodeError(QStringLiteral("Неверные данные CBOR в байте %1: %2").arg(offset).arg(what));
}

void TCborCursor::FailEnd() const { Fail(CborFault::EndOfData()); }

void TCborCursor::FailShort(uint64_t n) const { Fail(CborFault::Length(uint8_t(Major::Bytes), n, Remaining())); }

void TCborCursor::FailLength(qsizetype at, Major type, uint64_t length) const {
  FailAt(at, CborFault::Length(uint8_t(type), length, Remaining()));
}

void TCborCursor::Expected(const char* what) const {
  Fail(CborFault::Expected(what, AtEnd() ? nullptr : CborFault::NameOf(Peek())));
}

TCborCursor::Head TCborCursor::ReadLongHead() {
  const qsizetype at = Offset();
  const uint8_t initial = Peek();
  const Major major = MajorOf(initial);
  const uint8_t info = initial & 0x1F;
  if (info >= 24 && info <= 27) {
    const int n = 1 << (info - 24);
    if (Remaining() <= n) FailAt(at, CborFault::EndOfData());
    const uint64_t arg = ArgumentAt(FPos + 1, info);
    if (major == Major::Simple && info == 24 && arg < 32) Fail(CborFault::TwoByteSimple(uint8_t(arg)));
    FPos += 1 + n;
    if (major >= Major::Bytes && major <= Major::Map && arg > Room(major)) FailLength(at, major, arg);
    return {major, info, arg};
  }
  if (info == 31) {
    if (major == Major::Simple) Fail(CborFault::StrayBreak());
    if (major == Major::Unsigned || major == Major::Negative || major == Major::Tag)
      Fail(CborFault::IndefiniteNumber());
    ++FPos;
    return {major, info, 0};
  }
  Fail(CborFault::Reserved(info));
}

uint64_t TCborCursor::ReadUnsigned() {
  if (MajorOf(Peek()) != Major::Unsigned) Expected("ожидалось целое неотрицательное число");
  return ReadHead().Arg;
}

int64_t TCborCursor::ReadInteger() {
  const qsizetype at = Offset();
  const Major major = MajorOf(Peek());
  if (major != Major::Unsigned && major != Major::Negative) Expected("ожидалось целое число");
  const uint64_t n = ReadHead().Arg;
  if (n > uint64_t(std::numeric_limits<int64_t>::max()))
    FailAt(at, QStringLiteral("целое число вне допустимого диапазона"));
  return major == Major::Unsigned ? int64_t(n) : -1 - int64_t(n);
}

bool TCborCursor::ReadBool() {
  const uint8_t initial = Peek();
  if (initial != 0xF4 && initial != 0xF5) Expected("ожидалось true или false");
  ++FPos;
  return initial == 0xF5;
}

QByteArrayView TCborCursor::ReadTextBytes(QByteArray& scratch) {
  const qsizetype at = Offset();
  if (MajorOf(Peek()) != Major::Text) Expected("ожидался текст");
  const Head head = ReadHead();
  if (!head.Indefinite()) return QByteArrayView(Take(head.Arg), qsizetype(head.Arg));
  scratch.clear();
  while (!TakeBreak()) {
    const QByteArrayView bytes = TakeChunk(Major::Text);
    // Each chunk is a text of its own: a character may not straddle two.
    if (!bytes.isValidUtf8()) FailAt(at, CborFault::InvalidUtf8());
    scratch.append(bytes);
  }
  return scratch;
}

QByteArrayView TCborCursor::ReadCheckedText(QByteArray& scratch) {
  const qsizetype at = Offset();
  const QByteArrayView utf8 = ReadTextBytes(scratch);
  if (!Utf8::IsValid(utf8.data(), utf8.size())) FailAt(at, CborFault::InvalidUtf8());
  if (Utf8::HoldsNul(utf8)) FailAt(at, CborFault::NulInText());
  return utf8;
}

QByteArrayView TCborCursor::TakeChunk(Major type) {
  const uint8_t initial = Peek();
  if (MajorOf(initial) != type) Fail(CborFault::ChunkOfAnotherType());
  if ((initial & 0x1F) == 31) Fail(CborFault::IndefiniteChunk());
  const uint64_t length = ReadHead().Arg;
  return QByteArrayView(Take(length), qsizetype(length));
}

QString TCborCursor::ReadText() {
  QByteArray scratch;
  return ReadText(scratch);
}

// Decoded straight into the string's room.
QString TCborCursor::ReadText(QByteArray& scratch) {
  const qsizetype at = Offset();
  const QByteArrayView utf8 = ReadTextBytes(scratch);
  Charge(DecodeCost::Text(utf8.size()));
  QString text(utf8.size(), Qt::Uninitialized);
  const qsizetype units = Utf8::Decode(utf8.data(), utf8.size(), reinterpret_cast<char16_t*>(text.data()));
  if (units < 0) FailAt(at, CborFault::InvalidUtf8());
  if (Utf8::HoldsNul(utf8)) FailAt(at, CborFault::NulInText());
  text.truncate(units);
  return text;
}

void TCborCursor::ChargeBudget(qint64 bytes) {
  switch (FBudget->Charge(bytes)) {
    case TDecodeBudget::TCharge::Ok: return;
    case TDecodeBudget::TCharge::OverLimit:
      throw EDecodeError(QStringLiteral("Запрос слишком велик: его значения заняли бы в памяти больше %1 МБ (байт %2)")
                             .arg(FBudget->Limit() >> 20)
                             .arg(Offset()));
    case TDecodeBudget::TCharge::SharedSpent:
      throw EDecodeError(QStringLiteral(
          "Сервер занят разбором других больших запросов, и памяти для этого нет: повторите действие позже"));
  }
}

TCborCursor::Container TCborCursor::EnterArray(const char* what) {
  if (MajorOf(Peek()) != Major::Array) Expected(what);
  const Head head = ReadHead();
  return {head.Arg, head.Indefinite()};
}

TCborCursor::Container TCborCursor::EnterMap(const char* what) {
  if (MajorOf(Peek()) != Major::Map) Expected(what);
  const Head head = ReadHead();
  return {head.Arg, head.Indefinite()};
}

void TCborCursor::Skip(int depth) {
  if (depth > kMaxDepth) Fail(CborFault::NestedTooDeep());
  // A tag and its item are one item at one depth; a run of tags is a loop, not a recursion.
  qsizetype at = Offset();
  Head head = ReadHead();
  while (head.Type == Major::Tag) {
    at = Offset();
    head = ReadHead();
  }
  switch (head.Type) {
    case Major::Unsigned:
    case Major::Negative: return;
    case Major::Bytes:
    case Major::Text: {
      // Skipped texts are still checked, as the rest of the input is: each
      // chunk as UTF-8 when it is taken, the whole for NUL once all are.
      bool nul = false;
      const auto check = [this, &head, &nul, at](QByteArrayView bytes) {
        if (head.Type != Major::Text) return;
        if (!bytes.isValidUtf8()) FailAt(at, CborFault::InvalidUtf8());
        nul = nul || Utf8::HoldsNul(bytes);
      };
      if (!head.Indefinite())
        check(QByteArrayView(Take(head.Arg), qsizetype(head.Arg)));
      else
        while (!TakeBreak()) check(TakeChunk(head.Type));
      if (nul) FailAt(at, CborFault::NulInText());
      return;
    }
    case Major::Array:
    case Major::Map: {
      Container items{head.Arg, head.Indefinite()};
      while (HasNext(items)) {
        Skip(depth + 1);
        if (head.Type == Major::Map) Skip(depth + 1);
      }
      return;
    }
    case Major::Tag: return;     // not reached: the loop above took the tags
    case Major::Simple: return;  // its value bytes were part of the head
  }
}

namespace Utf8 {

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

namespace {

// One walk for both: with kWrite the UTF-16 units go to "out", without it the
// bytes are only checked.
template <bool kWrite>
qsizetype Walk(const char* bytes, qsizetype length, char16_t* out) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes);
  const uint8_t* const end = s + length;
  qsizetype n = 0;  // units written (or that would be)
  while (s < end) {
    const uint8_t b = *s;
    if (b < 0x80) {
      // ASCII runs eight bytes at a time, tried only where a run may start:
      // letters of other scripts do not pay for the test.
      if (end - s >= 8) {
        uint64_t word;
        std::memcpy(&word, s, 8);
        if ((word & 0x8080808080808080ull) == 0) {
          if constexpr (kWrite)
            for (int i = 0; i < 8; ++i) out[n + i] = char16_t(s[i]);
          s += 8;
          n += 8;
          continue;
        }
      }
      if constexpr (kWrite) out[n] = b;
      ++n;
      ++s;
    } else if (b >= 0xC2 && b < 0xE0) {
      if (end - s < 2 || (s[1] & 0xC0) != 0x80) return -1;
      if constexpr (kWrite) out[n] = char16_t(((b & 0x1F) << 6) | (s[1] & 0x3F));
      ++n;
      s += 2;
    } else if (b >= 0xE0 && b < 0xF0) {
      if (end - s < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return -1;
      const char32_t c = char32_t(((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
      if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) return -1;  // overlong or a surrogate
      if constexpr (kWrite) out[n] = char16_t(c);
      ++n;
      s += 3;
    } else if (b >= 0xF0 && b < 0xF5) {
      if (end - s < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return -1;
      const char32_t c = char32_t(((b & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F));
      if (c < 0x10000 || c > 0x10FFFF) return -1;
      if constexpr (kWrite) {
        out[n] = char16_t(0xD800 + ((c - 0x10000) >> 10));
        out[n + 1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
      n += 2;
      s += 4;
    } else {
      return -1;  // a continuation byte first, an overlong lead (C0, C1) or F5..FF
    }
  }
  return n;
}

// The check alone as a table-driven automaton: one load, shift and mask per
// byte, no branch on the text. The states are those of Walk: a character
// complete (0), refused (1, never left), and seven states within a sequence,
// each narrowing what the next byte may be (overlongs and surrogates out).
enum TUtf8State : int { kComplete, kRefused, kLastOf2, kSecondOf3, kAfterE0, kAfterED, kAfterF0, kAfterF1F3, kAfterF4 };

constexpr int NextState(int state, int b) {
  const bool tail = b >= 0x80 && b <= 0xBF;
  switch (state) {
    case kComplete:
      if (b < 0x80) return kComplete;
      if (b >= 0xC2 && b <= 0xDF) return kLastOf2;
      if (b == 0xE0) return kAfterE0;
      if (b == 0xED) return kAfterED;
      if (b >= 0xE1 && b <= 0xEF) return kSecondOf3;
      if (b == 0xF0) return kAfterF0;
      if (b >= 0xF1 && b <= 0xF3) return kAfterF1F3;
      if (b == 0xF4) return kAfterF4;
      return kRefused;
    case kLastOf2: return tail ? kComplete : kRefused;
    case kSecondOf3: return tail ? kLastOf2 : kRefused;
    case kAfterE0: return b >= 0xA0 && b <= 0xBF ? kLastOf2 : kRefused;
    case kAfterED: return b >= 0x80 && b <= 0x9F ? kLastOf2 : kRefused;
    case kAfterF0: return b >= 0x90 && b <= 0xBF ? kSecondOf3 : kRefused;
    case kAfterF1F3: return tail ? kSecondOf3 : kRefused;
    case kAfterF4: return b >= 0x80 && b <= 0x8F ? kSecondOf3 : kRefused;
    default: return kRefused;
  }
}

// For each byte, every state's successor as a shift count (state × 6) in the
// six bits at that state's own shift.
constexpr std::array<uint64_t, 256> MakeTransitions() {
  std::array<uint64_t, 256> table{};
  for (int b = 0; b < 256; ++b)
    for (int state = 0; state <= kAfterF4; ++state)
      table[size_t(b)] |= uint64_t(NextState(state, b) * 6) << (state * 6);
  return table;
}
constexpr std::array<uint64_t, 256> kTransitions = MakeTransitions();

}  // namespace

qsizetype Decode(const char* bytes, qsizetype length, char16_t* out) { return Walk<true>(bytes, length, out); }

bool IsValid(const char* bytes, qsizetype length) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes);
  uint64_t shift = 0;  // the state × 6
  for (qsizetype i = 0; i < length; ++i) shift = (kTransitions[s[i]] >> shift) & 63;
  return shift == 0;
}

}  // namespace Utf8
