#pragma once
// The real server with its demonstration data, one per test suite, and the
// client's connections configured for it.

#include "platform/net/socketconnection.h"
#include "server/ServerSettings.h"
#include "tests/support/tavrel_process.h"

#include <gtest/gtest.h>

class DemoServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = new TavrelProcess(TestStorage::Sqlite, {QStringLiteral("--demo")});
    if (!Server->Start()) FAIL() << Server->Log().toStdString();
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  static void Configure(TSocketConnection& c, const ServerSettings::TConnectionSettings& settings) {
    ServerSettings::Configure(c, settings);
    c.SetPort(Server->Port());
  }
  static inline TavrelProcess* Server = nullptr;
};
