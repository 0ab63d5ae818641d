// The data grid over a million rows: opening with the first paint, re-sorting
// with a paint, and going to the end with a paint, each beside a baseline run in
// the same process; the ratios are printed at the end.
//   open + paint:        the grid vs the dataset's own load of the same packet
//   re-sort + paint:     the grid vs std::stable_sort of the same keys
//   scroll to end+paint: the grid vs a plain QTableView over a trivial model of as many rows
//   paint:               the grid vs the same plain view
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "bench/ratio_line.h"
#include "platform/data/datasource.h"
#include "platform/ui/dbgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kRows = 1'000'000;
constexpr int kColumns = 4;
constexpr QSize kViewSize(600, 300);

// ID, a unique 10-character number, a name out of a few hundred, a random quantity.
TDataPacketPtr Packet() {
  static const TDataPacketPtr packet = [] {
    auto p = std::make_shared<TDataPacket>();
    p->Fields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
                 TFieldDef{.Name = "NUM", .DataType = TFieldType::String, .Size = 10},
                 TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 30},
                 TFieldDef{.Name = "QTY", .DataType = TFieldType::Integer}};
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> qty(0, 999'999);
    std::vector<QString> names;
    for (int i = 0; i < 500; ++i) names.push_back(QStringLiteral("Клиент %1").arg(i * 7919 % 100000));
    p->Rows.reserve(kRows);
    for (int r = 0; r < kRows; ++r)
      p->Rows.push_back({Variant(r + 1), Variant(QStringLiteral("N%1").arg(r, 9, 10, QLatin1Char('0'))),
                         Variant(names[size_t(r) % names.size()]), Variant(qty(rng))});
    return TDataPacketPtr(std::move(p));
  }();
  return packet;
}

// A shown grid over an open million-row dataset.
struct TGridRig {
  TClientDataSet Cds{"cdsBench"};
  TDataSource Source{"dsBench"};
  TDBGrid Grid;
  TGridRig() {
    Source.SetDataSet(&Cds);
    Grid.SetDataSource(&Source);
    Grid.SetOptions(dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgTabs | dgRowSelect);
    Grid.resize(kViewSize);
    Grid.show();
    QApplication::processEvents();
  }
  void Paint() { Grid.viewport()->repaint(); }
};

// The rigs hold widgets: built on first use, destroyed in main while the Qt
// application still exists (a function-local static would outlive it).
std::unique_ptr<TGridRig> TheGridRig;
TGridRig& Rig() {
  if (!TheGridRig) TheGridRig = std::make_unique<TGridRig>();
  if (!TheGridRig->Cds.Active()) TheGridRig->Cds.SetData(Variant(Packet()));
  return *TheGridRig;
}

// The same number of rows and columns, each cell computed from its position.
class TTrivialModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kRows; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return QString::number(index.row() * kColumns + index.column());
  }
};

struct TPlainRig {
  TTrivialModel Model;
  QTableView View;
  TPlainRig() {
    View.setModel(&Model);
    View.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    View.verticalHeader()->setDefaultSectionSize(Rig().Grid.verticalHeader()->defaultSectionSize());
    View.resize(kViewSize);
    View.show();
    QApplication::processEvents();
  }
  void Paint() { View.viewport()->repaint(); }
};

std::unique_ptr<TPlainRig> ThePlainRig;
TPlainRig& Plain() {
  if (!ThePlainRig) ThePlainRig = std::make_unique<TPlainRig>();
  return *ThePlainRig;
}

void BM_OpenPaint_Grid(benchmark::State& state) {
  TGridRig& rig = Rig();
  for (auto _ : state) {
    state.PauseTiming();
    rig.Cds.Close();
    state.ResumeTiming();
    rig.Cds.SetData(Variant(Packet()));
    rig.Paint();
  }
  rig.Grid.Model()->ResetCellReads();
  rig.Paint();
  state.counters["cell_reads_per_paint"] = double(rig.Grid.Model()->CellReads());
}

void BM_OpenPaint_DataSetOnly(benchmark::State& state) {
  TClientDataSet cds("cdsAlone");
  for (auto _ : state) {
    state.PauseTiming();
    cds.Close();
    state.ResumeTiming();
    cds.SetData(Variant(Packet()));
    benchmark::DoNotOptimize(cds.RecordCount());
  }
}

void BM_ResortPaint_Grid(benchmark::State& state) {
  TGridRig& rig = Rig();
  for (auto _ : state) {
    state.PauseTiming();
    rig.Cds.SetIndexFieldNames(QString());
    rig.Cds.First();
    state.ResumeTiming();
    rig.Cds.SetIndexFieldNames(QStringLiteral("QTY"));
    rig.Paint();
  }
}

void BM_ResortPaint_StableSort(benchmark::State& state) {
  std::vector<int32_t> original;
  original.reserve(kRows);
  for (const TRow& row : Packet()->Rows) original.push_back(row[3].AsInteger());
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int32_t> keys = original;
    state.ResumeTiming();
    std::stable_sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
}

void BM_ScrollEndPaint_Grid(benchmark::State& state) {
  TGridRig& rig = Rig();
  TDBGridModel* model = rig.Grid.Model();
  for (auto _ : state) {
    state.PauseTiming();
    rig.Grid.setCurrentIndex(model->index(0, 0));
    rig.Paint();
    state.ResumeTiming();
    rig.Grid.setCurrentIndex(model->index(kRows - 1, 0));  // moves the dataset to its last record
    rig.Paint();
  }
  if (rig.Cds.RecNo() != kRows) state.SkipWithError("the dataset did not follow the grid");
}

void BM_ScrollEndPaint_PlainView(benchmark::State& state) {
  TPlainRig& rig = Plain();
  for (auto _ : state) {
    state.PauseTiming();
    rig.View.setCurrentIndex(rig.Model.index(0, 0));
    rig.Paint();
    state.ResumeTiming();
    rig.View.setCurrentIndex(rig.Model.index(kRows - 1, 0));
    rig.Paint();
  }
}

void BM_Paint_Grid(benchmark::State& state) {
  TGridRig& rig = Rig();
  for (auto _ : state) rig.Paint();
}

void BM_Paint_PlainView(benchmark::State& state) {
  TPlainRig& rig = Plain();
  for (auto _ : state) rig.Paint();
}

BENCHMARK(BM_OpenPaint_Grid)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenPaint_DataSetOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResortPaint_Grid)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ResortPaint_StableSort)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScrollEndPaint_Grid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollEndPaint_PlainView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paint_Grid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paint_PlainView)->Unit(benchmark::kMicrosecond);

// Prints each grid figure over its baseline once everything has run.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.iterations > 0) {
        const std::string name = run.benchmark_name();
        FTimes[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime() * Scale(run.time_unit);
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ngrid / baseline over %d rows, view %dx%d\n", kRows, kViewSize.width(), kViewSize.height());
    const char* const pairs[][4] = {
        {"open + first paint", "BM_OpenPaint_Grid", "the dataset's own load", "BM_OpenPaint_DataSetOnly"},
        {"re-sort by QTY + paint", "BM_ResortPaint_Grid", "std::stable_sort of the keys", "BM_ResortPaint_StableSort"},
        {"scroll to end + paint", "BM_ScrollEndPaint_Grid", "plain QTableView, trivial model",
         "BM_ScrollEndPaint_PlainView"},
        {"paint", "BM_Paint_Grid", "plain QTableView, trivial model", "BM_Paint_PlainView"},
    };
    for (const auto& [what, grid, how, base] : pairs)
      if (FTimes.count(grid) && FTimes.count(base))
        PrintRatio(std::string("grid: ") + what, FTimes[grid], how, FTimes[base], "ms");
  }

 private:
  static double Scale(benchmark::TimeUnit unit) {  // to milliseconds
    switch (unit) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kSecond: return 1e3;
      default: return 1;
    }
  }
  std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Packet();  // build the input before anything is timed
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ThePlainRig.reset();
  TheGridRig.reset();
  return 0;
}
