#pragma once
// Framing: a 4-byte unsigned big-endian length, then that many payload bytes.

#include <QByteArray>
#include <optional>

namespace Frame {

QByteArray Encode(const QByteArray& payload);

// Collects bytes as they arrive and hands out whole payloads. A frame whose
// declared length exceeds the limit makes Next() report Oversized; nothing of it
// is buffered beyond what has arrived.
class TFrameReader {
 public:
  explicit TFrameReader(quint32 maxPayload) : FMaxPayload(maxPayload) {}
  enum class Status { NeedMore, Ready, Oversized };
  void Append(const QByteArray& bytes);
  // Ready: "*payload" holds the next whole payload, removed from the buffer.
  Status Next(QByteArray* payload);
  bool InMiddleOfFrame() const { return !FBuffer.isEmpty(); }

 private:
  quint32 FMaxPayload;
  QByteArray FBuffer;
};

}  // namespace Frame
