// A frame must be whole within the server's frame time, however slowly its
// bytes arrive.
#include "tests/support/tavrel_process.h"

#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(FrameDeadline, APeerTricklingAFrameIsDroppedOnceItsTimeIsUp) {
  TavrelProcess server(TestStorage::Sqlite, {"--frame-timeout", "1"});
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  QTcpSocket peer;
  peer.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
  ASSERT_TRUE(peer.waitForConnected(5000));
  peer.write(QByteArray::fromHex("00000064"));  // a frame of 100 bytes, then one byte every 200 ms
  bool dropped = false;
  for (int sent = 0; sent < 40 && !dropped; ++sent) {
    peer.write("x", 1);
    peer.waitForBytesWritten(1000);
    QThread::msleep(200);
    peer.waitForReadyRead(1);  // notices the close
    dropped = peer.state() != QAbstractSocket::ConnectedState;
  }
  // Each byte came well within the frame time, yet the frame as a whole did not.
  EXPECT_TRUE(dropped) << "the trickling frame kept its connection";
  server.Stop();
  EXPECT_TRUE(server.Log().contains("stalled inside a frame")) << server.Log().toStdString();
}

}  // namespace
