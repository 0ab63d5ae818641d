// The application server end to end: the document list through tavrel beside
// the statement the server runs for it, run bare (sqlite3, libpq), and many
// client connections at once beside pgbench -S on the same PostgreSQL cluster.
//
//   DocList/N: the document list of N documents through tavrel (query, encode,
//     transfer, decode into a TClientDataSet sorted by DOC_NUM), beside
//   SqliteBaseline/N: the list as one statement that joins the clients'
//     names (the way the server read it once) by the sqlite3 C API in
//     process over the same file, and
//   SqliteScan/N: a bare scan of the period's documents with their stored
//     totals, no names, the same way: the floor of any list;
//   PgDocList/N, PgBaseline/N, PgScan/N: the same on PostgreSQL, the
//     baselines by libpq (the scan with JIT off: the period is the whole
//     table, whose totals a join reads fastest).
//   The statements are the bench's own, so that another build's server
//   (DOCREG_TAVREL) is measured beside the same baselines.
//   Load: many client connections at once, each on a thread of its own, run
//     for a fixed time once all are connected (DOCREG_BENCH_SECONDS, 20 by
//     default): calls per second and each call's latency, p50, p99 and max,
//     beside pgbench -S run on the same PostgreSQL cluster in the same run:
//       mixed: 100 clients, ClientName calls with one apply in 11, on SQLite
//         and on PostgreSQL, beside pgbench -S -c 100;
//       small: 1,000 clients of ClientName calls on PostgreSQL, the server
//         started with --db-connections 20 (when it has the option), beside
//         pgbench -S -c 20.
//     PostgreSQL runs need DOCREG_PG_URL (scripts/pg-temp); pgbench keeps its
//     tables in a scratch database of that cluster.
#include "appserver/storage/storage.h"
#include "bench/liststatements.h"
#include "bench/ratio_line.h"
#include "platform/data/dataset.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/support/tavrel_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <semaphore>
#include <sqlite3.h>
#include <sys/resource.h>
#include <thread>

namespace {

const QDate kFirst(2024, 1, 1), kLast(2024, 12, 31);
constexpr int kClients = 20;

// The list's columns with the clients' names joined, as one statement.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    abort();
  }
}

// A database of "documents" documents with two lines each, spread over a year.
struct TBenchDatabase {
  QTemporaryDir Dir;
  QString Path;
  std::unique_ptr<TavrelProcess> Server;

  explicit TBenchDatabase(int documents) : Path(Dir.filePath("bench.sqlite")) {
    tavrel::TStorage(tavrel::TDatabaseSettings::Parse(Path)).CreateSchema();
    sqlite3* db = nullptr;
    Check(sqlite3_open(Path.toUtf8().constData(), &db), db);
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO clients (CLIENT_ID, NAME, INN) VALUES (?, ?, ?)", -1, &st, nullptr);
    for (int c = 1; c <= kClients; ++c) {
      const QByteArray name = QStringLiteral("ООО \"Клиент %1\"").arg(c).toUtf8();
      sqlite3_bind_int(st, 1, c);
      sqlite3_bind_text(st, 2, name.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, "7701234567", -1, SQLITE_STATIC);
      Check(sqlite3_step(st), db);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_stmt* doc = nullptr;
    sqlite3_stmt* line = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, ?, ?)",
                       -1, &doc, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, ?, ?, ?, ?)", -1,
                       &line, nullptr);
    for (int d = 1; d <= documents; ++d) {
      const QByteArray num = QStringLiteral("ТН-%1").arg((d * 7919) % documents, 7, 10, QLatin1Char('0')).toUtf8();
      const QByteArray date = kFirst.addDays(d % 366).toString(Qt::ISODate).toLatin1();
      sqlite3_bind_int(doc, 1, d);
      sqlite3_bind_text(doc, 2, num.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(doc, 3, date.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(doc, 4, 1 + d % kClients);
      sqlite3_bind_int(doc, 5, 1 + (d + 1) % kClients);
      Check(sqlite3_step(doc), db);
      sqlite3_reset(doc);
      for (int l = 1; l <= 2; ++l) {
        sqlite3_bind_int(line, 1, d);
        sqlite3_bind_int(line, 2, l);
        sqlite3_bind_text(line, 3, "Бумага офисная А4, пачка", -1, SQLITE_STATIC);
        sqlite3_bind_int64(line, 4, int64_t(1 + d % 50) * 10000);
        sqlite3_bind_int64(line, 5, int64_t(250 + d % 1000) * 10000 + 5000);
        Check(sqlite3_step(line), db);
        sqlite3_reset(line);
      }
    }
    sqlite3_finalize(doc);
    sqlite3_finalize(line);
    char upd[200];
    snprintf(upd, sizeof upd, "UPDATE sequences SET VALUE = CASE NAME WHEN 'client' THEN %d ELSE %d END", kClients,
             documents);
    Check(sqlite3_exec(db, upd, nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    Server = std::make_unique<TavrelProcess>();
    Server->UseDatabase(Path);
    if (!Server->Start()) {
      fprintf(stderr, "tavrel did not start: %s\n", qPrintable(Server->Log()));
      abort();
    }
  }
};

// The lists' databases and their servers, kept from one benchmark of a size to
// the next; let go before the loads, whose pgbench needs the cluster's
// connections.
std::map<int, std::unique_ptr<TBenchDatabase>> gDatabases;

TBenchDatabase& Database(int documents) {
  auto& db = gDatabases[documents];
  if (!db) db = std::make_unique<TBenchDatabase>(documents);
  return *db;
}

// The list through tavrel on "port": opened, decoded and sorted by DOC_NUM.
void DocList(benchmark::State& state, quint16 port) {
  TSocketConnection connection;
  connection.SetPort(port);
  connection.SetServerName(RemoteModules::kRdmCommon.ProgId);
  connection.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
  connection.SetReplyTimeoutMs(600000);
  TClientDataSet cds(QStringLiteral("cdsDocList"));
  cds.SetRemoteServer(&connection);
  cds.SetProviderName(RemoteModules::kDspDocList);
  cds.Params().CreateParam(TFieldType::DateTime, RemoteModules::kParamFromDate).SetAsDate(TDateTime::FromDate(kFirst));
  cds.Params().CreateParam(TFieldType::DateTime, RemoteModules::kParamToDate).SetAsDate(TDateTime::FromDate(kLast));
  cds.SetIndexFieldNames(QStringLiteral("DOC_NUM"));
  for (auto _ : state) {
    cds.Close();
    cds.Open();
    if (cds.RecordCount() != state.range(0)) state.SkipWithError("wrong row count");
  }
  state.counters["rows"] = double(cds.RecordCount());
}

void BM_DocList(benchmark::State& state) { DocList(state, Database(int(state.range(0))).Server->Port()); }

// The same documents in a fresh database of the PostgreSQL cluster, in the
// schema the server made, written by the cluster itself; the totals stored as
// the server stores them (every count a whole number of units, so each line's
// amount is exact).
struct TPgBenchDatabase {
  QTemporaryDir Dir;
  QString Url;
  std::unique_ptr<TavrelProcess> Server;

  explicit TPgBenchDatabase(int documents) : Url(FreshDatabase(TestStorage::Postgres, Dir.path())) {
    Server = std::make_unique<TavrelProcess>(TestStorage::Postgres);
    Server->UseDatabase(Url);
    if (!Server->Start()) {
      std::fprintf(stderr, "tavrel did not start: %s\n", qPrintable(Server->Log()));
      abort();
    }
    PGconn* pg = PQconnectdb(Url.toUtf8().constData());
    const std::string n = std::to_string(documents), c = std::to_string(kClients);
    const std::string statements[] = {
        "BEGIN",
        "INSERT INTO clients (CLIENT_ID, NAME, INN) SELECT c, 'ООО \"Клиент ' || c || '\"', '7701234567'"
        " FROM generate_series(1, " +
            c + ") c",
        "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID)"
        " SELECT d, 'ТН-' || lpad((d::bigint * 7919 % " +
            n +
            ")::text, 7, '0'), DATE '2024-01-01' + d % 366,"
            " 1 + d % " +
            c + ", 1 + (d + 1) % " + c + " FROM generate_series(1, " + n + ") d",
        "INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE)"
        " SELECT d, l, 'Бумага офисная А4, пачка', (1 + d % 50)::bigint * 10000, (250 + d % 1000)::bigint * 10000 + "
        "5000"
        " FROM generate_series(1, " +
            n + ") d, generate_series(1, 2) l",
        "INSERT INTO doc_totals (DOC_ID, TOTAL) SELECT DOC_ID, SUM(COUNT_NUM / 10000 * PRICE) FROM lines GROUP BY "
        "DOC_ID",
        "SELECT setval('client_id_seq', " + c + "), setval('document_id_seq', " + n + ")",
        "COMMIT",
        "VACUUM ANALYZE"};
    for (const std::string& sql : statements) {
      PGresult* r = PQexec(pg, sql.c_str());
      if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "postgres: %s\n", PQerrorMessage(pg));
        abort();
      }
      PQclear(r);
    }
    PQfinish(pg);
  }
};

std::map<int, std::unique_ptr<TPgBenchDatabase>> gPgDatabases;

TPgBenchDatabase& PgDatabase(int documents) {
  auto& db = gPgDatabases[documents];
  if (!db) db = std::make_unique<TPgBenchDatabase>(documents);
  return *db;
}

void BM_PgDocList(benchmark::State& state) { DocList(state, PgDatabase(int(state.range(0))).Server->Port()); }

// A baseline's statement by libpq in process: prepared once, each row's every
// value read.
void PgBare(benchmark::State& state, const char* sql) {
  TPgBenchDatabase& db = PgDatabase(int(state.range(0)));
  PGconn* pg = PQconnectdb(db.Url.toUtf8().constData());
  PQclear(PQexec(pg, sql == kScanJoinedPostgres ? "SET jit = off" : "RESET jit"));
  PGresult* prepared = PQprepare(pg, "list", sql, 2, nullptr);
  if (PQresultStatus(prepared) != PGRES_COMMAND_OK) state.SkipWithError(PQerrorMessage(pg));
  PQclear(prepared);
  const char* const params[] = {"2024-01-01", "2024-12-31"};
  int64_t rows = 0, totals = 0;
  for (auto _ : state) {
    PGresult* r = PQexecPrepared(pg, "list", 2, params, nullptr, nullptr, 0);
    rows = PQntuples(r);
    totals = 0;
    int64_t checksum = 0;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < 6; ++column) checksum += PQgetlength(r, row, column);
      benchmark::DoNotOptimize(PQgetvalue(r, row, 1));
      if (!PQgetisnull(r, row, 5)) ++totals;
    }
    benchmark::DoNotOptimize(checksum);
    PQclear(r);
  }
  PQfinish(pg);
  if (rows != state.range(0) || totals != rows)
    state.SkipWithError("the list's rows or their stored totals are missing");
  state.counters["rows"] = double(rows);
}

// The server's connection settings for reading (TStorage::ApplyConnectionSettings).
void ServerReadSettings(sqlite3* handle) {
  Check(sqlite3_exec(handle, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr), handle);
  Check(sqlite3_exec(handle, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr), handle);
}

void BM_PgBaseline(benchmark::State& state) { PgBare(state, kJoinedPostgres); }
void BM_PgScan(benchmark::State& state) { PgBare(state, kScanJoinedPostgres); }

// A baseline's statement with the server's settings, every column read as
// its type.
void SqliteBare(benchmark::State& state, const char* sql) {
  TBenchDatabase& db = Database(int(state.range(0)));
  sqlite3* handle = nullptr;
  sqlite3_open_v2(db.Path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
  ServerReadSettings(handle);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(handle, sql, -1, &st, nullptr), handle);
  int64_t rows = 0, totals = 0;
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, "2024-01-01", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "2024-12-31", -1, SQLITE_STATIC);
    rows = totals = 0;
    int64_t checksum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      checksum += sqlite3_column_int(st, 0);
      checksum += sqlite3_column_bytes(st, 1) + sqlite3_column_bytes(st, 2);
      checksum += sqlite3_column_bytes(st, 3) + sqlite3_column_bytes(st, 4);
      if (sqlite3_column_type(st, 5) != SQLITE_NULL) ++totals;
      checksum += sqlite3_column_int64(st, 5);
      benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
      ++rows;
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(checksum);
  }
  sqlite3_finalize(st);
  sqlite3_close(handle);
  // The server stores the totals at its start: the statement must find them all.
  if (rows != state.range(0) || totals != rows)
    state.SkipWithError("the list's rows or their stored totals are missing");
  state.counters["rows"] = double(rows);
}

void BM_SqliteBaseline(benchmark::State& state) { SqliteBare(state, kJoinedSqlite); }
void BM_SqliteScan(benchmark::State& state) { SqliteBare(state, kScanSqlite); }

BENCHMARK(BM_DocList)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteBaseline)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteScan)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Load ----

double LoadSeconds() {
  bool ok = false;
  const double seconds = qEnvironmentVariable("DOCREG_BENCH_SECONDS").toDouble(&ok);
  return ok && seconds > 0 ? seconds : 20;
}

// The figures of a load run; latencies in milliseconds.
struct TLoad {
  double Seconds = 0;
  std::vector<double> Latencies;
  std::vector<double> Applies;  // the applies' among them, in a mixed load
  int64_t Failures = 0;
  std::string FirstFailure;
  bool Connected = false;     // of one client
  int Connections = 0;        // of all: those connected and served their first call
  double ConnectSeconds = 0;  // until all had connected

  double Rate() const { return Seconds > 0 ? double(Latencies.size()) / Seconds : 0; }
  double Percentile(double p) { return PercentileOf(Latencies, p); }
  static double PercentileOf(std::vector<double>& latencies, double p) {
    if (latencies.empty()) return 0;
    std::sort(latencies.begin(), latencies.end());
    return latencies[size_t(std::ceil(p * double(latencies.size())) - 1)];
  }
  void Report(benchmark::State& state) {
    state.counters["calls_per_s"] = Rate();
    state.counters["p50_ms"] = Percentile(0.50);
    state.counters["p99_ms"] = Percentile(0.99);
    state.counters["max_ms"] = Latencies.empty() ? 0 : Latencies.back();
    if (!Applies.empty()) {
      state.counters["apply_p99_ms"] = PercentileOf(Applies, 0.99);
      state.counters["apply_max_ms"] = Applies.back();
    }
    state.counters["failures"] = double(Failures);
    state.counters["connected"] = double(Connections);
    state.counters["connect_s"] = ConnectSeconds;
    if (Failures > 0)
      std::fprintf(stderr, "%lld calls failed, the first: %s\n", (long long)Failures, FirstFailure.c_str());
  }
};

// The results of every load run by name, for the table printed at the end.
std::map<std::string, TLoad>& Loads() {
  static std::map<std::string, TLoad> loads;
  return loads;
}

constexpr int kConnectingAtOnce = 40;
constexpr int kLoadClient = 1000;  // the first id of the clients the load's applies change

// A database for the load: the clients the calls name, and one client of its
// own for each connection's applies.
QString LoadDatabase(TestStorage storage, const QString& dir, int connections) {
  const QString arg = FreshDatabase(storage, dir);
  tavrel::TStorage db(tavrel::TDatabaseSettings::Parse(arg));
  db.CreateSchema();
  tavrel::TWriteTransaction transaction(db);
  for (int c = 1; c <= kClients; ++c)
    db.Run("INSERT INTO clients (CLIENT_ID, NAME, INN) VALUES (?, ?, ?)",
           {c, QStringLiteral("ООО «Клиент %1»").arg(c), QStringLiteral("7701234567")});
  for (int c = 0; c < connections; ++c)
    db.Run("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)",
           {kLoadClient + c, QStringLiteral("Нагрузка %1").arg(c)});
  transaction.Commit();
  return arg;
}

void Connect(TSocketConnection& connection, quint16 port) {
  connection.SetPort(port);
  connection.SetServerName(RemoteModules::kRdmCommon.ProgId);
  connection.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
  connection.SetReplyTimeoutMs(120000);
}

// Counts a thread as done however it leaves.
struct TDone {
  std::atomic<int>& Count;
  ~TDone() { ++Count; }
};

// "connections" clients on threads of their own; each connects and makes a
// first call, then all run for "seconds" at once: ClientName calls, and when
// "mixed", every eleventh call an apply changing the client's own row.
TLoad RunLoad(quint16 port, int connections, bool mixed, double seconds) {
  std::vector<TLoad> perThread(static_cast<size_t>(connections));
  // Workstations do not all connect within the same millisecond: a few dozen
  // connect at a time, past the listening socket's backlog of 50 otherwise.
  std::counting_semaphore<> connecting(kConnectingAtOnce);
  std::atomic<int> ready{0}, done{0};
  std::atomic<bool> go{false};
  std::chrono::steady_clock::time_point end;
  std::vector<std::thread> threads;
  const auto begin = std::chrono::steady_clock::now();
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      TLoad& load = perThread[size_t(c)];
      const TDone finished(done);
      const auto fail = [&load](const char* what) {
        if (load.Failures++ == 0) load.FirstFailure = what;
      };
      TSocketConnection connection;
      Connect(connection, port);
      const int clientId = kLoadClient + c;
      TDataPacket clients;
      TRow row;
      connecting.acquire();
      try {
        if (mixed) {
          clients = connection.GetRecords(RemoteModules::kDspClient, {});
          for (const TRow& r : clients.Rows)
            if (r[0].AsInteger() == clientId) row = r;
        } else {
          connection.AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(1))});
        }
      } catch (const std::exception& e) {
        fail(e.what());
      }
      connecting.release();
      ++ready;
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (load.Failures > 0) return;  // never connected
      load.Connected = true;
      load.Latencies.reserve(100000);
      for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        try {
          if (mixed && i % 11 == 10) {
            TDelta d;
            d.Fields = clients.Fields;
            TChange ch;
            ch.Kind = TUpdateKind::Modify;
            ch.Old = row;
            const QString address = QStringLiteral("Адрес %1").arg(i);
            ch.Changed[3] = Variant(address);
            d.Changes.push_back(ch);
            const TApplyResult r = connection.ApplyUpdates(RemoteModules::kDspClient, d, 0);
            if (r.ErrorCount == 0)
              row[3] = Variant(address);
            else
              fail("apply refused");
          } else {
            connection.AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(1 + i % kClients))});
          }
        } catch (const std::exception& e) {
          fail(e.what());
          continue;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        load.Latencies.push_back(ms);
        if (mixed && i % 11 == 10) load.Applies.push_back(ms);
      }
    });
  }
  // This thread keeps taking what the server writes to its log: a full pipe
  // would stop the server at its next line.
  const auto drainLog = [] {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  while (ready.load() < connections) drainLog();
  const auto start = std::chrono::steady_clock::now();
  end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  while (done.load() < connections) drainLog();
  for (auto& t : threads) t.join();
  TLoad total;
  total.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  total.ConnectSeconds = std::chrono::duration<double>(start - begin).count();
  for (TLoad& l : perThread) {
    if (l.Connected) ++total.Connections;
    total.Latencies.insert(total.Latencies.end(), l.Latencies.begin(), l.Latencies.end());
    total.Applies.insert(total.Applies.end(), l.Applies.begin(), l.Applies.end());
    if (l.Failures > 0 && total.Failures == 0) total.FirstFailure = l.FirstFailure;
    total.Failures += l.Failures;
  }
  return total;
}

// Whether this tavrel takes an option: it lists it in its --help.
bool TavrelHasOption(const QString& option) {
  QProcess help;
  help.start(TavrelPath(), {QStringLiteral("--help")});
  help.waitForFinished(10000);
  return QString::fromLocal8Bit(help.readAllStandardOutput() + help.readAllStandardError()).contains(option);
}

void ReleaseListDatabases() {
  gDatabases.clear();
  gPgDatabases.clear();
}

void LoadBenchmark(benchmark::State& state, const std::string& name, TestStorage storage, int connections, bool mixed) {
  ReleaseListDatabases();
  QTemporaryDir dir;
  QStringList args;
  if (connections > 200) args << QStringLiteral("--max-connections") << QString::number(connections + 100);
  if (!mixed) {
    if (TavrelHasOption(QStringLiteral("--db-connections")))
      args << QStringLiteral("--db-connections") << QStringLiteral("20");
    else
      std::printf("note: this tavrel has no --db-connections: %s runs on its default database connections\n",
                  name.c_str());
  }
  std::printf("note: %s: tavrel %s\n", name.c_str(), qPrintable(args.join(' ')));
  TavrelProcess server(storage, args);
  server.UseDatabase(LoadDatabase(storage, dir.path(), connections));
  if (!server.Start()) {
    state.SkipWithError(("tavrel did not start: " + server.Log()).toStdString().c_str());
    return;
  }
  TLoad load;
  for (auto _ : state) load = RunLoad(server.Port(), connections, mixed, LoadSeconds());
  load.Report(state);
  Loads()[name] = std::move(load);
}

// ---- pgbench on the same cluster ----

// A scratch database of the cluster with pgbench's tables, made once.
QString PgBenchUrl() {
  static const QString url = [] {
    QUrl base(qEnvironmentVariable("DOCREG_PG_URL"));
    QProcess psql;
    const QString bin = QStringLiteral("/usr/bin/");
    QUrl admin = base;
    psql.start(bin + "psql", {admin.toString(), "-qAtc", "CREATE DATABASE bench_pgbench"});
    psql.waitForFinished(60000);
    base.setPath(QStringLiteral("/bench_pgbench"));
    QProcess init;
    init.setProcessChannelMode(QProcess::MergedChannels);
    init.start(bin + "pgbench", {"-i", "-q", "-s", "10", base.toString()});
    if (!init.waitForFinished(600000) || init.exitCode() != 0) {
      std::fprintf(stderr, "pgbench -i failed: %s\n", init.readAll().constData());
      return QString();
    }
    return base.toString();
  }();
  return url;
}

// pgbench -S with "clients" clients for the load's time, each transaction's
// latency read back from its log.
void BM_PgBench(benchmark::State& state, const std::string& name, int clients) {
  ReleaseListDatabases();
  const QString url = PgBenchUrl();
  if (url.isEmpty()) {
    state.SkipWithError("no pgbench database");
    return;
  }
  TLoad load;
  for (auto _ : state) {
    QTemporaryDir dir;
    QProcess run;
    run.setWorkingDirectory(dir.path());
    run.setProcessChannelMode(QProcess::MergedChannels);
    const int threads = std::min(clients, int(std::thread::hardware_concurrency()));
    const int seconds = std::max(1, int(std::lround(LoadSeconds())));
    run.start(QStringLiteral("/usr/bin/pgbench"),
              {"-S", "-n", "-c", QString::number(clients), "-j", QString::number(threads), "-T",
               QString::number(seconds), "-l", "--log-prefix", dir.filePath("tx"), url});
    if (!run.waitForFinished(seconds * 1000 + 120000) || run.exitCode() != 0) {
      state.SkipWithError(("pgbench failed: " + run.readAll().toStdString()).c_str());
      return;
    }
    const QString out = QString::fromLocal8Bit(run.readAll());
    // Each log line: client, transaction, latency in microseconds, script, epoch seconds, microseconds.
    int64_t firstEpochUs = 0, lastEpochUs = 0;
    for (const QFileInfo& log : QDir(dir.path()).entryInfoList({"tx.*"}, QDir::Files)) {
      QFile file(log.filePath());
      if (!file.open(QIODevice::ReadOnly)) continue;
      while (!file.atEnd()) {
        const QList<QByteArray> f = file.readLine().split(' ');
        if (f.size() < 6) continue;
        load.Latencies.push_back(f[2].toDouble() / 1000);
        const int64_t at = f[4].toLongLong() * 1'000'000 + f[5].trimmed().toLongLong();
        if (firstEpochUs == 0 || at < firstEpochUs) firstEpochUs = at;
        lastEpochUs = std::max(lastEpochUs, at);
      }
    }
    load.Seconds = double(seconds);
    const qsizetype tps = out.indexOf(QStringLiteral("tps = "));
    std::printf("pgbench -S -c %d: %s\n", clients,
                qPrintable(tps < 0 ? out.trimmed() : out.mid(tps, out.indexOf('\n', tps) - tps)));
  }
  load.Report(state);
  Loads()[name] = std::move(load);
}

// Prints the list beside its baseline, and the load runs beside pgbench, once
// everything has run.
class TServerReporter : public TTimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nthe document list through tavrel / bare statements\n");
    const auto ratio = [this](const std::string& measure, const std::string& run, const std::string& baseline,
                              const std::string& base) {
      const auto r = FTimes.find(run), b = FTimes.find(base);
      if (r != FTimes.end() && b != FTimes.end()) PrintRatio(measure, r->second, baseline, b->second, "ms");
    };
    for (const std::string n : {"100000", "1000000"}) {
      const std::string at = "/" + n + "/iterations:3";
      ratio("document list of " + n + " rows, SQLite, end to end", "BM_DocList" + at,
            "sqlite3 scan of the documents with their totals", "BM_SqliteScan" + at);
      ratio("document list of " + n + " rows, SQLite, end to end", "BM_DocList" + at,
            "sqlite3 run of the list as one joined statement", "BM_SqliteBaseline" + at);
      ratio("document list of " + n + " rows, PostgreSQL, end to end", "BM_PgDocList" + at,
            "libpq scan of the documents with their totals", "BM_PgScan" + at);
      ratio("document list of " + n + " rows, PostgreSQL, end to end", "BM_PgDocList" + at,
            "libpq run of the list as one joined statement", "BM_PgBaseline" + at);
    }
    std::printf("\nload over %.0f s after all connections are up / pgbench -S on the same cluster\n", LoadSeconds());
    const char* const pairs[][3] = {
        {"load: 100 clients mixed, SQLite", "mixed100/sqlite", "pgbench100"},
        {"load: 100 clients mixed, PostgreSQL", "mixed100/postgres", "pgbench100"},
        {"load: 1000 clients small calls, PostgreSQL, 20 db connections", "small1000/postgres", "pgbench20"},
    };
    for (const auto& [what, run, base] : pairs) {
      auto r = Loads().find(run);
      auto b = Loads().find(base);
      if (r == Loads().end()) continue;
      const std::string baseline = std::string("pgbench -S -c ") + (std::string(base) == "pgbench20" ? "20" : "100");
      // Without its baseline (pgbench failed or was not chosen) a figure is given alone.
      TLoad none;
      TLoad& baseRun = b == Loads().end() ? none : b->second;
      const std::string how = b == Loads().end() ? baseline + " (did not run)" : baseline;
      TLoad& load = r->second;
      PrintRatio(std::string(what) + ", calls/s", load.Rate(), how + ", transactions/s", baseRun.Rate(), "/s");
      PrintRatio(std::string(what) + ", p50", load.Percentile(0.5), how + ", p50", baseRun.Percentile(0.5), "ms");
      PrintRatio(std::string(what) + ", p99", load.Percentile(0.99), how + ", p99", baseRun.Percentile(0.99), "ms");
      PrintRatio(std::string(what) + ", max", load.Latencies.empty() ? 0 : load.Latencies.back(), how + ", max",
                 baseRun.Latencies.empty() ? 0 : baseRun.Latencies.back(), "ms");
      if (!load.Applies.empty())
        PrintRatio(std::string(what) + ", the applies' p99", TLoad::PercentileOf(load.Applies, 0.99), how + ", p99",
                   baseRun.Percentile(0.99), "ms");
    }
    for (const auto& [name, run] : Loads())
      if (run.Failures > 0)
        std::printf("  %s: %lld calls failed, the first: %s\n", name.c_str(), (long long)run.Failures,
                    run.FirstFailure.c_str());
  }
};

void RegisterLoads() {
  const bool postgres = !qEnvironmentVariableIsEmpty("DOCREG_PG_URL");
  const auto add = [](const std::string& name, auto&& fn) {
    benchmark::RegisterBenchmark(("BM_Load/" + name).c_str(), fn)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
  };
  add("mixed100/sqlite",
      [](benchmark::State& s) { LoadBenchmark(s, "mixed100/sqlite", TestStorage::Sqlite, 100, true); });
  if (!postgres) {
    std::printf("note: DOCREG_PG_URL is not set: the PostgreSQL loads and pgbench do not run\n");
    return;
  }
  for (const int rows : {100000, 1000000}) {
    benchmark::RegisterBenchmark("BM_PgDocList", BM_PgDocList)->Arg(rows)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("BM_PgBaseline", BM_PgBaseline)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_PgScan", BM_PgScan)->Arg(rows)->Unit(benchmark::kMillisecond)->Iterations(3);
  }
  add("mixed100/postgres",
      [](benchmark::State& s) { LoadBenchmark(s, "mixed100/postgres", TestStorage::Postgres, 100, true); });
  add("pgbench100", [](benchmark::State& s) { BM_PgBench(s, "pgbench100", 100); });
  add("small1000/postgres",
      [](benchmark::State& s) { LoadBenchmark(s, "small1000/postgres", TestStorage::Postgres, 1000, false); });
  add("pgbench20", [](benchmark::State& s) { BM_PgBench(s, "pgbench20", 20); });
}

// Every client connection of the load is a descriptor of this process.
void RaiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RaiseOpenFileLimit();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RegisterLoads();
  TServerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
