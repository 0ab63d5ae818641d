// The main window over 100,000 documents of the period, with the real server:
// from "&Обновить" to the grid painted, and from a title click to the grid
// painted, per column. Baselines in the same process: a bare sqlite3 run of
// the statement the server itself runs for the list (kDocListStatement in
// appserver/storage/doclist.h) over the same file, and std::stable_sort of
// the column's typed keys (a date as its day number, texts as views into one
// buffer) with their rows, from the row order the dataset starts from.
#include "appserver/storage/doclist.h"
#include "appserver/storage/storage.h"
#include "bench/program_bench.h"
#include "bench/ratio_line.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "modules/DReport.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/tbitbtn.h"
#include "tests/support/controls.h"

#include <QRandomGenerator>
#include <QStringView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

constexpr int kDocuments = 100'000;
constexpr int kClients = 40;

// Writes the documents straight into the server's database, in one transaction.
void FillDocuments(const QString& path) {
  tavrel::TDatabaseSettings settings = tavrel::TDatabaseSettings::Parse(path);
  tavrel::TStorage storage(settings);
  storage.CreateSchema();
  tavrel::TWriteTransaction transaction(storage);
  for (int c = 1; c <= kClients; ++c)
    storage.Run("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)",
                {c, QString("Клиент %1").arg(c, 3, 10, QChar('0'))});
  QRandomGenerator random(7);
  const QDate today = QDate::currentDate();
  for (int d = 1; d <= kDocuments; ++d) {
    const int from = int(random.bounded(kClients)) + 1;
    const int to = from % kClients + 1;
    storage.Run("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, ?, ?)",
                {d, QString("Н-%1").arg(random.bounded(1'000'000), 7, 10, QChar('0')),
                 storage.DateParam(today.addDays(-int(random.bounded(8)))), from, to});
    storage.Run(
        "INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, 1, ?, ?, ?)",
        {d, QStringLiteral("Товар"), qlonglong(random.bounded(100) + 1) * 10000, qlonglong(random.bounded(1'000'000))});
  }
  transaction.Commit();
}

struct World : TProgramBench {
  World() : TProgramBench(FillDocuments) {
    FormMain->show();  // the first load
    QApplication::processEvents();
    if (DMCommon->cdsDocList.RecordCount() != kDocuments) qFatal("expected %d documents", kDocuments);
  }
  void Paint() { Grid.viewport()->repaint(); }
  int Column(const char* field) {
    for (int i = 0; i < Grid.ColumnCount(); ++i)
      if (Grid.Column(i)->Field()->FieldName() == QLatin1String(field)) return i;
    qFatal("no column %s", field);
  }

  // Found once: a lookup would be measured with every step.
  TDBGrid& Grid = Control<TDBGrid>(*FormMain, "DBGrid");
  TBitBtn& bbRefresh = Control<TBitBtn>(*FormMain, "bbRefresh");
};

// Built on first use, torn down before the Qt application goes.
std::unique_ptr<World> TheWorldInstance;
World& TheWorld() {
  if (!TheWorldInstance) TheWorldInstance = std::make_unique<World>();
  return *TheWorldInstance;
}

void BM_RefreshToPainted(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    world.bbRefresh.Click();
    world.Paint();
  }
  state.counters["rows"] = DMCommon->cdsDocList.RecordCount();
}
BENCHMARK(BM_RefreshToPainted)->Unit(benchmark::kMillisecond)->Iterations(5);

// The list's statement exactly as the server runs it, with the same period as
// the window's (the last seven days and today), every column read as its type.
void BM_Baseline_BareSqliteSelect(benchmark::State& state) {
  World& world = TheWorld();
  sqlite3* db = nullptr;
  sqlite3_open_v2(world.Server.DatabaseArg().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  // The server's connection settings for reading (TStorage::ApplyConnectionSettings).
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  const char* sql = tavrel::kDocListStatement;
  const std::string from = QDate::currentDate().addDays(-7).toString(Qt::ISODate).toStdString();
  const std::string to = QDate::currentDate().toString(Qt::ISODate).toStdString();
  int64_t rows = 0, totals = 0;
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, from.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, to.c_str(), -1, SQLITE_STATIC);
    rows = totals = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 3));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 4));
      if (sqlite3_column_type(stmt, 5) != SQLITE_NULL) ++totals;
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 5));
      ++rows;
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  // The server stores the totals at its start: the statement must find them all.
  if (rows != kDocuments || totals != rows) state.SkipWithError("the list's rows or their stored totals are missing");
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_Baseline_BareSqliteSelect)->Unit(benchmark::kMillisecond)->Iterations(5);

const char* const kSortColumns[] = {"DOC_DATE", "FROM_NAME", "DOC_NUM"};

// Each iteration starts from the order the server delivered the list in (no
// index), as its baseline does.
void BM_TitleClickToPainted(benchmark::State& state) {
  World& world = TheWorld();
  TDBGrid& grid = world.Grid;
  const char* field = kSortColumns[state.range(0)];
  const int column = world.Column(field);
  TClientDataSet& list = DMCommon->cdsDocList;
  for (auto _ : state) {
    state.PauseTiming();
    list.SetIndexFieldNames(QString());
    list.First();
    world.Paint();
    state.ResumeTiming();
    FormMain->DBGridTitleClick(*grid.Column(column));
    world.Paint();
  }
  if (list.IndexFieldNames() != QLatin1String(field)) state.SkipWithError("the click did not sort");
  state.SetLabel(field);
}
BENCHMARK(BM_TitleClickToPainted)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

template <class Key>
struct TKeyRow {
  Key Value;
  int32_t Row;
};

template <class Key, class Less>
void SortKeys(benchmark::State& state, const std::vector<TKeyRow<Key>>& original, Less less) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TKeyRow<Key>> keys = original;
    state.ResumeTiming();
    std::stable_sort(keys.begin(), keys.end(), less);
    benchmark::DoNotOptimize(keys.data());
  }
}

// The same column's keys, read from the dataset in the server's order.
void BM_Baseline_StableSortOfTheSameKeys(benchmark::State& state) {
  TheWorld();
  TClientDataSet& list = DMCommon->cdsDocList;
  list.SetIndexFieldNames(QString());
  const char* name = kSortColumns[state.range(0)];
  const int field = list.FieldByName(name)->Index();
  const int rows = list.RecordCount();
  if (list.FieldByName(name)->DataType() == TFieldType::Date) {
    std::vector<TKeyRow<int32_t>> keys;
    for (int row = 0; row < rows; ++row)
      keys.push_back({int32_t(list.ValueAt(row, field).AsDate().toJulianDay()), row});
    SortKeys(state, keys, [](const auto& a, const auto& b) { return a.Value < b.Value; });
  } else {
    std::vector<char16_t> chars;
    std::vector<std::pair<size_t, qsizetype>> spans;
    for (int row = 0; row < rows; ++row) {
      const QString text = list.ValueAt(row, field).AsString();
      spans.emplace_back(chars.size(), text.size());
      const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
      chars.insert(chars.end(), units, units + text.size());
    }
    std::vector<TKeyRow<QStringView>> keys;
    for (int row = 0; row < rows; ++row)
      keys.push_back({QStringView(chars.data() + spans[size_t(row)].first, spans[size_t(row)].second), row});
    SortKeys(state, keys, [](const auto& a, const auto& b) { return a.Value.compare(b.Value) < 0; });
  }
  state.SetLabel(name);
}
BENCHMARK(BM_Baseline_StableSortOfTheSameKeys)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints each measure over its baseline once everything has run.
class TRatioReporter : public TTimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmain window over %d documents / baseline\n", kDocuments);
    Pair("main window: Обновить to painted", "BM_RefreshToPainted/iterations:5",
         "bare sqlite3 run of the server's statement", "BM_Baseline_BareSqliteSelect/iterations:5");
    for (int c = 0; c < 3; ++c) {
      char click[80], base[80];
      std::snprintf(click, sizeof click, "BM_TitleClickToPainted/%d/iterations:5", c);
      std::snprintf(base, sizeof base, "BM_Baseline_StableSortOfTheSameKeys/%d/iterations:5", c);
      Pair(std::string("main window: title click to painted, ") + kSortColumns[c], click,
           "std::stable_sort of the typed keys", base);
    }
  }

 private:
  void Pair(const std::string& measure, const std::string& run, const std::string& baseline, const std::string& base) {
    if (FTimes.count(run) && FTimes.count(base)) PrintRatio(measure, FTimes[run], baseline, FTimes[base], "ms");
  }
};

}  // namespace

int main(int argc, char** argv) {
  TRatioReporter reporter;
  return RunProgramBenchmarks(
      argc, argv, [] { TheWorldInstance.reset(); }, &reporter);
}
