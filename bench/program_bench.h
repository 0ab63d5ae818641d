#pragma once
// The whole client against the real server, for a benchmark: tavrel started
// once to create its database, filled straight through the storage while it is
// down, started again; then the application with its modules pointed at it.

#include "app/createmodules.h"
#include "modules/DCommon.h"
#include "platform/ui/application.h"
#include "tests/support/tavrel_process.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>

class TProgramBench {
 public:
  // "fill" writes the rows into the database that tavrel takes as --database.
  explicit TProgramBench(const std::function<void(const QString& database)>& fill) {
    if (!Server.Start()) qFatal("tavrel: %s", qPrintable(Server.Log()));
    Server.Stop();
    fill(Server.DatabaseArg());
    if (!Server.Start()) qFatal("tavrel: %s", qPrintable(Server.Log()));
    App = std::make_unique<TApplication>();
    CreateModules();
    DMCommon->scCommon.SetPort(Server.Port());
  }

  TavrelProcess Server;
  std::unique_ptr<TApplication> App;
};

// Counts the paint events a widget gets: proof that a measured step painted it.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget* widget) : FWidget(widget) { widget->installEventFilter(this); }
  ~TPaintCounter() override { FWidget->removeEventFilter(this); }
  int Count() const { return FCount; }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++FCount;
    return false;
  }

 private:
  QWidget* FWidget;
  int FCount = 0;
};

// The registered benchmarks under a Qt application, offscreen unless the
// caller chose a platform; "teardown" runs while the application still exists.
// "reporter", when given, reports the runs instead of the console's.
inline int RunProgramBenchmarks(int argc, char** argv, const std::function<void()>& teardown,
                                benchmark::BenchmarkReporter* reporter = nullptr) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  teardown();
  return 0;
}
