/*
 * Walks CBOR bytes with one moving position. The typed reads peek at the initial byte before
 * consuming it, so a type mismatch is reported at the item's own offset; heads whose argument lies
 * in following bytes, and the malformed ones, go through ReadLongHead. Containers are read by
 * entering them for a count and then asking HasNext before each item, which is also how Skip steps
 * over whole subtrees. ReadText hands the raw bytes of a text to Utf8::Decode, the strict
 * converter at the end.
 */
#include "platform/data/cborcursor.h"

#include "platform/data/errors.h"

#include <cstring>
#include <limits>

namespace {

const char* MajorName(uint8_t initial) {
  switch (TCborCursor::MajorOf(initial)) {
    case TCborCursor::Major::Unsigned:
    case TCborCursor::Major::Negative: return "integer";
    case TCborCursor::Major::Bytes: return "byte string";
    case TCborCursor::Major::Text: return "text";
    case TCborCursor::Major::Array: return "array";
    case TCborCursor::Major::Map: return "map";
    case TCborCursor::Major::Tag: return "tag";
    case TCborCursor::Major::Simple: break;
  }
  // Major 7 shares its initial byte among floats, the break and simple values, so the low five
  // bits decide: 0xFA gives 26, a float, and 0xFF gives 31, the break.
  const uint8_t info = initial & 0x1F;
  if (info >= 25 && info <= 27) return "float";
  if (info == 31) return "break";
  return "simple value";
}

uint64_t BigEndian(const char* p, int n) {
  uint64_t v = 0;
  // The cast to uint8_t keeps a byte above 0x7F from being sign-extended into the higher bits
  // where char is signed. Bytes 01 2C give 1 * 256 + 44 = 300.
  for (int i = 0; i < n; ++i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

}  // namespace

// The offset is not checked here: it must lie within 0 and the size of the bytes, since Take and
// Peek rely on the position never being past the end.
TCborCursor::TCborCursor(QByteArrayView bytes, qsizetype offset)
    : FBegin(bytes.data()), FPos(bytes.data() + offset), FEnd(bytes.data() + bytes.size()) {}

void TCborCursor::FailAt(qsizetype offset, const QString& what) const {
  throw EDecodeError(QStringLiteral("Invalid CBOR data at byte %1: %2").arg(offset).arg(what));
}

void TCborCursor::FailEnd() const { Fail(QStringLiteral("unexpected end of data")); }

void TCborCursor::FailShort(uint64_t n) const {
  Fail(QStringLiteral("%1 bytes announced, %2 left").arg(n).arg(Remaining()));
}

void TCborCursor::Expected(const char* what) const {
  // AtEnd is asked first because Peek itself raises at the end of the input.
  Fail(QStringLiteral("expected %1, found %2")
           .arg(QLatin1StringView(what), QLatin1StringView(AtEnd() ? "nothing" : MajorName(Peek()))));
}

TCborCursor::Head TCborCursor::ReadLongHead() {
  const uint8_t initial = Peek();
  const Major major = MajorOf(initial);
  const uint8_t info = initial & 0x1F;
  if (info >= 24 && info <= 27) {
    // Info 24, 25, 26 and 27 mean 1, 2, 4 and 8 argument bytes. The initial byte is taken together
    // with them, so a truncated head fails before the position moves. For 19 01 00, info 25 gives
    // n = 2 and the argument 256.
    const int n = 1 << (info - 24);
    const char* p = Take(uint64_t(1 + n));
    return {major, info, BigEndian(p + 1, n)};
  }
  if (info == 31) {
    if (major == Major::Simple) Fail(QStringLiteral("a break outside an indefinite-length item"));
    if (major == Major::Unsigned || major == Major::Negative || major == Major::Tag)
      Fail(QStringLiteral("an indefinite length on an integer or tag"));
    // An indefinite head is the initial byte alone; its chunks or items follow until a break.
    ++FPos;
    return {major, info, kIndefinite};
  }
  Fail(QStringLiteral("reserved additional information %1").arg(info));
}

uint64_t TCborCursor::ReadUnsigned() {
  if (MajorOf(Peek()) != Major::Unsigned) Expected("an unsigned integer");
  return ReadHead().Arg;
}

int64_t TCborCursor::ReadInteger() {
  // Kept from before the head is consumed, so that the range error points at the integer and not
  // behind it.
  const qsizetype at = Offset();
  const Major major = MajorOf(Peek());
  if (major != Major::Unsigned && major != Major::Negative) Expected("an integer");
  const uint64_t n = ReadHead().Arg;
  if (n > uint64_t(std::numeric_limits<int64_t>::max())) FailAt(at, QStringLiteral("integer out of range"));
  // CBOR stores a negative number as -1 - n, so n = 9 means -10. With n at most the int64 maximum,
  // the lowest result is exactly the int64 minimum and nothing overflows.
  return major == Major::Unsigned ? int64_t(n) : -1 - int64_t(n);
}

bool TCborCursor::ReadBool() {
  const uint8_t initial = Peek();
  if (initial != 0xF4 && initial != 0xF5) Expected("true or false");
  ++FPos;
  return initial == 0xF5;
}

QByteArrayView TCborCursor::ReadTextBytes(QByteArray& scratch) {
  if (MajorOf(Peek()) != Major::Text) Expected("text");
  const Head head = ReadHead();
  // A definite text is returned without a copy and unchecked, while the chunks below are checked
  // one by one. The caller must keep the input, or scratch for a chunked text, unchanged while
  // using the view.
  if (head.Arg != kIndefinite) return QByteArrayView(Take(head.Arg), qsizetype(head.Arg));
  scratch.clear();
  while (!TakeBreak()) {
    if (MajorOf(Peek()) != Major::Text) Fail(QStringLiteral("a text chunk that is not text"));
    const Head chunk = ReadHead();
    if (chunk.Arg == kIndefinite) Fail(QStringLiteral("a text chunk of indefinite length"));
    const qsizetype at = Offset();
    const QByteArrayView bytes(Take(chunk.Arg), qsizetype(chunk.Arg));
    // Each chunk is a text of its own: a character may not straddle two.
    if (!bytes.isValidUtf8()) FailAt(at, QStringLiteral("invalid UTF-8 text"));
    scratch.append(bytes);
  }
  return scratch;
}

QString TCborCursor::ReadText() {
  const qsizetype at = Offset();
  QByteArray scratch;
  const QByteArrayView utf8 = ReadTextBytes(scratch);
  // UTF-16 never needs more units than UTF-8 has bytes, so one allocation is enough; it is cut to
  // the real length after decoding. Four bytes of an emoji become two units, for example.
  QString text(utf8.size(), Qt::Uninitialized);
  const qsizetype units = Utf8::Decode(utf8.data(), utf8.size(), reinterpret_cast<char16_t*>(text.data()));
  if (units < 0) FailAt(at, QStringLiteral("invalid UTF-8 text"));
  text.truncate(units);
  return text;
}

uint64_t TCborCursor::EnterArray(const char* what) {
  if (MajorOf(Peek()) != Major::Array) Expected(what);
  return ReadHead().Arg;
}

uint64_t TCborCursor::EnterMap(const char* what) {
  if (MajorOf(Peek()) != Major::Map) Expected(what);
  return ReadHead().Arg;
}

// Depth counts nested containers and bounds the recursion, protecting the stack: an item at depth
// kMaxDepth still passes, one level deeper fails.
void TCborCursor::Skip(int depth) {
  if (depth > kMaxDepth) Fail(QStringLiteral("items nested too deep"));
  Head head = ReadHead();
  // A tag and its item are one item at one depth; a run of tags is a loop, not a recursion.
  while (head.Type == Major::Tag) head = ReadHead();
  switch (head.Type) {
    case Major::Unsigned:
    case Major::Negative: return;
    case Major::Bytes:
    case Major::Text: {
      // Skipped texts are still checked, as the rest of the input is.
      const auto take = [this, &head](uint64_t length) {
        // Taken after the head, so invalid UTF-8 is reported at the start of the content or chunk.
        const qsizetype at = Offset();
        const char* bytes = Take(length);
        if (head.Type == Major::Text && !QByteArrayView(bytes, qsizetype(length)).isValidUtf8())
          FailAt(at, QStringLiteral("invalid UTF-8 text"));
      };
      if (head.Arg != kIndefinite) {
        take(head.Arg);
        return;
      }
      while (!TakeBreak()) {
        if (MajorOf(Peek()) != head.Type) Fail(QStringLiteral("a chunk of another type"));
        const Head chunk = ReadHead();
        if (chunk.Arg == kIndefinite) Fail(QStringLiteral("a chunk of indefinite length"));
        take(chunk.Arg);
      }
      return;
    }
    case Major::Array:
    case Major::Map: {
      // Each item takes at least a byte, so a count larger than the input fails
      // at the end of the data, after as many steps as there are bytes.
      const uint64_t items = head.Type == Major::Map && head.Arg != kIndefinite ? head.Arg * 2 : head.Arg;
      // Doubling a huge pair count can wrap around, but such a count also exceeds the bytes left
      // and raises here, before the loop uses the doubled value.
      if (head.Type == Major::Map && head.Arg != kIndefinite && head.Arg > uint64_t(Remaining())) FailShort(head.Arg);
      for (uint64_t i = 0; HasNext(items, i); ++i) {
        Skip(depth + 1);
        // In an indefinite map the break is looked for only before a key. A break where the value
        // should be reaches ReadHead and is refused.
        if (head.Arg == kIndefinite && head.Type == Major::Map) Skip(depth + 1);
      }
      return;
    }
    case Major::Tag: return;     // not reached: the loop above took the tags
    case Major::Simple: return;  // its value bytes were part of the head
  }
}

namespace Utf8 {

qsizetype Decode(const char* bytes, qsizetype length, char16_t* out) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes);
  const uint8_t* const end = s + length;
  char16_t* const start = out;
  while (s < end) {
    // ASCII runs eight bytes at a time.
    while (end - s >= 8) {
      // memcpy reads the word without needing alignment, and byte order does not matter because
      // the mask tests the top bit of every byte alike.
      uint64_t word;
      std::memcpy(&word, s, 8);
      if (word & 0x8080808080808080ull) break;
      for (int i = 0; i < 8; ++i) out[i] = char16_t(s[i]);
      s += 8;
      out += 8;
    }
    // The run above may have ended exactly at the end of the input, with no byte left to read.
    if (s == end) break;
    const uint8_t b = *s;
    if (b < 0x80) {
      *out++ = b;
      ++s;
    } else if (b >= 0xC2 && b < 0xE0) {
      // The length is tested first, so a sequence cut off by the end is refused without reading
      // past it. The same holds for the longer forms.
      if (end - s < 2 || (s[1] & 0xC0) != 0x80) return -1;
      *out++ = char16_t(((b & 0x1F) << 6) | (s[1] & 0x3F));
      s += 2;
    } else if (b >= 0xE0 && b < 0xF0) {
      if (end - s < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return -1;
      const char32_t c = char32_t(((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
      if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) return -1;  // overlong or a surrogate
      *out++ = char16_t(c);
      s += 3;
    } else if (b >= 0xF0 && b < 0xF5) {
      if (end - s < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return -1;
      const char32_t c = char32_t(((b & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F));
      // Smaller values are overlong and larger ones lie beyond Unicode. The rest becomes a
      // surrogate pair: F0 9F 98 80 is U+1F600, less 0x10000 is 0xF600, which gives D83D DE00.
      if (c < 0x10000 || c > 0x10FFFF) return -1;
      *out++ = char16_t(0xD800 + ((c - 0x10000) >> 10));
      *out++ = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
      s += 4;
    } else {
      return -1;  // a continuation byte first, an overlong lead (C0, C1) or F5..FF
    }
  }
  return out - start;
}

}  // namespace Utf8
