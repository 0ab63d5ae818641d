// The entry of every test executable: a Qt application object, then GoogleTest.
// GUI tests (DOCREG_GUI_TEST) get a QApplication; the platform is chosen by
// QT_QPA_PLATFORM, which the test registration sets to offscreen.
#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QCoreApplication> app;
#ifdef DOCREG_GUI_TEST
  {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QApplication>(argc, argv);
  }
#else
  app = std::make_unique<QCoreApplication>(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
