// The built client as a user starts it: its own process, offscreen, against the
// real server on the client's fixed address 127.0.0.1:211.
#include "tests/support/tavrel_process.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <gtest/gtest.h>

namespace {

TEST(Docreg, ConnectsToTheServerOn211AndEndsWithZeroWhenTheSystemAsksItToEnd) {
  // Port 211 needs root or the capability ./run grants; a server of the user's own may hold it.
  TavrelProcess server(TestStorage::Sqlite, {"--port", "211"});
  if (!server.Start()) GTEST_SKIP() << "port 211 not available here: " << server.Log().toStdString();
  ASSERT_EQ(211, server.Port());

  QProcess client;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  client.setProcessEnvironment(env);
  client.setProcessChannelMode(QProcess::MergedChannels);
  client.start(DOCREG_EXECUTABLE, {});
  ASSERT_TRUE(client.waitForStarted(10000)) << client.errorString().toStdString();

  // The main window's first load binds the common module on the server.
  EXPECT_TRUE(server.WaitForLog([](const QString& log) { return log.contains("bound to"); }))
      << server.Log().toStdString();
  ::kill(pid_t(client.processId()), SIGTERM);
  ASSERT_TRUE(client.waitForFinished(10000));
  EXPECT_EQ(QProcess::NormalExit, client.exitStatus()) << client.readAll().toStdString();
  EXPECT_EQ(0, client.exitCode()) << client.readAll().toStdString();
  // Its connection was closed in order, not cut by the process's end.
  EXPECT_TRUE(server.WaitForLog([](const QString& log) { return log.contains("connection closed"); }))
      << server.Log().toStdString();
}

}  // namespace
