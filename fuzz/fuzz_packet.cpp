// Feeds arbitrary bytes to the packet and delta decoders: each must decode or
// raise EDecodeError, never crash, hang or allocate without bound. Whatever
// decodes must encode to bytes that decode and encode to the same bytes again
// (compared as bytes, so that a NaN value compares equal to itself).
#include "errors.h"
#include "packetcodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  try {
    const QByteArray once = PacketCodec::EncodePacket(PacketCodec::DecodePacket(bytes));
    if (PacketCodec::EncodePacket(PacketCodec::DecodePacket(once)) != once) abort();
  } catch (const EDecodeError&) {
  }
  try {
    const QByteArray once = PacketCodec::EncodeDelta(PacketCodec::DecodeDelta(bytes));
    if (PacketCodec::EncodeDelta(PacketCodec::DecodeDelta(once)) != once) abort();
  } catch (const EDecodeError&) {
  }
  return 0;
}
