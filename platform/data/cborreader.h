#pragma once
// A reader of CBOR items (RFC 8949) over QCborStreamReader, for the general
// decoding paths: the row reader of packets and deltas, the wire messages.
//
// The input is hostile, and it is read as TCborCursor reads it: the reader
// holds the bytes, so that every definite length is checked against the bytes
// that remain before it is read or room is reserved for it; skipped items nest
// at most kMaxDepth deep; text must be valid UTF-8 (each chunk on its own)
// without U+0000, refused once the whole text is read. A
// fault is named in TCborCursor's words (cborfaults.h) at the offset the
// cursor names, so that the two packet readers refuse an input alike. Every
// failure raises EDecodeError "Неверные данные CBOR в байте N: ..." with N counted
// from the start of the whole input.

#include "platform/data/decodebudget.h"

#include <QByteArray>
#include <QCborStreamReader>
#include <QString>
#include <cstdint>

class TCborReader {
 public:
  static constexpr int kMaxDepth = 64;

  // Reads "bytes" from "offset" on; offsets in errors count from bytes' start.
  explicit TCborReader(const QByteArray& bytes, qsizetype offset = 0);
  TCborReader(const TCborReader&) = delete;
  TCborReader& operator=(const TCborReader&) = delete;

  qsizetype Offset() const { return FBase + FPos; }
  bool AtEnd() const { return Offset() >= FBytes.size(); }
  const QByteArray& Bytes() const { return FBytes; }
  [[noreturn]] void Fail(const QString& what) const { FailAt(Offset(), what); }
  [[noreturn]] void FailAt(qsizetype offset, const QString& what) const;
  // Raises "<what>, найдено <the next item's kind>"; "what" says what was due
  // ("ожидался текст").
  [[noreturn]] void Expected(const char* what) const;

  // The initial byte of the next item, not consumed; raises at the end of input.
  uint8_t Peek() const {
    const qsizetype at = Offset();
    if (at >= FBytes.size()) FailEnd();
    return ByteAt(at);
  }
  static uint8_t MajorOf(uint8_t initial) { return initial >> 5; }

  // Typed reads; each checks the item's type and raises with what was expected.
  uint64_t ReadUnsigned();
  int64_t ReadInteger();  // within int64
  bool ReadBool();
  QString ReadText();
  // Of a half, single or double float.
  double ReadFloat();
  // A simple value (false, true, null, undefined, ...).
  QCborSimpleType ReadSimple();
  // A tag's number; the tagged item is next.
  uint64_t ReadTag();

  // An array or map entered: HasNext tells whether another item (another pair
  // of a map) follows, and leaves the container after its last.
  struct Container {
    uint64_t Count;  // items, or pairs of a map; 0 when indefinite
    bool Indefinite;
    uint64_t Done = 0;
  };
  Container EnterArray(const char* what = "ожидался массив");
  Container EnterMap(const char* what = "ожидался словарь");
  bool HasNext(Container& c);
  // Steps over one whole item, checking its structure.
  void Skip() { Skip(0); }
  // Raises unless the whole input has been read.
  void ExpectEnd();

  // Decoded values are charged to "budget", when set, as they are read
  // (decodebudget.h); "budget" must outlive the reading.
  void SetBudget(TDecodeBudget* budget) { FBudget = budget; }
  // Raises EDecodeError when the charge does not fit the budget.
  void Charge(qint64 bytes) {
    if (FBudget && FBudget->Charge(bytes) != TDecodeBudget::TCharge::Ok) FailBudget();
  }

 private:
  // Raises the stream's pending error, if any, in the cursor's words.
  void Check();
  // Raises when the head at "at" is cut short, has reserved additional
  // information, or declares a length the bytes left after it cannot hold.
  void CheckHead(qsizetype at) const;
  // Steps over a scalar item. An error of the item after it stays pending
  // until that item is read, where it is raised in its context.
  void Advance();
  // The bytes of the string at the position, each chunk of a text checked as UTF-8.
  QByteArray ReadTextBytes();
  // The same once its head at "at" (of major type "major") has been checked.
  QByteArray ReadStringBytes(qsizetype at, uint8_t major);
  void Skip(int depth);
  uint8_t ByteAt(qsizetype offset) const { return uint8_t(FBytes.constData()[offset]); }
  // The stream's position and whether it met a fault, taken after every step of it.
  void Sync(bool ok) {
    FPos = FStream.currentOffset();
    FFault = FFault || !ok;
  }
  void SyncString(QCborStreamReader::StringResultCode status);
  [[noreturn]] void FailEnd() const;
  [[noreturn]] void FailBudget() const;

  QByteArray FBytes;
  qsizetype FBase;
  QCborStreamReader FStream;
  bool FFault;
  qsizetype FPos = 0;
  TDecodeBudget* FBudget = nullptr;
};
