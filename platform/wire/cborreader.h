#pragma once
// A reader of CBOR items (RFC 8949) for the general decoding paths: the row
// reader of packets and deltas, the wire messages. It is TCborCursor with a
// decode budget and the end of the input checked, over bytes it holds itself.
//
// The input is hostile, and it is read and refused as TCborCursor reads it:
// every definite length is checked against the bytes that remain before it is
// read or room is reserved for it; skipped items nest at most kMaxDepth deep;
// text must be valid UTF-8 (each chunk on its own) without U+0000, refused
// once the whole text is read. A fault is named in the cursor's words
// (cborfaults.h) at the cursor's offset, so that the two packet readers refuse
// an input alike. Every failure raises EDecodeError "Неверные данные CBOR в
// байте N: ..." with N counted from the start of the whole input.

#include "platform/wire/cborcursor.h"
#include "platform/wire/decodebudget.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class TCborReader {
 public:
  static constexpr int kMaxDepth = TCborCursor::kMaxDepth;

  // Reads "bytes" from "offset" on; offsets in errors count from bytes' start.
  explicit TCborReader(const QByteArray& bytes, qsizetype offset = 0);
  TCborReader(const TCborReader&) = delete;
  TCborReader& operator=(const TCborReader&) = delete;

  qsizetype Offset() const { return FCursor.Offset(); }
  bool AtEnd() const { return FCursor.AtEnd(); }
  // The cursor it reads with, for a reader of the cursor (the packet reader,
  // packetreader.h): what that reads moves this reader on.
  TCborCursor& Cursor() { return FCursor; }
  [[noreturn]] void Fail(const QString& what) const { FCursor.Fail(what); }
  [[noreturn]] void FailAt(qsizetype offset, const QString& what) const { FCursor.FailAt(offset, what); }
  // Raises "<what>, найдено <the next item's kind>"; "what" says what was due
  // ("ожидался текст").
  [[noreturn]] void Expected(const char* what) const { FCursor.Expected(what); }

  // The initial byte of the next item, not consumed; raises at the end of input.
  uint8_t Peek() const { return FCursor.Peek(); }
  static uint8_t MajorOf(uint8_t initial) { return initial >> 5; }

  // Typed reads; each checks the item's type and raises with what was expected.
  uint64_t ReadUnsigned() { return FCursor.ReadUnsigned(); }
  int64_t ReadInteger() { return FCursor.ReadInteger(); }  // within int64
  bool ReadBool() { return FCursor.ReadBool(); }
  QString ReadText() { return FCursor.ReadText(FChunks); }
  // A text's UTF-8, checked as ReadText checks it (valid, without U+0000): a
  // view of the input when definite, else the chunks joined in "scratch".
  QByteArrayView ReadCheckedText(QByteArray& scratch) { return FCursor.ReadCheckedText(scratch); }

  // An array or map entered: HasNext tells whether another item (another pair
  // of a map) follows, and leaves the container after its last.
  using Container = TCborCursor::Container;
  Container EnterArray(const char* what = "ожидался массив") { return FCursor.EnterArray(what); }
  Container EnterMap(const char* what = "ожидался словарь") { return FCursor.EnterMap(what); }
  bool HasNext(Container& c) { return FCursor.HasNext(c); }
  // Steps over one whole item, checking its structure.
  void Skip() { FCursor.Skip(); }
  // Raises unless the whole input has been read.
  void ExpectEnd();

  // Decoded values are charged to "budget", when set, as they are read
  // (decodebudget.h); "budget" must outlive the reading.
  void SetBudget(TDecodeBudget* budget) { FCursor.SetBudget(budget); }
  // Raises EDecodeError when the charge does not fit the budget.
  void Charge(qint64 bytes) { FCursor.Charge(bytes); }

 private:
  // Held so that the cursor's view of it stays valid.
  const QByteArray FBytes;
  TCborCursor FCursor;
  QByteArray FChunks;  // an indefinite text's chunks joined, kept for the next one
};
