#pragma once
// A reader of CBOR items (RFC 8949) over bytes in memory, at a cost per item
// small beside QCborStreamReader's: the packet reader of result sets reads
// through it, and TCborReader (deltas, free values, the wire messages) over it. It
// reads forward only and keeps no state beyond its position.
//
// The input is hostile: every length is checked against the bytes that remain,
// skipped items nest at most kMaxDepth deep, text must be valid UTF-8 without
// U+0000 (checked once the whole text is read, after its UTF-8), and every
// failure raises EDecodeError "Неверные данные CBOR в байте N: ..." with N counted
// from the start of the whole input. The bytes must outlive the cursor.

#include <QByteArrayView>
#include <QString>
#include <cstdint>

class TDecodeBudget;

class TCborCursor {
 public:
  enum class Major : uint8_t { Unsigned, Negative, Bytes, Text, Array, Map, Tag, Simple };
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

  // An item's head: its major type and argument (the integer, the length, the
  // count of items or pairs, the tag or the simple value). For major 7 with a
  // float, Arg holds its bits and Info tells 25, 26 or 27.
  struct Head {
    Major Type;
    uint8_t Info;
    uint64_t Arg;
    // A string, array or map whose end is a break; Arg is 0 then.
    bool Indefinite() const { return Info == 31; }
    // The value of a float's head (Info 25, 26 or 27: half, single, double).
    double Float() const;
  };
  // Consumes an item's head. A definite length is checked against the bytes
  // that remain after the head: a string needs its bytes, an array a byte per
  // item, a map two per pair. A break (0xFF) is refused here; see TakeBreak.
  Head ReadHead() {
    const uint8_t initial = Peek();
    const uint8_t info = initial & 0x1F;
    if (info >= 24) return ReadLongHead();
    ++FPos;
    // Majors 2..5 (initial bytes 0x40..0xBF) carry a length.
    if (uint8_t(initial - 0x40) < 0x80 && info > Room(MajorOf(initial)))
      FailLength(Offset() - 1, MajorOf(initial), info);
    return {MajorOf(initial), info, info};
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

  // Typed reads; each checks the item's type and raises with what was expected.
  uint64_t ReadUnsigned();
  int64_t ReadInteger();  // within int64
  bool ReadBool();
  QString ReadText();
  // The same, an indefinite text's chunks joined in "scratch" (kept by a
  // caller that reads many).
  QString ReadText(QByteArray& scratch);
  // The UTF-8 bytes of a text: a view of the input when definite, else the
  // chunks joined in "scratch". Not checked as UTF-8 (DecodeUtf8 does that).
  QByteArrayView ReadTextBytes(QByteArray& scratch);
  // The same, checked as ReadText checks it (valid UTF-8, without U+0000): for
  // a key or a name compared as it stands, with no QString made of it.
  QByteArrayView ReadCheckedText(QByteArray& scratch);

  // An array or map entered: HasNext tells whether another item (another pair)
  // follows, counting them off a definite length and consuming the break at
  // the end of an indefinite one.
  struct Container {
    uint64_t Count;  // items, or pairs of a map; 0 when indefinite
    bool Indefinite;
    uint64_t Done = 0;
  };
  Container EnterArray(const char* what = "ожидался массив");
  Container EnterMap(const char* what = "ожидался словарь");
  bool HasNext(Container& c) { return c.Indefinite ? !TakeBreak() : c.Done++ < c.Count; }
  // Steps over one whole item, checking its structure.
  void Skip() { Skip(0); }

  [[noreturn]] void Expected(const char* what) const;

  // What the decoded values take in memory is charged to "budget", when set,
  // as they are read: every text the cursor makes, before its room is taken,
  // and what its readers charge for the values and containers they hold
  // (decodebudget.h). "budget" must outlive the reading.
  void SetBudget(TDecodeBudget* budget) { FBudget = budget; }
  TDecodeBudget* Budget() const { return FBudget; }
  // Raises EDecodeError when the charge does not fit the budget.
  void Charge(qint64 bytes) {
    if (FBudget) ChargeBudget(bytes);
  }

 private:
  void ChargeBudget(qint64 bytes);
  Head ReadLongHead();
  // One definite chunk of an indefinite string of the type.
  QByteArrayView TakeChunk(Major type);
  // The most items of the major type that the bytes left can hold.
  uint64_t Room(Major type) const { return uint64_t(Remaining()) >> (type == Major::Map ? 1 : 0); }
  void Skip(int depth);
  [[noreturn]] void FailEnd() const;
  [[noreturn]] void FailShort(uint64_t n) const;
  [[noreturn]] void FailLength(qsizetype at, Major type, uint64_t length) const;

  const char* FBegin;
  const char* FPos;
  const char* FEnd;
  TDecodeBudget* FBudget = nullptr;
};

namespace Utf8 {
// Decodes UTF-8 into UTF-16 at "out" (room for "length" units, which always
// suffices) and returns the units written, or -1 when the bytes are not valid
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
qsizetype Decode(const char* bytes, qsizetype length, char16_t* out);
// Whether the bytes are valid UTF-8 by the same rules.
bool IsValid(const char* bytes, qsizetype length);
// Whether the bytes hold a NUL (U+0000, which no text may hold).
bool HoldsNul(QByteArrayView bytes);
}  // namespace Utf8
