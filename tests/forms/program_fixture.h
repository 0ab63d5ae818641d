#pragma once
// The whole program against the real server: tavrel on a free port, seeded by
// the test as a second user would, then the modules and the main window
// created as at start-up, offscreen. The main window is not shown yet.

#include "app/createmodules.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "modules/DReport.h"
#include "platform/ui/application.h"
#include "tests/forms/seed.h"
#include "tests/support/tavrel_process.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <memory>

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FServer.Start()) << FServer.Log().toStdString();
    Seeder seed(FServer.Port());
    Seed(seed);
    FApp = std::make_unique<TApplication>();
    CreateModules();
    PointAtServer();
  }
  // Every connection of the program to the server's current port (it changes with each start).
  void PointAtServer() {
    DMCommon->scCommon.SetPort(FServer.Port());
    DMDoc->scDoc.SetPort(FServer.Port());
    DMReport->scReport.SetPort(FServer.Port());
  }
  void TearDown() override {
    FApp.reset();
    DMCommon = nullptr;
    DMDoc = nullptr;
    DMReport = nullptr;
    FormMain = nullptr;
  }
  // What the server holds before the program starts.
  virtual void Seed(Seeder& seed) = 0;

  TavrelProcess FServer;
  std::unique_ptr<TApplication> FApp;
};

// The program with the user's regional settings Russian, the system's again after.
class RussianProgramTest : public ProgramTest {
 protected:
  static inline const QLocale kRussian{QLocale::Russian, QLocale::Russia};
  void SetUp() override {
    QLocale::setDefault(kRussian);
    ProgramTest::SetUp();
  }
  void TearDown() override {
    ProgramTest::TearDown();
    QLocale::setDefault(QLocale::system());
  }
};
