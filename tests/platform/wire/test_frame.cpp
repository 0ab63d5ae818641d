/*
 * Exercises a framing format in which each payload follows a four-byte big-endian length, from
 * both ends. Encoding is compared with literal bytes, and the reader is then fed those frames
 * whole, split or one byte at a time. A caller appends whatever bytes arrived and calls Next until
 * it stops returning Ready, since one chunk may complete several frames or none. The limit given
 * to the reader's constructor bounds a single payload, and InMiddleOfFrame tells a clean end of
 * input from a truncated one.
 */
#include "platform/wire/frame.h"
#include "tests/support/hostile_cases.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

using Frame::TFrameReader;
using Status = TFrameReader::Status;

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

TEST(Frame, HeaderIsBigEndianLength) {
  EXPECT_EQ(Frame::Encode("abc"), QByteArray::fromHex("00000003616263"));
  EXPECT_EQ(Frame::Encode(QByteArray()), QByteArray::fromHex("00000000"));
  // The mask leaves 0x0304, a payload of 772 bytes, so the two low header bytes differ and a
  // swapped order would show.
  EXPECT_EQ(Frame::Encode(QByteArray(0x01020304 & 0xFFFF, 'x')).left(4), QByteArray::fromHex("00000304"));
}

// The header written on its own is the one a whole frame starts with.
TEST(Frame, HeaderOnItsOwnIsTheFramesHeader) {
  // The sizes straddle the one-byte boundary, and 0x10203 puts a different value in each of the
  // three low header bytes.
  for (const qsizetype size : {0, 1, 255, 256, 0x10203}) {
    const QByteArray payload(size, 'x');
    EXPECT_EQ(Frame::EncodeHeader(quint32(size)) + payload, Frame::Encode(payload)) << size;
  }
  EXPECT_EQ(Frame::EncodeHeader(0x01020304), Hex("01020304"));
  EXPECT_EQ(Frame::EncodeHeader(0xFFFFFFFFu), Hex("ffffffff"));
  char header[Frame::kHeaderSize + 1] = {0, 0, 0, 0, 'z'};
  Frame::WriteHeader(0xA0B0C0D0u, header);
  EXPECT_EQ(QByteArray(header, sizeof header), Hex("a0b0c0d07a"));  // four bytes written, no more
}

TEST(Frame, ReassemblesFramesFedByteByByte) {
  // The empty payload is a frame of header alone, and 300 bytes need a second length byte (00 00
  // 01 2c).
  const QList<QByteArray> payloads{"first", QByteArray(), QByteArray(300, '\xff'), "last"};
  QByteArray stream;
  for (const QByteArray& p : payloads) stream += Frame::Encode(p);
  TFrameReader reader(1024);
  QList<QByteArray> got;
  for (char c : stream) {
    reader.Append(QByteArray(1, c));
    QByteArray payload;
    while (reader.Next(&payload) == Status::Ready) got.append(payload);
  }
  EXPECT_EQ(got, payloads);
  EXPECT_FALSE(reader.InMiddleOfFrame());
}

TEST(Frame, SeveralFramesInOneChunkAndAPartialTail) {
  TFrameReader reader(1024);
  // The cut keeps five of the last frame's seven bytes: its header and "d".
  reader.Append(Frame::Encode("a") + Frame::Encode("bc") + Frame::Encode("def").left(5));
  QByteArray p;
  ASSERT_EQ(reader.Next(&p), Status::Ready);
  EXPECT_EQ(p, "a");
  ASSERT_EQ(reader.Next(&p), Status::Ready);
  EXPECT_EQ(p, "bc");
  EXPECT_EQ(reader.Next(&p), Status::NeedMore);
  EXPECT_TRUE(reader.InMiddleOfFrame());
  reader.Append("ef");
  ASSERT_EQ(reader.Next(&p), Status::Ready);
  EXPECT_EQ(p, "def");
}

TEST(Frame, OversizedFrameIsRefusedFromItsHeaderAlone) {
  TFrameReader reader(16);
  QByteArray p;
  reader.Append(Frame::Encode(QByteArray(16, 'x')));  // at the limit: fine
  ASSERT_EQ(reader.Next(&p), Status::Ready);
  reader.Append(QByteArray::fromHex("00000011"));  // 17 > 16, before any payload arrived
  EXPECT_EQ(reader.Next(&p), Status::Oversized);
  // These bytes would more than complete the 17-byte payload, yet the refusal must stand.
  reader.Append(QByteArray(1 << 20, 'y'));  // the peer keeps sending: nothing is kept
  EXPECT_EQ(reader.Next(&p), Status::Oversized);
}

// The frame reader over a whole input, fed in chunks of "chunk" bytes: raises
// when it refuses a frame, or when the input ends inside one.
void ReadFrames(const QByteArray& bytes, qsizetype chunk) {
  TFrameReader reader(16);
  Status status = Status::NeedMore;
  // An empty input with a chunk of 0 never enters the loop, but any other input needs a positive
  // chunk to advance.
  for (qsizetype at = 0; at < bytes.size() && status != Status::Oversized; at += chunk) {
    reader.Append(bytes.mid(at, chunk));
    QByteArray payload;
    // Payloads are discarded; the loop runs only to leave the status that stopped it, NeedMore or
    // Oversized.
    while ((status = reader.Next(&payload)) == Status::Ready) {
    }
  }
  if (status == Status::Oversized) throw EDecodeError(QStringLiteral("a frame over the limit"));
  if (reader.InMiddleOfFrame()) throw EDecodeError(QStringLiteral("the input ends inside a frame"));
}

TEST(Frame, RefusesFramesOverTheLimitAndInputEndingInsideAFrame) {
  const QByteArray good = Frame::Encode("ok");
  const std::vector<THostileCase> cases = {
      {"one byte over the limit", Frame::Encode(QByteArray(17, 'x')), "a frame over the limit"},
      {"the largest length", Hex("ffffffff") + QByteArray(4096, 'z'), "a frame over the limit"},
      {"over the limit behind good frames", good + good + Hex("00000011"), "a frame over the limit"},
      {"cut inside the header", good + Hex("000000"), "the input ends inside a frame"},
      {"cut inside the payload", Hex("00000005") + "abc", "the input ends inside a frame"},
      {"cut after the header", good + Hex("00000001"), "the input ends inside a frame"},
  };
  ExpectRefused(cases, [](const QByteArray& bytes) { ReadFrames(bytes, bytes.size()); });
  // One byte at a time, headers arrive split too, and each refusal must stay the same.
  ExpectRefused(cases, [](const QByteArray& bytes) { ReadFrames(bytes, 1); });
}

TEST(Frame, ManySmallFramesStayLinear) {
  // Consumed bytes are dropped in bulk; a large burst of tiny frames must all come out in order.
  TFrameReader reader(64);
  // The burst far exceeds 64 bytes, but each payload is at most five digits, so no frame is
  // refused.
  QByteArray burst;
  for (int i = 0; i < 100000; ++i) burst += Frame::Encode(QByteArray::number(i));
  reader.Append(burst);
  QByteArray p;
  int n = 0;
  while (reader.Next(&p) == Status::Ready) {
    ASSERT_EQ(p, QByteArray::number(n));
    ++n;
  }
  // The loop ends on any status but Ready, so the count is what catches an early stop.
  EXPECT_EQ(n, 100000);
  EXPECT_FALSE(reader.InMiddleOfFrame());
}

}  // namespace
