#include "platform/wire/frame.h"

#include <QtEndian>

namespace Frame {

namespace {

quint32 LengthAt(const QByteArray& buffer, qsizetype at) {
  return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(buffer.constData() + at));
}
}  // namespace

void WriteHeader(quint32 payloadSize, char* out) { qToBigEndian<quint32>(payloadSize, reinterpret_cast<uchar*>(out)); }

QByteArray EncodeHeader(quint32 payloadSize) {
  QByteArray header(kHeaderSize, Qt::Uninitialized);
  WriteHeader(payloadSize, header.data());
  return header;
}

QByteArray Encode(const QByteArray& payload) {
  Q_ASSERT(quint64(payload.size()) <= 0xFFFFFFFFu);
  QByteArray frame(kHeaderSize + payload.size(), Qt::Uninitialized);
  WriteHeader(quint32(payload.size()), frame.data());
  memcpy(frame.data() + kHeaderSize, payload.constData(), size_t(payload.size()));
  return frame;
}

void TFrameReader::Append(const QByteArray& bytes) {
  if (FOversized) return;
  // A long frame gets its room once, when its header is in: growing by
  // doubling would hold up to twice its bytes. Room not yet written to takes
  // no memory of the system's.
  if (FBuffer.size() - FStart >= kHeaderSize && FBuffer.size() - FStart < 64 * 1024) {
    const quint32 length = LengthAt(FBuffer, FStart);
    if (length <= FMaxPayload) FBuffer.reserve(FStart + kHeaderSize + qsizetype(length));
  } else if (FBuffer.size() == FStart && bytes.size() >= kHeaderSize) {
    const quint32 length = LengthAt(bytes, 0);
    if (length <= FMaxPayload && qsizetype(length) > bytes.size()) {
      FBuffer.clear();
      FStart = FChecked = 0;
      FBuffer.reserve(kHeaderSize + qsizetype(length));
    }
  }
  FBuffer.append(bytes);
  DropOversizedPayload();
}

// Walks the frame headers that have arrived; at the first one over the limit
// cuts the buffer right after that header.
void TFrameReader::DropOversizedPayload() {
  qsizetype at = std::max(FChecked, FStart);
  while (at + kHeaderSize <= FBuffer.size()) {
    const quint32 length = LengthAt(FBuffer, at);
    if (length > FMaxPayload) {
      FBuffer.truncate(at + kHeaderSize);
      FOversized = true;
      break;
    }
    at += kHeaderSize + qsizetype(length);
  }
  FChecked = at;
}

TFrameReader::Status TFrameReader::Next(QByteArray* payload) {
  const qsizetype available = FBuffer.size() - FStart;
  if (available < kHeaderSize) return Status::NeedMore;
  const quint32 length = LengthAt(FBuffer, FStart);
  if (length > FMaxPayload) return Status::Oversized;
  if (available - kHeaderSize < qsizetype(length)) return Status::NeedMore;
  if (FStart == 0 && available == kHeaderSize + qsizetype(length) && length > 64 * 1024) {
    // The buffer is this one frame: handed out as it is, not copied.
    *payload = std::move(FBuffer);
    payload->remove(0, kHeaderSize);
    FBuffer = QByteArray();
    FChecked = 0;
    return Status::Ready;
  }
  *payload = FBuffer.mid(FStart + kHeaderSize, qsizetype(length));
  FStart += kHeaderSize + qsizetype(length);
  if (FStart == FBuffer.size()) {
    FBuffer.clear();
    FChecked -= FStart;
    FStart = 0;
  } else if (FStart >= 64 * 1024 && FStart * 2 >= FBuffer.size()) {
    FBuffer.remove(0, FStart);
    FChecked -= FStart;
    FStart = 0;
    // The room a long frame took is not kept for the frames after it: a
    // connection that sent one long frame among short ones would hold it for
    // as long as it stays open. A long frame to come gets its room anew.
    if (FBuffer.capacity() > 64 * 1024 && FBuffer.capacity() > 2 * FBuffer.size()) FBuffer.squeeze();
  }
  if (FChecked < 0) FChecked = 0;
  return Status::Ready;
}

}  // namespace Frame
