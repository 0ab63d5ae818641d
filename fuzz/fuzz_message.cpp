// Feeds arbitrary bytes through the frame reader, in chunks of the sizes the
// first byte picks, and every whole payload to both message decoders: they must
// decode or raise EDecodeError, never crash, hang or allocate without bound.
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/frame.h"
#include "platform/wire/message.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  Frame::TFrameReader reader(1u << 16);
  for (qsizetype at = 0; at < bytes.size(); at += qsizetype(chunk)) {
    reader.Append(bytes.mid(at, qsizetype(chunk)));
    QByteArray payload;
    Frame::TFrameReader::Status status;
    while ((status = reader.Next(&payload)) == Frame::TFrameReader::Status::Ready) {
      try {
        MessageCodec::DecodeRequest(payload);
      } catch (const EDecodeError&) {
        MessageCodec::PeekRequestId(payload);
      }
      try {
        MessageCodec::DecodeReply(payload);
      } catch (const EDecodeError&) {
      }
      try {
        TColumnarPacket columns;
        bool havePacket = false;
        MessageCodec::DecodeRecordsReply(payload, columns, havePacket);
      } catch (const EDecodeError&) {
      }
    }
    if (status == Frame::TFrameReader::Status::Oversized) break;
  }
  // The whole input as one payload as well: the decoders see more shapes.
  try {
    MessageCodec::DecodeRequest(bytes);
  } catch (const EDecodeError&) {
  }
  try {
    MessageCodec::DecodeReply(bytes);
  } catch (const EDecodeError&) {
  }
  try {
    TColumnarPacket columns;
    bool havePacket = false;
    MessageCodec::DecodeRecordsReply(bytes, columns, havePacket);
  } catch (const EDecodeError&) {
  }
  return 0;
}
