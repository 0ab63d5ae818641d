#include "platform/wire/frame.h"

#include <QtEndian>

namespace Frame {

namespace {
constexpr qsizetype kHeader = 4;

quint32 LengthAt(const QByteArray& buffer, qsizetype at) {
  return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(buffer.constData() + at));
}
}  // namespace

QByteArray Encode(const QByteArray& payload) {
  Q_ASSERT(quint64(payload.size()) <= 0xFFFFFFFFu);
  QByteArray frame(kHeader + payload.size(), Qt::Uninitialized);
  qToBigEndian<quint32>(quint32(payload.size()), reinterpret_cast<uchar*>(frame.data()));
  memcpy(frame.data() + kHeader, payload.constData(), size_t(payload.size()));
  return frame;
}

void TFrameReader::Append(const QByteArray& bytes) {
  if (FOversized) return;
  // A long frame gets its room once, when its header is in: growing by
  // doubling would hold up to twice its bytes. Room not yet written to takes
  // no memory of the system's.
  if (FBuffer.size() - FStart >= kHeader && FBuffer.size() - FStart < 64 * 1024) {
    const quint32 length = LengthAt(FBuffer, FStart);
    if (length <= FMaxPayload) FBuffer.reserve(FStart + kHeader + qsizetype(length));
  } else if (FBuffer.size() == FStart && bytes.size() >= kHeader) {
    const quint32 length = LengthAt(bytes, 0);
    if (length <= FMaxPayload && qsizetype(length) > bytes.size()) {
      FBuffer.clear();
      FStart = FChecked = 0;
      FBuffer.reserve(kHeader + qsizetype(length));
    }
  }
  FBuffer.append(bytes);
  DropOversizedPayload();
}

// Walks the frame headers that have arrived; at the first one over the limit
// cuts the buffer right after that header.
void TFrameReader::DropOversizedPayload() {
  qsizetype at = std::max(FChecked, FStart);
  while (at + kHeader <= FBuffer.size()) {
    const quint32 length = LengthAt(FBuffer, at);
    if (length > FMaxPayload) {
      FBuffer.truncate(at + kHeader);
      FOversized = true;
      break;
    }
    at += kHeader + qsizetype(length);
  }
  FChecked = at;
}

TFrameReader::Status TFrameReader::Next(QByteArray* payload) {
  const qsizetype available = FBuffer.size() - FStart;
  if (available < kHeader) return Status::NeedMore;
  const quint32 length = LengthAt(FBuffer, FStart);
  if (length > FMaxPayload) return Status::Oversized;
  if (available - kHeader < qsizetype(length)) return Status::NeedMore;
  if (FStart == 0 && available == kHeader + qsizetype(length) && length > 64 * 1024) {
    // The buffer is this one frame: handed out as it is, not copied.
    *payload = std::move(FBuffer);
    payload->remove(0, kHeader);
    FBuffer = QByteArray();
    FChecked = 0;
    return Status::Ready;
  }
  *payload = FBuffer.mid(FStart + kHeader, qsizetype(length));
  FStart += kHeader + qsizetype(length);
  if (FStart == FBuffer.size()) {
    FBuffer.clear();
    FChecked -= FStart;
    FStart = 0;
  } else if (FStart >= 64 * 1024 && FStart * 2 >= FBuffer.size()) {
    FBuffer.remove(0, FStart);
    FChecked -= FStart;
    FStart = 0;
  }
  if (FChecked < 0) FChecked = 0;
  return Status::Ready;
}

}  // namespace Frame
