// The program's start-up and shutdown seen from outside: a helper built like
// the client runs in its own process, offscreen.
#include "app/startup.h"
#include "platform/data/errors.h"
#include "platform/ui/application.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

struct Outcome {
  int exitCode = -1;
  QString output;
};

// Runs the helper with the mode as its only argument and blocks until it ends, for at most 30
// seconds. The checks are EXPECTs because ASSERT needs a void function; after a failed one the
// caller still gets an Outcome to compare.
Outcome RunHelper(const QString& mode) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(env);
  // Keeps what Qt writes to stderr out of the output, which the tests compare exactly.
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(STARTUP_HELPER, {mode});
  EXPECT_TRUE(process.waitForFinished(30000)) << mode.toStdString();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

// DMTwo throws in its constructor, so FormMain is never created and "FormMain shown" is absent.
TEST(StartUp, AFailureWhileModulesAreCreatedShowsApplicationErrorAndExitsWithOne) {
  const Outcome outcome = RunHelper("fail");
  EXPECT_EQ(outcome.exitCode, 1);
  // The box, then the module already built is destroyed; the failed one never existed.
  EXPECT_EQ(outcome.output,
            "box: Application Error | Exception EDatabaseError in module startup_helper.\n"
            "Нет связи с базой.\n"
            "~DMOne\n");
}

TEST(StartUp, AFailureOfAnyStandardExceptionNamesItsType) {
  const Outcome outcome = RunHelper("failstd");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.output,
            "box: Application Error | Exception std::out_of_range in module startup_helper.\n"
            "index out of range.\n"
            "~DMOne\n");
}

// The main window closes itself from a zero timer once shown; creation ran DMOne, DMTwo, FormMain,
// so the destructors report in reverse.
TEST(StartUp, ClosingTheMainWindowEndsWithZeroAndDestroysNewestFirst) {
  const Outcome outcome = RunHelper("run");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "FormMain shown\n~FormMain\n~DMTwo\n~DMOne\n");
}

// Calls the formatter directly in this process, so the module name is whatever is passed in.
TEST(StartUp, FailureTextNamesClassModuleAndMessage) {
  EXPECT_EQ(StartUpFailureText(ESocketError("Connection refused"), "docreg"),
            "Exception ESocketError in module docreg.\nConnection refused.");
  EXPECT_EQ(StartUpFailureText(EAbort(), "docreg"), "Exception EAbort in module docreg.\nOperation aborted.");
  // An empty message gets no full stop: the text ends at the line break.
  EXPECT_EQ(StartUpFailureText(std::runtime_error(""), "docreg"), "Exception std::runtime_error in module docreg.\n");
}

}  // namespace
