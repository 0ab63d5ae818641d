// The document list of a period over the real server, at 10,000, 100,000 and
// 1,000,000 documents, on SQLite and (with DOCREG_PG_URL) on PostgreSQL:
//   List: the request until the last part is decoded into the client's columns;
//   Open: the list's dataset opened as the main window opens it (by DOC_NUM);
//   Baseline_Bare: the list as one statement that joins the clients' names
//     (the way the server read it once), run bare in this process, every
//     value of every row read (sqlite3 C API; libpq, the whole result at once);
//   Baseline_Scan: a bare scan of the period's documents with their stored
//     totals, no names (SQLite: the totals joined; PostgreSQL, JIT off: each
//     looked up by its key for a period of under 30% of the table, else
//     joined, its fastest ways), read the same way: the floor of any list;
//   Large: a period of 100,000 documents on a table of 10,000,000, through
//     the server (Large_List) beside its bare scan (Large_Scan), on both
//     storages, the ratios printed at the end with PostgreSQL's over SQLite's;
//   Memory: what the client holds for 1,000,000 rows, peak and after load, as
//     RSS above what the process held before, beside the raw values (texts as
//     UTF-8, an integer and a date 4 bytes each, a currency 8).
// Each timed figure comes with per_row (time per row), so that cost per row can be read
// across the sizes. The statements are the bench's own, so that another
// build's server (DOCREG_TAVREL) is measured beside the same baselines.
#include "appserver/storage/storage.h"
#include "bench/liststatements.h"
#include "bench/ratio_line.h"
#include "platform/data/columnstore.h"
#include "platform/data/dataset.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/support/tavrel_process.h"

#include <QCoreApplication>
#include <QFile>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <sqlite3.h>

namespace {

constexpr int kDocuments = 1'000'000;
constexpr int kLargeTable = 10'000'000;
constexpr int kLargePeriod = 100'000;
constexpr int kPerDay = 1000;  // documents a day: a period of N / 1000 days holds N
constexpr int kClients = 10'000;
const QDate kFirstDay(2024, 1, 1);
// The large table's period, in its middle.
const QDate kLargeFirstDay = kFirstDay.addDays(kLargeTable / kPerDay / 2);

QDate LastDay(QDate first, int rows) { return first.addDays(rows / kPerDay - 1); }

// The list's columns with the clients' names joined, as one statement.
// Clients named like real ones, documents numbered like real ones, each with
// its stored total; set-wise, as each storage writes a series fastest, into
// the schema the server made. The documents' indexes (as the schema has them)
// are made once, after the rows: kept row by row they took most of the time.
void Fill(const QString& databaseArg, bool postgres, int documents) {
  const QString n = QString::number(documents), c = QString::number(kClients), perDay = QString::number(kPerDay);
  const char* const indexes[][2] = {
      {"documents_date", "DOC_DATE"}, {"documents_from", "FROM_ID"}, {"documents_to", "TO_ID"}};
  QStringList statements;
  for (const auto& [index, column] : indexes) statements << QStringLiteral("DROP INDEX IF EXISTS ") + index;
  if (postgres) {
    // The rows are made to fit the keys: their foreign keys are not checked
    // one by one (the cluster's owner may say so).
    statements
        << "SET LOCAL session_replication_role = replica"
        << "INSERT INTO clients (CLIENT_ID, NAME) SELECT c, 'ООО «Промторг ' || (c * 7919 % 100003) || '»'"
           " FROM generate_series(1, " +
               c + ") c"
        << "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID)"
           " SELECT d, 'ТН-' || lpad((d::bigint * 7919 % 1000003)::text, 7, '0'), DATE '2024-01-01' + (d - 1) / " +
               perDay + ", 1 + d % " + c + ", 1 + (d * 31 + 7) % " + c + " FROM generate_series(1, " + n + ") d"
        << "INSERT INTO doc_totals (DOC_ID, TOTAL) SELECT d, d::bigint * 1234567 % 100000000000"
           " FROM generate_series(1, " +
               n + ") d";
  } else {
    const QString series = "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < %1) ";
    statements << series.arg(c) +
                      "INSERT INTO clients (CLIENT_ID, NAME) SELECT x, 'ООО «Промторг ' || (x * 7919 % 100003) || '»'"
                      " FROM s"
               << series.arg(n) +
                      "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID)"
                      " SELECT x, 'ТН-' || printf('%07d', x * 7919 % 1000003), date('2024-01-01', '+' || ((x - 1) / " +
                      perDay + ") || ' days'), 1 + x % " + c + ", 1 + (x * 31 + 7) % " + c + " FROM s"
               << series.arg(n) + "INSERT INTO doc_totals (DOC_ID, TOTAL) SELECT x, x * 1234567 % 100000000000 FROM s";
  }
  for (const auto& [index, column] : indexes)
    statements << QStringLiteral("CREATE INDEX %1 ON documents (%2)").arg(index, column);
  if (!postgres) {
    tavrel::TStorage storage(tavrel::TDatabaseSettings::Parse(databaseArg));
    tavrel::TWriteTransaction transaction(storage);
    for (const QString& sql : statements) storage.Run(sql);
    transaction.Commit();
    return;
  }
  // Then what autovacuum would do soon after: statistics, and the pages
  // marked visible for index-only reads.
  statements.prepend("BEGIN");
  statements << "COMMIT"
             << "VACUUM ANALYZE";
  PGconn* pg = PQconnectdb(databaseArg.toUtf8().constData());
  for (const QString& sql : statements) {
    PGresult* r = PQexec(pg, sql.toUtf8().constData());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) qFatal("postgres: %s", PQerrorMessage(pg));
    PQclear(r);
  }
  PQfinish(pg);
}

enum class TBare { Joined, Scan };

struct TRun {
  int64_t Rows = 0;
  int64_t RawBytes = 0;  // the values as the raw measure counts them
};

// A server over the list's database for one storage, the client connected.
struct TWorld {
  TWorld(TestStorage storage, int documents) : Storage(storage), Documents(documents), Server(storage) {
    if (!Server.Start()) qFatal("tavrel: %s", qPrintable(Server.Log()));
    Server.Stop();
    Fill(Server.DatabaseArg(), storage == TestStorage::Postgres, documents);
    if (!Server.Start()) qFatal("tavrel: %s", qPrintable(Server.Log()));
    Connection.SetPort(Server.Port());
    Connection.SetServerName(RemoteModules::kRdmCommon.ProgId);
    Connection.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
    Connection.Open();
  }

  static TParamList Period(QDate first, int rows) {
    return {{"FromDate", Variant(first)}, {"ToDate", Variant(LastDay(first, rows))}};
  }

  // One of the baselines' statements, bare.
  TRun Bare(int rows, TBare what = TBare::Joined, QDate firstDay = kFirstDay) {
    const QByteArray first = firstDay.toString(Qt::ISODate).toUtf8(),
                     last = LastDay(firstDay, rows).toString(Qt::ISODate).toUtf8();
    TRun run;
    if (Storage == TestStorage::Sqlite) {
      if (!Sqlite) {
        if (sqlite3_open_v2(Server.DatabaseArg().toUtf8().constData(), &Sqlite, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
          qFatal("sqlite3_open_v2: %s", sqlite3_errmsg(Sqlite));
      }
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(Sqlite, what == TBare::Joined ? kJoinedSqlite : kScanSqlite, -1, &stmt, nullptr) !=
          SQLITE_OK)
        qFatal("sqlite3_prepare_v2: %s", sqlite3_errmsg(Sqlite));
      sqlite3_bind_text(stmt, 1, first.constData(), int(first.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, last.constData(), int(last.size()), SQLITE_STATIC);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
        for (int c : {1, 3, 4}) {
          benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
          run.RawBytes += sqlite3_column_bytes(stmt, c);
        }
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, 2));
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 5));
        run.RawBytes += 4 + 4 + 8;
        ++run.Rows;
      }
      sqlite3_finalize(stmt);
      return run;
    }
    if (!Pg) {
      Pg = PQconnectdb(Server.DatabaseArg().toUtf8().constData());
      if (PQstatus(Pg) != CONNECTION_OK) qFatal("libpq: %s", PQerrorMessage(Pg));
    }
    // The scan at its best: no plan compiled for a keyed lookup per row.
    PQclear(PQexec(Pg, what == TBare::Scan ? "SET jit = off" : "RESET jit"));
    const char* values[] = {first.constData(), last.constData()};
    const char* sql = what == TBare::Joined    ? kJoinedPostgres
                      : rows < Documents * 0.3 ? kScanKeyedPostgres
                                               : kScanJoinedPostgres;
    PGresult* result = PQexecParams(Pg, sql, 2, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) qFatal("libpq: %s", PQerrorMessage(Pg));
    const int n = PQntuples(result);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < 6; ++c) {
        benchmark::DoNotOptimize(PQgetvalue(result, r, c));
        benchmark::DoNotOptimize(PQgetlength(result, r, c));
      }
      for (int c : {1, 3, 4}) run.RawBytes += PQgetlength(result, r, c);
      run.RawBytes += 4 + 4 + 8;
    }
    run.Rows = n;
    PQclear(result);
    return run;
  }

  ~TWorld() {
    if (Sqlite) sqlite3_close(Sqlite);
    if (Pg) PQfinish(Pg);
  }

  TestStorage Storage;
  int Documents;
  TavrelProcess Server;
  TSocketConnection Connection;
  sqlite3* Sqlite = nullptr;
  PGconn* Pg = nullptr;
};

std::map<std::pair<TestStorage, int>, std::unique_ptr<TWorld>> gWorlds;

TWorld& World(TestStorage storage, int documents = kDocuments) {
  auto& world = gWorlds[{storage, documents}];
  if (!world) world = std::make_unique<TWorld>(storage, documents);
  return *world;
}

TestStorage StorageOf(const benchmark::State& state) { return TestStorage(state.range(0)); }

void PerRow(benchmark::State& state, int64_t rows) {
  state.counters["rows"] = double(rows);
  // Seconds per row, shown in the time unit that suits it.
  state.counters["per_row"] =
      benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Bare(benchmark::State& state, TWorld& world, int rows, TBare what, QDate first) {
  TRun run;
  for (auto _ : state) run = world.Bare(rows, what, first);
  if (run.Rows != rows) state.SkipWithError("the statement gave another number of rows");
  PerRow(state, rows);
}

void BM_Baseline_Bare(benchmark::State& state) {
  Bare(state, World(StorageOf(state)), int(state.range(1)), TBare::Joined, kFirstDay);
}

void BM_Baseline_Scan(benchmark::State& state) {
  Bare(state, World(StorageOf(state)), int(state.range(1)), TBare::Scan, kFirstDay);
}

void List(benchmark::State& state, TWorld& world, int rows, QDate first) {
  const TParamList period = TWorld::Period(first, rows);
  int got = 0;
  for (auto _ : state) {
    TColumnarPacket columns;
    try {
      world.Connection.GetRecordColumns(RemoteModules::kDspDocList, period, columns);
    } catch (const Exception& e) {
      qFatal("%s\n%s", qPrintable(e.Message()), qPrintable(world.Server.Log().right(2000)));
    }
    got = columns.RowCount;
  }
  if (got != rows) state.SkipWithError("the list came with another number of rows");
  PerRow(state, rows);
}

void BM_List(benchmark::State& state) { List(state, World(StorageOf(state)), int(state.range(1)), kFirstDay); }

void BM_Large_List(benchmark::State& state) {
  List(state, World(StorageOf(state), kLargeTable), kLargePeriod, kLargeFirstDay);
}

void BM_Large_Scan(benchmark::State& state) {
  Bare(state, World(StorageOf(state), kLargeTable), kLargePeriod, TBare::Scan, kLargeFirstDay);
}

std::unique_ptr<TClientDataSet> DocList(TWorld& world, int rows) {
  auto ds = std::make_unique<TClientDataSet>(QStringLiteral("cdsDocList"));
  ds->SetRemoteServer(&world.Connection);
  ds->SetProviderName(RemoteModules::kDspDocList);
  ds->Params().CreateParam(TFieldType::DateTime, QStringLiteral("FromDate")).SetValue(Variant(kFirstDay));
  ds->Params().CreateParam(TFieldType::DateTime, QStringLiteral("ToDate")).SetValue(Variant(LastDay(kFirstDay, rows)));
  ds->SetIndexFieldNames(QStringLiteral("DOC_NUM"));
  return ds;
}

void BM_Open(benchmark::State& state) {
  TWorld& world = World(StorageOf(state));
  const int rows = int(state.range(1));
  int got = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto ds = DocList(world, rows);
    state.ResumeTiming();
    ds->Open();
    got = ds->RecordCount();
    state.PauseTiming();
    ds.reset();
    state.ResumeTiming();
  }
  if (got != rows) state.SkipWithError("the list opened with another number of rows");
  PerRow(state, rows);
}

// kB of one line of /proc/self/status.
int64_t StatusKb(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qsizetype(strlen(key))).trimmed().split(' ').first().toLongLong();
  return -1;
}

void ResetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

void BM_Memory(benchmark::State& state) {
  TWorld& world = World(StorageOf(state));
  const TRun raw = world.Bare(kDocuments);
  double peak = 0, held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto ds = DocList(world, kDocuments);
    malloc_trim(0);  // what earlier runs freed is not counted as held now
    ResetPeak();
    const int64_t before = StatusKb("VmRSS:");
    state.ResumeTiming();
    ds->Open();
    state.PauseTiming();
    peak = double(StatusKb("VmHWM:") - before) * 1024;
    held = double(StatusKb("VmRSS:") - before) * 1024;
    if (ds->RecordCount() != kDocuments) state.SkipWithError("the list opened with another number of rows");
    ds.reset();
    state.ResumeTiming();
  }
  state.counters["raw_MB"] = double(raw.RawBytes) / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["held_MB"] = held / 1e6;
  state.counters["peak_per_held"] = peak / held;
  state.counters["held_per_raw"] = held / double(raw.RawBytes);
}

// The same for the columns alone, as the connection decodes them: the memory
// of the receiving path, without the dataset's order.
void BM_MemoryColumns(benchmark::State& state) {
  TWorld& world = World(StorageOf(state));
  const TRun raw = world.Bare(kDocuments);
  const TParamList period = TWorld::Period(kFirstDay, kDocuments);
  double peak = 0, held = 0, columnBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto columns = std::make_unique<TColumnarPacket>();
    malloc_trim(0);
    ResetPeak();
    const int64_t before = StatusKb("VmRSS:");
    state.ResumeTiming();
    world.Connection.GetRecordColumns(RemoteModules::kDspDocList, period, *columns);
    state.PauseTiming();
    peak = double(StatusKb("VmHWM:") - before) * 1024;
    held = double(StatusKb("VmRSS:") - before) * 1024;
    columnBytes = 0;
    for (const TColumn& column : columns->Columns) columnBytes += double(column.MemoryBytes());
    if (columns->RowCount != kDocuments) state.SkipWithError("the list came with another number of rows");
    columns.reset();
    state.ResumeTiming();
  }
  state.counters["raw_MB"] = double(raw.RawBytes) / 1e6;
  state.counters["columns_MB"] = columnBytes / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["held_MB"] = held / 1e6;
  state.counters["peak_per_held"] = peak / held;
  state.counters["held_per_raw"] = held / double(raw.RawBytes);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (TestStorage storage : TestStorages())
    for (int rows : {10'000, 100'000, 1'000'000}) b->Args({int64_t(storage), rows});
  b->ArgNames({"storage", "rows"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void Storages(benchmark::internal::Benchmark* b) {
  for (TestStorage storage : TestStorages()) b->Args({int64_t(storage)});
  b->ArgNames({"storage"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

// The memory first, in a process that has held no list yet.
BENCHMARK(BM_MemoryColumns)->Apply(Storages);
BENCHMARK(BM_Memory)->Apply(Storages);
BENCHMARK(BM_Baseline_Bare)->Apply(Sizes)->MinTime(1.0);
BENCHMARK(BM_Baseline_Scan)->Apply(Sizes)->MinTime(1.0);
BENCHMARK(BM_List)->Apply(Sizes)->MinTime(1.0);
BENCHMARK(BM_Open)->Apply(Sizes)->MinTime(1.0);
// Last: the large tables are built on first use.
BENCHMARK(BM_Large_Scan)->Apply(Storages)->Iterations(5);
BENCHMARK(BM_Large_List)->Apply(Storages)->Iterations(5);

// The list beside its floor, and the large table's period on each storage.
class TListReporter : public TTimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nthe list through tavrel / a bare scan of the documents with their totals\n");
    const char* const names[] = {"SQLite", "PostgreSQL"};
    for (TestStorage storage : TestStorages()) {
      const std::string s = std::to_string(int(storage));
      for (const char* rows : {"10000", "100000", "1000000"}) {
        const std::string size = "/storage:" + s + "/rows:" + rows + "/min_time:1.000/real_time";
        Ratio(std::string("document list of ") + rows + " rows, " + names[int(storage)], "BM_List" + size,
              "bare scan of the documents with their totals", "BM_Baseline_Scan" + size);
        Ratio(std::string("joined statement of ") + rows + " rows, " + names[int(storage)], "BM_Baseline_Bare" + size,
              "bare scan of the documents with their totals", "BM_Baseline_Scan" + size);
      }
      const std::string large = "/storage:" + s + "/iterations:5/real_time";
      Ratio(std::string("100k of 10M documents, ") + names[int(storage)], "BM_Large_List" + large,
            "bare scan of the documents with their totals", "BM_Large_Scan" + large);
    }
    Ratio("100k of 10M documents through tavrel, PostgreSQL", "BM_Large_List/storage:1/iterations:5/real_time",
          "the same on SQLite", "BM_Large_List/storage:0/iterations:5/real_time");
  }

 private:
  void Ratio(const std::string& measure, const std::string& run, const std::string& baseline, const std::string& base) {
    const auto r = FTimes.find(run), b = FTimes.find(base);
    if (r != FTimes.end() && b != FTimes.end()) PrintRatio(measure, r->second, baseline, b->second, "ms");
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::printf("storage 0 = SQLite, 1 = PostgreSQL (DOCREG_PG_URL); %d clients, %d documents a day\n", kClients,
              kPerDay);
  benchmark::Initialize(&argc, argv);
  TListReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gWorlds.clear();
  return 0;
}
