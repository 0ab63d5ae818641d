#pragma once
// A reader of CBOR items (RFC 8949) over bytes in memory, for the hot decoding
// paths where QCborStreamReader's cost per item is the whole cost (the rows of a
// result set). It reads forward only and keeps no state beyond its position.
//
// The input is hostile: every length is checked against the bytes that remain,
// skipped items nest at most kMaxDepth deep, text must be valid UTF-8, and every
// failure raises EDecodeError "Invalid CBOR data at byte N: ..." with N counted
// from the start of the whole input. The bytes must outlive the cursor.

#include <QByteArrayView>
#include <QString>
#include <cstdint>

class TCborCursor {
 public:
  enum class Major : uint8_t { Unsigned, Negative, Bytes, Text, Array, Map, Tag, Simple };
  static constexpr uint64_t kIndefinite = ~uint64_t(0);
  static constexpr int kMaxDepth = 64;

  // Reads "bytes" from "offset" on; offsets in errors count from bytes' start.
  explicit TCborCursor(QByteArrayView bytes, qsizetype offset = 0);

  qsizetype Offset() const { return FPos - FBegin; }
  qsizetype Remaining() const { return FEnd - FPos; }
  bool AtEnd() const { return FPos == FEnd; }
  // The bytes from the position on (Remaining() of them), for a look ahead.
  const char* Ahead() const { return FPos; }
  // Goes back (or on) to an offset of the input, one the cursor has been at.
  void Seek(qsizetype offset) { FPos = FBegin + offset; }
  [[noreturn]] void Fail(const QString& what) const { FailAt(Offset(), what); }
  [[noreturn]] void FailAt(qsizetype offset, const QString& what) const;

  // The initial byte of the next item, not consumed; raises at the end of input.
  uint8_t Peek() const {
    if (FPos == FEnd) FailEnd();
    return uint8_t(*FPos);
  }
  static Major MajorOf(uint8_t initial) { return Major(initial >> 5); }

  // Consumes an item's head: its major type and argument (the integer, the
  // length, the count, the tag or the simple value; kIndefinite for an
  // indefinite length). For major 7 with a float, Arg holds its bits and Info
  // tells 25, 26 or 27. A break (0xFF) is refused here; see TakeBreak.
  struct Head {
    Major Type;
    uint8_t Info;
    uint64_t Arg;
  };
  Head ReadHead() {
    const uint8_t initial = Peek();
    const uint8_t info = initial & 0x1F;
    if (info < 24) {
      ++FPos;
      return {MajorOf(initial), info, info};
    }
    return ReadLongHead();
  }
  // Consumes a break and returns true when one is next.
  bool TakeBreak() {
    if (Peek() != 0xFF) return false;
    ++FPos;
    return true;
  }
  // Consumes "n" raw bytes, checked against the bytes left.
  const char* Take(uint64_t n) {
    if (n > uint64_t(FEnd - FPos)) FailShort(n);
    const char* at = FPos;
    FPos += n;
    return at;
  }

  // Typed reads; each checks the item's type and raises with "expected ...".
  uint64_t ReadUnsigned();
  int64_t ReadInteger();  // within int64
  bool ReadBool();
  QString ReadText();
  // The UTF-8 bytes of a text: a view of the input when definite, else the
  // chunks joined in "scratch". Not checked as UTF-8 (DecodeUtf8 does that).
  QByteArrayView ReadTextBytes(QByteArray& scratch);
  // Enters a container and returns its count, or kIndefinite.
  uint64_t EnterArray(const char* what = "an array");
  uint64_t EnterMap(const char* what = "a map");
  // Whether a container entered with "count" has another item after "done" ones;
  // for an indefinite one this consumes the break at its end.
  bool HasNext(uint64_t count, uint64_t done) { return count == kIndefinite ? !TakeBreak() : done < count; }
  // Steps over one whole item, checking its structure.
  void Skip() { Skip(0); }

  [[noreturn]] void Expected(const char* what) const;

 private:
  Head ReadLongHead();
  void Skip(int depth);
  [[noreturn]] void FailEnd() const;
  [[noreturn]] void FailShort(uint64_t n) const;

  const char* FBegin;
  const char* FPos;
  const char* FEnd;
};

namespace Utf8 {
// Decodes UTF-8 into UTF-16 at "out" (room for "length" units, which always
// suffices) and returns the units written, or -1 when the bytes are not valid
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
qsizetype Decode(const char* bytes, qsizetype length, char16_t* out);
}  // namespace Utf8
