#pragma once
// The column store behind a client dataset: one typed vector per field plus a
// null bit per value, so that a million rows cost little more than their values.
// Records are addressed by their number in the store (append order); the
// dataset's display order is a separate permutation of record numbers.

#include "platform/data/datapacket.h"
#include "platform/data/podarray.h"
#include "platform/data/variant.h"

#include <cstdint>
#include <vector>

// Converts a value to the kind a field of the type holds (integers to int32,
// dates to QDate, text to QString, ...). Null stays null; empty text reads as null
// for text types. Raises EConvertError when the value cannot be read as the type.
Variant ConvertToFieldType(const Variant& value, TFieldType type);

class TColumn {
 public:
  explicit TColumn(TFieldType type);

  TFieldType Type() const { return FType; }
  int Size() const { return FSize; }
  // Reserves room for records and, for text columns, for that many characters.
  void Reserve(int records, int64_t chars = 0);
  void AppendNull();
  void Append(const Variant& value);  // converted as ConvertToFieldType does
  // Appends column "source" of every row (the bulk load of a packet).
  void AppendColumn(const std::vector<TRow>& rows, int source);
  // Appends every record of "other", converted as Append does.
  void AppendColumn(const TColumn& other);

  // Typed appends for a decoder that fills the column in record order, each a
  // non-null value of the column's own kind: AppendI32 for Integer (and Date as
  // days since 1899-12-30), AppendI64 for LargeInt (and Currency as its raw
  // value), AppendF64 for Float (and DateTime as days), AppendBool for Boolean.
  void AppendI32(int32_t value) {
    NewRecord();
    FI32.push_back(value);
  }
  void AppendI64(int64_t value) {
    NewRecord();
    FI64.push_back(value);
  }
  void AppendF64(double value) {
    NewRecord();
    FF64.push_back(value);
  }
  void AppendBool(bool value) {
    NewRecord();
    FU8.push_back(value ? 1 : 0);
  }
  // A text record in two steps: the caller writes at most "maxUnits" UTF-16
  // units into the space returned, then EndAppendText tells how many it wrote
  // (0 stores null, as empty text does). Raises EDatabaseError when the column
  // would pass 4 G units. A text equal to one appended lately shares its units
  // (a list names a few clients many times), while the column finds such
  // repeats often enough to be worth looking for.
  char16_t* BeginAppendText(size_t maxUnits);
  void EndAppendText(size_t units);
  void Set(int record, const Variant& value);
  Variant Get(int record) const;
  bool IsNull(int record) const { return (FNulls[size_t(record) >> 6] >> (record & 63)) & 1; }
  // Negative, zero or positive; nulls first; text by UTF-16 code unit.
  int Compare(int a, int b) const;
  // Stable sort of record numbers by this column's values, nulls first.
  void SortStable(std::vector<int>& records) const;
  size_t MemoryBytes() const;

 private:
  enum class Store : uint8_t { I32, I64, F64, U8, Text };
  struct Span {
    uint32_t Offset;
    uint32_t Length;
  };
  void NewRecord() {
    if ((FSize & 63) == 0) FNulls.push_back(0);
    ++FSize;
  }
  void SetNull(int record, bool null);
  void SetText(int record, const QString& text);
  void CompactText();
  Span Shared(Span text);               // "text", or an equal one held already
  uint64_t OrderKey(int record) const;  // order-preserving unsigned key, non-text stores

  TFieldType FType;
  Store FStore;
  int FSize = 0;
  TPodArray<uint64_t> FNulls;
  TPodArray<int32_t> FI32;     // Integer; Date as days since 1899-12-30
  TPodArray<int64_t> FI64;     // LargeInt; Currency as its raw scaled value
  TPodArray<double> FF64;      // Float, DateTime
  TPodArray<uint8_t> FU8;      // Boolean
  TPodArray<char16_t> FChars;  // String, Memo, Blob: one arena of UTF-16 code units
  TPodArray<Span> FSpans;
  int64_t FGarbage = 0;   // arena units no span refers to any more (at most)
  size_t FTextStart = 0;  // where the text between BeginAppendText and EndAppendText starts
  // The texts appended lately, by a hash of their units, for EndAppendText to
  // share; empty once the column has shown it seldom repeats.
  TPodArray<Span> FSeen;
  uint32_t FSeenTries = 0, FSeenHits = 0;
  bool FSeenOff = false;
  bool FShared = false;  // some spans share units: no text is overwritten in place
};

// A result set in the column store's own form, which a decoder fills without a
// Variant per value and a dataset takes over by move.
struct TColumnarPacket {
  QVector<TFieldDef> Fields;
  std::vector<TColumn> Columns;  // one per field, each RowCount records long
  int RowCount = 0;
};
