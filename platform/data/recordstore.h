#pragma once
// The column store behind a client dataset: one typed vector per field plus a
// null bit per value, so that a million rows cost little more than their values.
// Records are addressed by their number in the store (append order); the
// dataset's display order is a separate permutation of record numbers.

#include "datapacket.h"
#include "variant.h"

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
  void SetNull(int record, bool null);
  void SetText(int record, const QString& text);
  void CompactText();
  uint64_t OrderKey(int record) const;  // order-preserving unsigned key, non-text stores

  TFieldType FType;
  Store FStore;
  int FSize = 0;
  std::vector<uint64_t> FNulls;
  std::vector<int32_t> FI32;   // Integer; Date as days since 1899-12-30
  std::vector<int64_t> FI64;   // LargeInt; Currency as its raw scaled value
  std::vector<double> FF64;    // Float, DateTime
  std::vector<uint8_t> FU8;    // Boolean
  std::vector<char16_t> FChars;  // String, Memo, Blob: one arena of UTF-16 code units
  std::vector<Span> FSpans;
  int64_t FGarbage = 0;  // arena units no span refers to any more
};
