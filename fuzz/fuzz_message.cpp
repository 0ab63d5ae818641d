// Feeds arbitrary bytes through the frame reader, in chunks of the sizes the
// first byte picks, and every whole payload to both message decoders: they must
// decode or raise EDecodeError, never crash, hang or allocate without bound.
// Inputs may be as long as the server's frames; requests are decoded under
// decode budgets of the server's sizes (appserver/net/serversettings.h), as
// the server decodes them. The reply decoders, the client's, have no budget:
// they are given the payloads a client takes in practice, up to kReplyBytes.
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/decodebudget.h"
#include "platform/wire/frame.h"
#include "platform/wire/message.h"
#include "platform/wire/protocol.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr qint64 kRequestDecodeBytes = 64ll << 20;
constexpr qint64 kSharedDecodeBytes = 128ll << 20;
constexpr qsizetype kReplyBytes = 4 << 20;

void DecodeRequest(const QByteArray& payload) {
  static TSharedBudget shared(kSharedDecodeBytes);
  TDecodeBudget budget(kRequestDecodeBytes, &shared);
  try {
    MessageCodec::DecodeRequest(payload, &budget);
  } catch (const EDecodeError&) {
    MessageCodec::PeekRequestId(payload);
  }
}

void DecodeReplies(const QByteArray& payload) {
  if (payload.size() > kReplyBytes) return;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A long input comes in proportionally longer chunks, some 65,536 of them at most.
  const size_t chunk = (1 + data[0] % 64) * std::max<size_t>(1, size >> 16);
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  Frame::TFrameReader reader(Protocol::kDefaultMaxFrame);
  for (qsizetype at = 0; at < bytes.size(); at += qsizetype(chunk)) {
    reader.Append(bytes.mid(at, qsizetype(chunk)));
    QByteArray payload;
    Frame::TFrameReader::Status status;
    while ((status = reader.Next(&payload)) == Frame::TFrameReader::Status::Ready) {
      DecodeRequest(payload);
      DecodeReplies(payload);
    }
    if (status == Frame::TFrameReader::Status::Oversized) break;
  }
  // The whole input as one payload as well: the decoders see more shapes.
  DecodeRequest(bytes);
  DecodeReplies(bytes);
  return 0;
}
