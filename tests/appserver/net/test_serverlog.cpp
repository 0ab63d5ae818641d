// The server's log under a client that sends line breaks and long texts.
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/support/tavrel_process.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(ServerLog, ClientTextsCannotBeginALineOrFloodTheLog) {
  TavrelProcess server;
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  TSocketConnection common;
  common.SetPort(server.Port());
  common.SetServerName(RemoteModules::kRdmCommon.ProgId);
  common.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
  const QString forged = QStringLiteral("x\n2026-12-22 12:00:00.000 tavrel: connection closed 127.0.0.1:1\r\t") +
                         QString(5000, QLatin1Char('A'));
  EXPECT_THROW(common.GetRecords(forged, {}), EServerError);
  common.Close();
  server.Stop();
  const QStringList lines = server.Log().split(QLatin1Char('\n'));
  const QStringList failed = lines.filter(QStringLiteral("failed:"));
  ASSERT_EQ(1, failed.size()) << server.Log().toStdString();
  // The forged line stays inside the one that names the request, escaped.
  EXPECT_TRUE(failed[0].contains(QStringLiteral("x\\n2026-12-22 12:00:00.000 tavrel: connection closed")));
  EXPECT_TRUE(failed[0].contains(QStringLiteral("\\r\\t")));
  EXPECT_EQ(0, lines.filter(QRegularExpression(QStringLiteral("^2026-12-22 12:00:00.000"))).size());
  // Cut: the line is far shorter than what the client sent, and says how long that was.
  EXPECT_LT(failed[0].size(), 600);
  EXPECT_TRUE(failed[0].contains(QStringLiteral("…(%1)").arg(forged.size())));
}

}  // namespace
