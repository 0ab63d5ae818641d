// The main window over 100,000 documents of the period, with the real server:
// from "&Обновить" to the grid painted, and from a title click to the grid
// painted. Baselines in the same process: a bare sqlite3 SELECT of the same
// rows from the same file, and std::stable_sort of the same keys.
#include "appserver/storage/storage.h"
#include "bench/program_bench.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "modules/DReport.h"

#include <QRandomGenerator>
#include <algorithm>
#include <benchmark/benchmark.h>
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
  void Paint() { FormMain->ui.DBGrid->viewport()->repaint(); }
  int Column(const char* field) {
    TDBGrid& grid = *FormMain->ui.DBGrid;
    for (int i = 0; i < grid.ColumnCount(); ++i)
      if (grid.Column(i)->Field()->FieldName() == QLatin1String(field)) return i;
    qFatal("no column %s", field);
  }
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
    FormMain->ui.bbRefresh->Click();
    world.Paint();
  }
  state.counters["rows"] = DMCommon->cdsDocList.RecordCount();
}
BENCHMARK(BM_RefreshToPainted)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Baseline_BareSqliteSelect(benchmark::State& state) {
  World& world = TheWorld();
  sqlite3* db = nullptr;
  sqlite3_open_v2(world.Server.DatabaseArg().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  const char* sql =
      "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, f.NAME, t.NAME,"
      " (SELECT SUM(l.COUNT_NUM * l.PRICE) FROM lines l WHERE l.DOC_ID = d.DOC_ID)"
      " FROM documents d JOIN clients f ON f.CLIENT_ID = d.FROM_ID JOIN clients t ON t.CLIENT_ID = d.TO_ID"
      " WHERE d.DOC_DATE BETWEEN ? AND ?";
  const std::string from = QDate::currentDate().addDays(-7).toString(Qt::ISODate).toStdString();
  const std::string to = QDate::currentDate().toString(Qt::ISODate).toStdString();
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, from.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, to.c_str(), -1, SQLITE_STATIC);
    int64_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 6; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
      ++rows;
    }
    sqlite3_finalize(stmt);
    state.counters["rows"] = double(rows);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_Baseline_BareSqliteSelect)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TitleClickToPainted(benchmark::State& state) {
  World& world = TheWorld();
  TDBGrid& grid = *FormMain->ui.DBGrid;
  const int columns[] = {world.Column("DOC_DATE"), world.Column("FROM_NAME"), world.Column("DOC_NUM")};
  int i = 0;
  for (auto _ : state) {
    FormMain->DBGridTitleClick(*grid.Column(columns[i++ % 3]));
    world.Paint();
  }
}
BENCHMARK(BM_TitleClickToPainted)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_Baseline_StableSortOfTheSameKeys(benchmark::State& state) {
  World& world = TheWorld();
  TClientDataSet& list = DMCommon->cdsDocList;
  const char* fields[] = {"DOC_DATE", "FROM_NAME", "DOC_NUM"};
  std::vector<std::vector<std::pair<QString, int>>> keys(3);
  for (int f = 0; f < 3; ++f) {
    const int field = list.FieldByName(fields[f])->Index();
    for (int row = 0; row < list.RecordCount(); ++row)
      keys[size_t(f)].emplace_back(list.ValueAt(row, field).AsString(), row);
  }
  (void)world;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = keys[size_t(i++ % 3)];
    state.ResumeTiming();
    std::stable_sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_Baseline_StableSortOfTheSameKeys)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  return RunProgramBenchmarks(argc, argv, [] { TheWorldInstance.reset(); });
}
