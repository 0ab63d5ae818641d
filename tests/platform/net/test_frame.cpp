/*
 * Pins the framing of a byte stream, where each payload travels behind a four-byte big-endian
 * length. Bytes enter a reader through Append in chunks of whatever size, and Next is called until
 * it stops returning Ready. NeedMore means the tail is still incomplete, while Oversized means a
 * header announces more than the limit given to the reader.
 */
#include "platform/net/frame.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

using Frame::TFrameReader;
using Status = TFrameReader::Status;

TEST(Frame, HeaderIsBigEndianLength) {
  EXPECT_EQ(Frame::Encode("abc"), QByteArray::fromHex("00000003616263"));
  EXPECT_EQ(Frame::Encode(QByteArray()), QByteArray::fromHex("00000000"));
  // The mask leaves 0x0304, a payload of 772 bytes, whose two differing length bytes would expose
  // a swapped order.
  EXPECT_EQ(Frame::Encode(QByteArray(0x01020304 & 0xFFFF, 'x')).left(4), QByteArray::fromHex("00000304"));
}

TEST(Frame, ReassemblesFramesFedByteByByte) {
  // An empty payload must come out as a frame of its own, and 300 bytes of 0xff need two length
  // bytes and must not be read as headers.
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
  // Five bytes of the last frame are its whole header and the "d", so Next knows the length but
  // has to wait for "ef".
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
  reader.Append(QByteArray(1 << 20, 'y'));  // the peer keeps sending: nothing is kept
  EXPECT_EQ(reader.Next(&p), Status::Oversized);
}

TEST(Frame, OversizedFrameBehindGoodOnesInOneChunk) {
  TFrameReader reader(8);
  reader.Append(Frame::Encode("ok") + QByteArray::fromHex("ffffffff") + QByteArray(4096, 'z'));
  QByteArray p;
  ASSERT_EQ(reader.Next(&p), Status::Ready);
  EXPECT_EQ(p, "ok");
  EXPECT_EQ(reader.Next(&p), Status::Oversized);
}

TEST(Frame, ManySmallFramesStayLinear) {
  // Consumed bytes are dropped in bulk; a large burst of tiny frames must all come out in order.
  TFrameReader reader(64);
  QByteArray burst;
  for (int i = 0; i < 100000; ++i) burst += Frame::Encode(QByteArray::number(i));
  reader.Append(burst);
  QByteArray p;
  int n = 0;
  while (reader.Next(&p) == Status::Ready) {
    ASSERT_EQ(p, QByteArray::number(n));
    ++n;
  }
  EXPECT_EQ(n, 100000);
  EXPECT_FALSE(reader.InMiddleOfFrame());
}

}  // namespace
