// Feeds arbitrary bytes to the packet and delta decoders: each must decode or
// raise EDecodeError, never crash, hang or allocate without bound. Whatever
// decodes must encode to bytes that decode and encode to the same bytes again
// (compared as bytes, so that a NaN value compares equal to itself). The
// columnar decoder must accept exactly what the row decoder accepts, with the
// same values, and refuse the rest in the same words: for the same reason at
// the same byte.
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/packetcodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Both decoders' view of the same bytes, compared value by value as the column
// store holds them (NaN equal to itself).
bool SameValue(const Variant& a, const Variant& b) {
  if (a.Type() == TVarType::Float && b.Type() == TVarType::Float) {
    const double x = a.AsFloat(), y = b.AsFloat();
    return x == y || (x != x && y != y);
  }
  return a == b;
}

void CompareColumns(const QByteArray& bytes) {
  bool rowsOk = true, columnsOk = true;
  QString rowsRefusal, columnsRefusal;
  TDataPacket rows;
  TColumnarPacket columns;
  try {
    rows = PacketCodec::DecodePacket(bytes);
  } catch (const EDecodeError& e) {
    rowsOk = false;
    rowsRefusal = e.Message();
  }
  try {
    columns = PacketCodec::DecodeColumnarPacket(bytes);
  } catch (const EDecodeError& e) {
    columnsOk = false;
    columnsRefusal = e.Message();
  }
  if (rowsOk != columnsOk) abort();
  if (!rowsOk) {
    if (rowsRefusal != columnsRefusal) {
      fprintf(stderr, "rows: %s\ncolumns: %s\n", qPrintable(rowsRefusal), qPrintable(columnsRefusal));
      abort();
    }
    return;
  }
  if (columns.Fields != rows.Fields || columns.RowCount != int(rows.Rows.size())) abort();
  for (int c = 0; c < rows.Fields.size(); ++c)
    for (int r = 0; r < columns.RowCount; ++r)
      if (!SameValue(columns.Columns[size_t(c)].Get(r),
                     ConvertToFieldType(rows.Rows[size_t(r)][size_t(c)], rows.Fields[c].DataType)))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  try {
    const QByteArray once = PacketCodec::EncodePacket(PacketCodec::DecodePacket(bytes));
    if (PacketCodec::EncodePacket(PacketCodec::DecodePacket(once)) != once) abort();
  } catch (const EDecodeError&) {
  }
  CompareColumns(bytes);
  try {
    const QByteArray once = PacketCodec::EncodeDelta(PacketCodec::DecodeDelta(bytes));
    if (PacketCodec::EncodeDelta(PacketCodec::DecodeDelta(once)) != once) abort();
  } catch (const EDecodeError&) {
  }
  return 0;
}
