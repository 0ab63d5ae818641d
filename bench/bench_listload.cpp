// The main window over a period of 10,000,000 documents (DOCREG_BENCH_ROWS to
// change it), with the real server, on SQLite and (with DOCREG_PG_URL) on
// PostgreSQL: from "&Обновить" pressed to
//   FirstScreen: the grid painted with the list's first rows (the click done);
//   Whole: the last row in the dataset and the grid painted again;
// and, while the list loads, the longest frame of the event loop (the longest
// gap between the turns of a 1 ms timer, the click's own frame apart), and the
// memory a row takes (the process's RSS after the load above its RSS with the
// list closed). Baseline in the same process: a bare run of the server's own
// statement over the same database (sqlite3 C API; libpq, the whole result at
// once), every value of every row read.
#include "app/createmodules.h"
#include "appserver/storage/storage.h"
#include "bench/liststatements.h"
#include "bench/ratio_line.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "platform/ui/application.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/tbitbtn.h"
#include "tests/support/controls.h"
#include "tests/support/tavrel_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <sqlite3.h>

namespace {

constexpr int kClients = 10'000;
const QDate kToday = QDate::currentDate();

int Documents() {
  bool ok = false;
  const int rows = qEnvironmentVariableIntValue("DOCREG_BENCH_ROWS", &ok);
  return ok && rows > 0 ? rows : 10'000'000;
}

// Clients named like real ones, documents numbered like real ones (out of the
// order the server reads them in), each with its stored total, all dated in
// the main window's default period; set-wise, as each storage writes a series fastest.
void Fill(const QString& databaseArg, bool postgres) {
  tavrel::TStorage storage(tavrel::TDatabaseSettings::Parse(databaseArg));
  storage.CreateSchema();
  tavrel::TWriteTransaction transaction(storage);
  const QString n = QString::number(Documents()), c = QString::number(kClients);
  const QVariant today = storage.DateParam(kToday);
  if (postgres) {
    storage.Run(
        "INSERT INTO clients (CLIENT_ID, NAME) SELECT c, 'ООО «Промторг ' || (c * 7919 % 100003) || '»'"
        " FROM generate_series(1, " +
        c + ") c");
    storage.Run(
        "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID)"
        " SELECT d, 'ТН-' || lpad((d::bigint * 7919 % 10000019)::text, 8, '0'), CAST(? AS date) - d % 7,"
        " 1 + d % " +
            c + ", 1 + (d * 31 + 7) % " + c + " FROM generate_series(1, " + n + ") d",
        {today});
    storage.Run(
        "INSERT INTO doc_totals (DOC_ID, TOTAL) SELECT d, d::bigint * 1234567 % 100000000000"
        " FROM generate_series(1, " +
        n + ") d");
  } else {
    const QString series = "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < %1) ";
    storage.Run(
        series.arg(c) +
        "INSERT INTO clients (CLIENT_ID, NAME) SELECT x, 'ООО «Промторг ' || (x * 7919 % 100003) || '»' FROM s");
    storage.Run(series.arg(n) +
                    "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID)"
                    " SELECT x, 'ТН-' || printf('%08d', x * 7919 % 10000019), date(?, '-' || (x % 7) || ' days'),"
                    " 1 + x % " +
                    c + ", 1 + (x * 31 + 7) % " + c + " FROM s",
                {today});
    storage.Run(series.arg(n) + "INSERT INTO doc_totals (DOC_ID, TOTAL) SELECT x, x * 1234567 % 100000000000 FROM s");
  }
  transaction.Commit();
}

qint64 RssBytes() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// A server over its own filled database.
struct TServer {
  explicit TServer(TestStorage storage) : Storage(storage), Process(storage) {
    if (!Process.Start()) qFatal("tavrel: %s", qPrintable(Process.Log()));
    Process.Stop();
    Fill(Process.DatabaseArg(), storage == TestStorage::Postgres);
    if (!Process.Start()) qFatal("tavrel: %s", qPrintable(Process.Log()));
  }
  ~TServer() {
    if (Sqlite) sqlite3_close(Sqlite);
    if (Pg) PQfinish(Pg);
  }

  // The server's statement, bare, for the window's period; the rows it gave.
  int64_t Bare() {
    const QByteArray first = kToday.addDays(-7).toString(Qt::ISODate).toUtf8(),
                     last = kToday.toString(Qt::ISODate).toUtf8();
    int64_t rows = 0;
    if (Storage == TestStorage::Sqlite) {
      if (!Sqlite) {
        if (sqlite3_open_v2(Process.DatabaseArg().toUtf8().constData(), &Sqlite, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
          qFatal("sqlite3_open_v2: %s", sqlite3_errmsg(Sqlite));
        // The server's connection settings for reading (TStorage::ApplyConnectionSettings).
        sqlite3_exec(Sqlite, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
        sqlite3_exec(Sqlite, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
      }
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(Sqlite, kJoinedSqlite, -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("sqlite3_prepare_v2: %s", sqlite3_errmsg(Sqlite));
      sqlite3_bind_text(stmt, 1, first.constData(), int(first.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, last.constData(), int(last.size()), SQLITE_STATIC);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
        for (int c : {1, 2, 3, 4}) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 5));
        ++rows;
      }
      sqlite3_finalize(stmt);
      return rows;
    }
    if (!Pg) {
      Pg = PQconnectdb(Process.DatabaseArg().toUtf8().constData());
      if (PQstatus(Pg) != CONNECTION_OK) qFatal("libpq: %s", PQerrorMessage(Pg));
    }
    const QByteArray sql(kJoinedPostgres);
    const char* values[] = {first.constData(), last.constData()};
    PGresult* result = PQexecParams(Pg, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) qFatal("libpq: %s", PQerrorMessage(Pg));
    rows = PQntuples(result);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 6; ++c) benchmark::DoNotOptimize(PQgetvalue(result, int(r), c));
    PQclear(result);
    return rows;
  }

  TestStorage Storage;
  TavrelProcess Process;
  sqlite3* Sqlite = nullptr;
  PGconn* Pg = nullptr;
};

// The application with its modules and main window, once per process.
struct TProgram {
  TProgram() {
    App = std::make_unique<TApplication>();
    CreateModules();
  }
  void PointAt(TServer& server) {
    if (DMCommon->scCommon.Port() == server.Process.Port()) return;
    DMCommon->cdsDocList.Close();
    DMCommon->scCommon.Close();
    DMCommon->scCommon.SetPort(server.Process.Port());
    if (!FormMain->isVisible()) {
      FormMain->show();  // its first load, let come whole
      QApplication::processEvents();
      while (DMCommon->DocListLoader.Loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  std::unique_ptr<TApplication> App;
};

std::map<TestStorage, std::unique_ptr<TServer>> gServers;
std::unique_ptr<TProgram> gProgram;

TServer& Server(TestStorage storage) {
  auto& server = gServers[storage];
  if (!server) server = std::make_unique<TServer>(storage);
  return *server;
}

TProgram& Program() {
  if (!gProgram) gProgram = std::make_unique<TProgram>();
  return *gProgram;
}

TestStorage StorageOf(const benchmark::State& state) { return TestStorage(state.range(0)); }

// One load's figures, in milliseconds and bytes.
struct TLoad {
  double FirstScreen = 0, Whole = 0, LongestFrame = 0;
  double BytesPerRow = 0;
  int Rows = 0;
};
std::map<TestStorage, TLoad> gLoads;  // the last of each storage

TLoad Load() {
  TClientDataSet& list = DMCommon->cdsDocList;
  TDBGrid& grid = Control<TDBGrid>(*FormMain, "DBGrid");
  list.Close();
  malloc_trim(0);
  const qint64 before = RssBytes();
  TLoad load;
  QElapsedTimer clock;
  clock.start();
  Control<TBitBtn>(*FormMain, "bbRefresh").Click();
  grid.viewport()->repaint();
  load.FirstScreen = double(clock.nsecsElapsed()) / 1e6;
  // The turns of the event loop while the rest arrives.
  QElapsedTimer turn;
  turn.start();
  qint64 longest = 0;
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, turn.nsecsElapsed()), turn.restart(); });
  beat.start(1);
  while (DMCommon->DocListLoader.Loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  beat.stop();
  longest = std::max(longest, turn.nsecsElapsed());
  grid.viewport()->repaint();
  load.Whole = double(clock.nsecsElapsed()) / 1e6;
  load.LongestFrame = double(longest) / 1e6;
  load.Rows = list.RecordCount();
  load.BytesPerRow = load.Rows > 0 ? double(RssBytes() - before) / load.Rows : 0;
  return load;
}

void BM_Refresh(benchmark::State& state) {
  TServer& server = Server(StorageOf(state));
  Program().PointAt(server);
  TLoad load;
  for (auto _ : state) {
    load = Load();
    state.SetIterationTime(load.Whole / 1000);
  }
  if (load.Rows != Documents()) state.SkipWithError("the list came with another number of rows");
  gLoads[server.Storage] = load;
  state.counters["rows"] = load.Rows;
  state.counters["first_screen_ms"] = load.FirstScreen;
  state.counters["longest_frame_ms"] = load.LongestFrame;
  state.counters["bytes_per_row"] = load.BytesPerRow;
}

void BM_Baseline_Bare(benchmark::State& state) {
  TServer& server = Server(StorageOf(state));
  int64_t rows = 0;
  for (auto _ : state) rows = server.Bare();
  if (rows != Documents()) state.SkipWithError("the statement gave another number of rows");
  state.counters["rows"] = double(rows);
}

void Storages(benchmark::internal::Benchmark* b) {
  for (TestStorage storage : TestStorages()) b->Arg(int(storage));
}

BENCHMARK(BM_Baseline_Bare)->Apply(Storages)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Refresh)->Apply(Storages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

class TRatioReporter : public TTimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmain window over a period of %d documents / baseline\n", Documents());
    for (TestStorage storage : TestStorages()) {
      const int s = int(storage);
      const std::string name = TestStorageName(storage);
      const std::string bare = "BM_Baseline_Bare/" + std::to_string(s) + "/iterations:2";
      if (!FTimes.count(bare) || !gLoads.count(storage)) continue;
      const TLoad& load = gLoads[storage];
      const std::string baseline = "bare run of the server's statement, " + name;
      PrintRatio("main window, " + name + ": Обновить to the first screen", load.FirstScreen, baseline, FTimes[bare],
                 "ms");
      PrintRatio("main window, " + name + ": Обновить to the whole list painted", load.Whole, baseline, FTimes[bare],
                 "ms");
      PrintRatio("main window, " + name + ": longest event-loop frame while it loads", load.LongestFrame,
                 "the frame budget", 50, "ms");
      std::printf("  memory, %s: %.1f bytes a row (%d rows)\n", name.c_str(), load.BytesPerRow, load.Rows);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gProgram.reset();
  gServers.clear();
  return 0;
}
