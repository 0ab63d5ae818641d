// The server takes the listening socket that systemd hands over when it starts
// it on the first connection, and keeps to loopback addresses there too.
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/support/tavrel_process.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString kActivator = QStringLiteral("/usr/bin/systemd-socket-activate");

quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// systemd-socket-activate listening on "address", starting tavrel on the
// first connection with the socket handed over.
struct TActivated {
  QTemporaryDir Dir;
  QProcess Process;
  quint16 Port = FreePort();

  explicit TActivated(const QString& address) {
    Process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args{QStringLiteral("-l"), QStringLiteral("%1:%2").arg(address).arg(Port)};
    // The activator hands the program an environment of its own: the
    // sanitizers' settings of the test run go along by name.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (!qEnvironmentVariableIsEmpty(name)) args << QStringLiteral("-E") << QString::fromLatin1(name);
    args << TavrelPath() << QStringLiteral("--database") << Dir.filePath("t.sqlite");
    Process.start(kActivator, args);
    Process.waitForStarted();
  }
  ~TActivated() {
    if (Process.state() != QProcess::NotRunning) {
      Process.terminate();
      if (!Process.waitForFinished(10000)) Process.kill();
    }
  }
  // Waits until the activator listens.
  bool Listening() {
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(20)) {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, Port);
      if (probe.waitForConnected(200)) return true;
      if (Process.state() == QProcess::NotRunning) return false;
    }
    return false;
  }
};

TEST(SocketActivation, TheServerServesOnTheSocketItIsHandedAndEndsOnSigterm) {
  if (!QFileInfo(kActivator).isExecutable()) GTEST_SKIP() << "needs systemd-socket-activate";
  TActivated activated(QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(activated.Listening()) << activated.Process.readAllStandardError().toStdString();
  TSocketConnection client;
  client.SetPort(activated.Port);
  client.SetServerName(RemoteModules::kRdmCommon.ProgId);
  client.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
  EXPECT_GT(client.AppServer().Call(RemoteModules::kDispNewClientID).AsInteger(), 0);
  client.SetConnected(false);
  activated.Process.terminate();
  ASSERT_TRUE(activated.Process.waitForFinished(10000));
  const QString log = QString::fromLocal8Bit(activated.Process.readAllStandardError());
  EXPECT_EQ(0, activated.Process.exitCode()) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("tavrel: сокет передан системой"))) << log.toStdString();
}

TEST(SocketActivation, AHandedSocketBeyondLoopbackIsRefused) {
  if (!QFileInfo(kActivator).isExecutable()) GTEST_SKIP() << "needs systemd-socket-activate";
  TActivated activated(QStringLiteral("0.0.0.0"));
  ASSERT_TRUE(activated.Listening()) << activated.Process.readAllStandardError().toStdString();
  ASSERT_TRUE(activated.Process.waitForFinished(10000));
  EXPECT_EQ(2, activated.Process.exitCode());
  const QString log = QString::fromLocal8Bit(activated.Process.readAllStandardError());
  EXPECT_TRUE(log.contains(QStringLiteral("переданный системой сокет слушает 0.0.0.0, а не адрес обратной петли")))
      << log.toStdString();
}

}  // namespace
