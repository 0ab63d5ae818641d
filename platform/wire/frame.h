#pragma once
// Framing: a 4-byte unsigned big-endian length, then that many payload bytes.

#include <QByteArray>
#include <optional>

namespace Frame {

inline constexpr qsizetype kHeaderSize = 4;

QByteArray Encode(const QByteArray& payload);
// The header of a frame of "payloadSize" bytes, for a payload written after it
// on its own (not copied into one frame): at "out", kHeaderSize bytes, or as bytes.
void WriteHeader(quint32 payloadSize, char* out);
QByteArray EncodeHeader(quint32 payloadSize);

// Collects bytes as they arrive and hands out whole payloads. A frame whose
// declared length exceeds the limit makes Next() report Oversized, and keeps
// reporting it: the reader decides from the 4-byte header and buffers none of
// that frame's payload, so a peer cannot make it hold more than the limit.
class TFrameReader {
 public:
  explicit TFrameReader(quint32 maxPayload) : FMaxPayload(maxPayload) {}
  enum class Status { NeedMore, Ready, Oversized };
  void Append(const QByteArray& bytes);
  // Ready: "*payload" holds the next whole payload, removed from the buffer.
  Status Next(QByteArray* payload);
  bool InMiddleOfFrame() const { return FBuffer.size() > FStart; }
  // Bytes received and not handed out yet.
  qsizetype Buffered() const { return FBuffer.size() - FStart; }

 private:
  void DropOversizedPayload();

  quint32 FMaxPayload;
  QByteArray FBuffer;
  qsizetype FStart = 0;    // where the next frame begins; consumed bytes are dropped in bulk
  qsizetype FChecked = 0;  // headers before this offset were found within the limit
  bool FOversized = false;
};

}  // namespace Frame
