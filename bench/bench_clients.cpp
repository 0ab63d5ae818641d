// The client directory over 100,000 clients, with the real server: from
// opening the dialog to its grid painted, and a scroll to the last row painted.
// Baseline in the same process: a bare sqlite3 run of the server's own
// statement over the same file.
#include "appserver/storage/storage.h"
#include "bench/program_bench.h"
#include "bench/ratio_line.h"
#include "forms/FClient.h"
#include "modules/DCommon.h"
#include "platform/ui/dbgrid.h"
#include "tests/support/controls.h"

#include <QTest>
#include <benchmark/benchmark.h>
#include <map>
#include <sqlite3.h>

namespace {

constexpr int kClients = 100'000;

void FillClients(const QString& path) {
  tavrel::TStorage storage(tavrel::TDatabaseSettings::Parse(path));
  storage.CreateSchema();
  tavrel::TWriteTransaction transaction(storage);
  // Names are unique on the server; a multiplicative permutation scatters them
  // over the identifiers, as real names are.
  for (int c = 1; c <= kClients; ++c)
    storage.Run("INSERT INTO clients (CLIENT_ID, NAME, INN, ADDRESS) VALUES (?, ?, ?, ?)",
                {c, QString("ООО «Промторг %1»").arg(qint64(c) * 48271 % 2147483647), QString::number(7700000000LL + c),
                 QString("г. Москва, ул. Складская, д. %1").arg(c % 300)});
  transaction.Commit();
}

struct World : TProgramBench {
  World() : TProgramBench(FillClients) {}
  // The dialog as SelectClient builds and shows it, without its modal loop.
  void Open() {
    Application->CreateForm(FormClients);
    Grid = &Control<TDBGrid>(*FormClients, "DBGrid");
    FormClients->show();
    Paint();
    if (DMCommon->cdsClient.RecordCount() != kClients) qFatal("expected %d clients", kClients);
  }
  void Close() {
    FormClients->Close();
    delete FormClients;
    FormClients = nullptr;
    Grid = nullptr;
  }
  // Offscreen, a window shown is exposed, and so painted, once events are processed.
  void Paint() {
    QCoreApplication::processEvents();
    Grid->viewport()->repaint();
  }

  // The open dialog's grid, found once as it opens: a lookup would be measured with every step.
  TDBGrid* Grid = nullptr;
};

std::unique_ptr<World> TheWorldInstance;
World& TheWorld() {
  if (!TheWorldInstance) TheWorldInstance = std::make_unique<World>();
  return *TheWorldInstance;
}

void BM_OpenToPainted(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    world.Open();
    state.PauseTiming();
    world.Close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenToPainted)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Baseline_BareSqliteSelect(benchmark::State& state) {
  World& world = TheWorld();
  sqlite3* db = nullptr;
  sqlite3_open_v2(world.Server.DatabaseArg().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  // The server's connection settings for reading (TStorage::ApplyConnectionSettings).
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT CLIENT_ID, NAME, INN, ADDRESS FROM clients ORDER BY NAME", -1, &stmt, nullptr);
    int64_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      for (int c = 1; c < 4; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
      ++rows;
    }
    sqlite3_finalize(stmt);
    state.counters["rows"] = double(rows);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_Baseline_BareSqliteSelect)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScrollToTheEndPainted(benchmark::State& state) {
  World& world = TheWorld();
  world.Open();
  TDBGrid& grid = *world.Grid;
  grid.setFocus();
  for (auto _ : state) {
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    world.Paint();
    state.PauseTiming();
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    world.Paint();
    state.ResumeTiming();
  }
  world.Close();
}
BENCHMARK(BM_ScrollToTheEndPainted)->Unit(benchmark::kMillisecond)->Iterations(20);

// Prints the dialog's opening over the bare run of the server's statement.
class TRatioReporter : public TTimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto open = FTimes.find("BM_OpenToPainted/iterations:5");
    const auto bare = FTimes.find("BM_Baseline_BareSqliteSelect/iterations:5");
    std::printf("\nclient directory of %d clients / baseline\n", kClients);
    if (open != FTimes.end() && bare != FTimes.end())
      PrintRatio("client directory: open to painted", open->second, "bare sqlite3 run of the server's statement",
                 bare->second, "ms");
  }
};

}  // namespace

int main(int argc, char** argv) {
  TRatioReporter reporter;
  return RunProgramBenchmarks(
      argc, argv, [] { TheWorldInstance.reset(); }, &reporter);
}
