// Storing changes through the real server, beside bare statements on the same
// database:
//   ApplyTavrel/<storage>/<max errors>: one new document of 10,000 lines
//     applied through tavrel (encode, transfer, checks, writes, commit);
//   ApplyInProcess/<storage>: the same change log given to the document
//     module in this process over a database of its own (the server's part
//     without the protocol);
//   DeltaCodec/0 and /1: that change log encoded, and decoded, alone;
//   InsertLoopBare/<storage>: the same rows by one prepared INSERT executed
//     per line in one transaction (sqlite3 C API, libpq), the floor;
//   PerLineStatementsBare/<storage>: the statements the server once ran per
//     line (savepoint, line-number check, total read, total write, insert,
//     release), prepared once and run bare;
// PostgreSQL runs when DOCREG_PG_URL names a cluster (scripts/pg-temp).
#include "appserver/modules/rdmdoc.h"
#include "appserver/storage/storage.h"
#include "bench/ratio_line.h"
#include "platform/data/datapacket.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "platform/wire/packetcodec.h"
#include "tests/support/tavrel_process.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <variant>

namespace {

// Every benchmark here works on this many lines, so the ratios printed at the end compare equal
// amounts of work.
constexpr int kLines = 10'000;
constexpr int kBareDoc = 900'000'000;  // far above the server's own document numbers

// The order of the placeholders is the order in which both bare loops pass their values: document,
// line number, text, count, price.
const char* kInsertLine = "INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, ?, ?, ?, ?)";

QByteArray Content(int line) { return QStringLiteral("Бумага офисная А4, пачка 500 л., партия %1").arg(line).toUtf8(); }
qint64 CountOf(int line) { return qint64(1 + line % 100) * 10'000; }
qint64 PriceOf(int line) { return qint64(line % 1'000) * 10'000 + 5'000; }

// A bare database connection beside the server's, on the same database.
class TBare {
 public:
  // The form of the argument picks the backend. Exactly one of FLite and FPg is set from here on,
  // and the methods branch on which one it is.
  explicit TBare(const QString& databaseArg) {
    if (databaseArg.startsWith(QLatin1String("postgresql://"))) {
      const QUrl url(databaseArg);
      // The path of the URL starts with a slash, which mid(1) drops: "/bench" names the database
      // "bench". A URL without a port gets 5432.
      const QByteArray info = QStringLiteral("host=%1 port=%2 user=%3 dbname=%4")
                                  .arg(url.host())
                                  .arg(url.port(5432))
                                  .arg(url.userName(), url.path().mid(1))
                                  .toUtf8();
      FPg = PQconnectdb(info.constData());
      // libpq hands back a connection object for a failed attempt too, so the status has to be
      // asked for rather than the pointer tested.
      if (PQstatus(FPg) != CONNECTION_OK) qFatal("libpq: %s", PQerrorMessage(FPg));
    } else {
      if (sqlite3_open(databaseArg.toUtf8().constData(), &FLite) != SQLITE_OK) qFatal("sqlite: cannot open");
      // The server process has the same file open. A lock it holds is waited for up to 30 seconds
      // instead of failing the statement at once.
      sqlite3_busy_timeout(FLite, 30'000);
      // As the server runs it.
      Exec("PRAGMA journal_mode=WAL");
      // Unlike the WAL mode, which the database file remembers, this setting belongs to the
      // connection. With FULL each commit syncs the log, so the loops pay for durability within
      // the measured time.
      Exec("PRAGMA synchronous=FULL");
    }
  }
  ~TBare() {
    // Statements go before the connection: sqlite3_close refuses to close while prepared ones
    // remain. PostgreSQL drops its own when the session ends.
    for (auto& [name, st] : FStatements) sqlite3_finalize(st);
    if (FLite) sqlite3_close(FLite);
    if (FPg) PQfinish(FPg);
  }

  // For statements without parameters, such as those around a transaction. Rows are discarded, and
  // a failure ends the whole run, since a time measured over failed statements would mean nothing.
  void Exec(const char* sql) {
    if (FLite) {
      if (sqlite3_exec(FLite, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        qFatal("sqlite: %s in %s", sqlite3_errmsg(FLite), sql);
      return;
    }
    PGresult* r = PQexec(FPg, sql);
    const ExecStatusType s = PQresultStatus(r);
    // The status is copied out first, because the result is gone after this. The error text below
    // is still valid, as it belongs to the connection.
    PQclear(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) qFatal("libpq: %s in %s", PQerrorMessage(FPg), sql);
  }

  // Runs a statement prepared once under "name"; "?" placeholders (turned
  // into $n for PostgreSQL). Values as text for libpq, typed for SQLite.
  // Returns whether it gave a row.
  bool Run(const char* name, const char* sql, std::initializer_list<std::variant<qint64, QByteArray>> values) {
    if (FLite) {
      // A reference into the map: the first use of a name creates a null entry, which the prepare
      // below fills in place. The name alone is the key, so each name must keep to one SQL text on
      // a connection.
      sqlite3_stmt*& st = FStatements[name];
      if (!st && sqlite3_prepare_v3(FLite, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        qFatal("sqlite: %s", sqlite3_errmsg(FLite));
      int i = 0;
      for (const auto& v : values) {
        // SQLite numbers parameters from 1, hence the increment before binding.
        ++i;
        if (const auto* n = std::get_if<qint64>(&v))
          sqlite3_bind_int64(st, i, *n);
        else {
          const QByteArray& t = std::get<QByteArray>(v);
          // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on how
          // long the caller's bytes live.
          sqlite3_bind_text(st, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        }
      }
      // One step is enough: a write runs to its end in it, and a SELECT is only asked whether it
      // has a first row.
      const int rc = sqlite3_step(st);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) qFatal("sqlite: %s", sqlite3_errmsg(FLite));
      // Without the reset the statement would stay active after a row, and the next call could not
      // bind new values to it.
      sqlite3_reset(st);
      return rc == SQLITE_ROW;
    }
    if (!FPrepared.count(name)) {
      QByteArray text;
      int n = 0;
      for (const char* p = sql; *p; ++p) {
        // Numbers the placeholders from left to right: "VALUES (?, ?)" becomes "VALUES ($1, $2)".
        // A question mark inside a quoted literal would be replaced as well, so statements must
        // not contain one.
        if (*p == '?')
          text += '$' + QByteArray::number(++n);
        else
          text += *p;
      }
      // No parameter types are given; PostgreSQL infers them from the columns the placeholders
      // meet.
      PGresult* r = PQprepare(FPg, name, text.constData(), n, nullptr);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) qFatal("libpq: %s", PQerrorMessage(FPg));
      PQclear(r);
      FPrepared[name] = true;
    }
    // Owns the text of every value until the call below returns; "params" merely points into these
    // buffers.
    std::vector<QByteArray> texts;
    for (const auto& v : values)
      texts.push_back(std::holds_alternative<qint64>(v) ? QByteArray::number(std::get<qint64>(v))
                                                        : std::get<QByteArray>(v));
    std::vector<const char*> params;
    for (const QByteArray& t : texts) params.push_back(t.constData());
    // Null lengths and formats mean that all values are zero-terminated text. The whole result is
    // transferred here, whereas the SQLite branch stops at the first row.
    PGresult* r = PQexecPrepared(FPg, name, int(params.size()), params.data(), nullptr, nullptr, 0);
    const ExecStatusType s = PQresultStatus(r);
    // An INSERT, UPDATE or DELETE ends with PGRES_COMMAND_OK and so counts as no row, as does a
    // SELECT that found nothing.
    const bool row = s == PGRES_TUPLES_OK && PQntuples(r) > 0;
    PQclear(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) qFatal("libpq: %s", PQerrorMessage(FPg));
    return row;
  }

  bool IsPostgres() const { return FPg != nullptr; }

 private:
  sqlite3* FLite = nullptr;
  PGconn* FPg = nullptr;
  std::map<std::string, sqlite3_stmt*> FStatements;
  // Names already prepared in this session; only the presence of a key is looked at.
  std::map<std::string, bool> FPrepared;
};

// The first benchmark argument is the storage: 0 is SQLite, anything else PostgreSQL.
TestStorage StorageOf(const benchmark::State& state) {
  return state.range(0) == 0 ? TestStorage::Sqlite : TestStorage::Postgres;
}

// One server per storage for the whole run, stopped before the application
// ends.
std::map<TestStorage, std::unique_ptr<TavrelProcess>> gServers;

// Starts the server on first use and keeps it for later benchmarks, so the bare loops write to the
// same database as the applies through tavrel. A server that does not start ends the run with its
// log.
TavrelProcess& Server(TestStorage storage) {
  auto& server = gServers[storage];
  if (!server) {
    server = std::make_unique<TavrelProcess>(storage);
    if (!server->Start()) qFatal("tavrel: %s", qPrintable(server->Log()));
  }
  return *server;
}

// Has to come before Server() in a benchmark, which would otherwise try to start one on a cluster
// that was not named. On true the caller returns without entering its timed loop.
bool Skipped(benchmark::State& state) {
  if (StorageOf(state) == TestStorage::Postgres && qEnvironmentVariableIsEmpty("DOCREG_PG_URL")) {
    state.SkipWithError("DOCREG_PG_URL is not set");
    return true;
  }
  return false;
}

void Connect(TSocketConnection& c, int port, const RemoteModules::TModuleId& module) {
  c.SetPort(port);
  c.SetServerName(module.ProgId);
  c.SetServerGUID(module.ClassId);
  // Two minutes, so that a slow apply of the whole change log is measured rather than cut off.
  c.SetReplyTimeoutMs(120'000);
}

// Values are matched to "fields" by position: line number, text, count, price. The provider's
// field list must have that order.
TDelta NewLines(const QVector<TFieldDef>& fields) {
  TDelta delta;
  delta.Fields = fields;
  for (int n = 1; n <= kLines; ++n) {
    TChange c;
    c.Kind = TUpdateKind::Insert;
    c.New = {Variant(int32_t(n)), Variant(QString::fromUtf8(Content(n))), Variant(Currency::FromRaw(CountOf(n))),
             Variant(Currency::FromRaw(PriceOf(n)))};
    delta.Changes.push_back(std::move(c));
  }
  return delta;
}

void BM_ApplyTavrel(benchmark::State& state) {
  if (Skipped(state)) return;
  TavrelProcess& server = Server(StorageOf(state));
  const int maxErrors = int(state.range(1));
  TSocketConnection doc;
  Connect(doc, server.Port(), RemoteModules::kRdmDoc);
  // The records are fetched for their field definitions alone. The change log is built once,
  // outside the timing, and can be applied again in each iteration because a new document is begun
  // before it.
  const TDelta delta = NewLines(doc.GetRecords(RemoteModules::kDspBody, {}).Fields);
  for (auto _ : state) {
    state.PauseTiming();
    doc.AppServer().Call(RemoteModules::kDispNewDoc);  // and the last one's lines discarded
    state.ResumeTiming();
    const TApplyResult r = doc.ApplyUpdates(RemoteModules::kDspBody, delta, maxErrors);
    // A refused line would make the apply cheaper than the bare loops it is compared with, so any
    // error ends the run.
    if (r.ErrorCount != 0) qFatal("apply: %s", qPrintable(r.Errors.front().Message));
  }
  state.counters["lines"] = kLines;
}

void BM_ApplyInProcess(benchmark::State& state) {
  if (Skipped(state)) return;
  // Declared before the storage and the module, so it is destroyed after them and the directory is
  // removed only once the database is closed.
  QTemporaryDir dir;
  tavrel::TStorage storage(tavrel::TDatabaseSettings::Parse(FreshDatabase(StorageOf(state), dir.path())));
  storage.CreateSchema();
  tavrel::TRdmDoc doc(storage);
  const TDelta delta = NewLines(doc.GetRecords(RemoteModules::kDspBody, {}).Fields);
  for (auto _ : state) {
    state.PauseTiming();
    doc.NewDoc();
    state.ResumeTiming();
    const TApplyResult r = doc.ApplyUpdates(RemoteModules::kDspBody, delta, -1);
    if (r.ErrorCount != 0) qFatal("apply: %s", qPrintable(r.Errors.front().Message));
  }
  state.counters["lines"] = kLines;
}

// The change log's encoding (client) and decoding (server) alone: the
// protocol's share of an apply, beside the storage's.
void BM_DeltaCodec(benchmark::State& state) {
  QTemporaryDir dir;
  tavrel::TStorage storage(tavrel::TDatabaseSettings::Parse(FreshDatabase(TestStorage::Sqlite, dir.path())));
  tavrel::TRdmDoc doc(storage);
  const TDelta delta = NewLines(doc.GetRecords(RemoteModules::kDspBody, {}).Fields);
  // Input for the decoding variant, and the source of the "bytes" counter in both.
  const QByteArray encoded = PacketCodec::EncodeDelta(delta);
  for (auto _ : state) {
    if (state.range(0) == 0)
      benchmark::DoNotOptimize(PacketCodec::EncodeDelta(delta).size());
    else
      benchmark::DoNotOptimize(PacketCodec::DecodeDelta(encoded).Changes.size());
  }
  state.counters["bytes"] = double(encoded.size());
}

// The texts of lines 1..kLines, made before the timed loop.
std::vector<QByteArray> Contents() {
  std::vector<QByteArray> contents;
  for (int n = 1; n <= kLines; ++n) contents.push_back(Content(n));
  return contents;
}

// Removes what an iteration left under kBareDoc, so that the next can insert the same line numbers
// again. Finding nothing, as on the first call, is fine. The loops also call it at their end,
// leaving the server's database without these rows.
void DeleteBareLines(TBare& bare) {
  bare.Exec("BEGIN");
  bare.Run("del_lines", "DELETE FROM lines WHERE DOC_ID = ?", {qint64(kBareDoc)});
  bare.Run("del_total", "DELETE FROM doc_totals WHERE DOC_ID = ?", {qint64(kBareDoc)});
  bare.Exec("COMMIT");
}

void BM_InsertLoopBare(benchmark::State& state) {
  if (Skipped(state)) return;
  TBare bare(Server(StorageOf(state)).DatabaseArg());
  const std::vector<QByteArray> contents = Contents();
  for (auto _ : state) {
    state.PauseTiming();
    DeleteBareLines(bare);
    state.ResumeTiming();
    // IMMEDIATE takes SQLite's write lock at the start, so any waiting for the server happens here
    // and not in the middle of the loop. PostgreSQL has no such form.
    bare.Exec(bare.IsPostgres() ? "BEGIN" : "BEGIN IMMEDIATE");
    for (int n = 1; n <= kLines; ++n)
      bare.Run("insert", kInsertLine, {qint64(kBareDoc), qint64(n), contents[size_t(n - 1)], CountOf(n), PriceOf(n)});
    bare.Exec("COMMIT");
  }
  DeleteBareLines(bare);
  state.counters["lines"] = kLines;
}

void BM_PerLineStatementsBare(benchmark::State& state) {
  if (Skipped(state)) return;
  TBare bare(Server(StorageOf(state)).DatabaseArg());
  // Locks the total's row on PostgreSQL. SQLite has no such clause and needs none, the transaction
  // already holding the write lock.
  const char* forUpdate = bare.IsPostgres() ? " FOR UPDATE" : "";
  const std::string selectTotal = std::string("SELECT TOTAL FROM doc_totals WHERE DOC_ID = ?") + forUpdate;
  const std::vector<QByteArray> contents = Contents();
  for (auto _ : state) {
    state.PauseTiming();
    DeleteBareLines(bare);
    state.ResumeTiming();
    bare.Exec(bare.IsPostgres() ? "BEGIN" : "BEGIN IMMEDIATE");
    // The running total is kept here, since Run tells only whether a row came back and not what
    // was in it.
    qint64 total = 0;
    for (int n = 1; n <= kLines; ++n) {
      bare.Exec("SAVEPOINT change");
      bare.Run("free", "SELECT LINE_NUM FROM lines WHERE DOC_ID = ? AND LINE_NUM = ?", {qint64(kBareDoc), qint64(n)});
      const qint64 amount = CountOf(n) / 10'000 * PriceOf(n);
      if (bare.Run("total", selectTotal.c_str(), {qint64(kBareDoc)})) {
        bare.Run("set_total", "UPDATE doc_totals SET TOTAL = ? WHERE DOC_ID = ?", {total + amount, qint64(kBareDoc)});
      } else {
        bare.Run("sum", "SELECT COUNT_NUM, PRICE FROM lines WHERE DOC_ID = ?", {qint64(kBareDoc)});
        bare.Run("add_total", "INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (?, ?)", {qint64(kBareDoc), amount});
      }
      total += amount;
      bare.Run("insert", kInsertLine, {qint64(kBareDoc), qint64(n), contents[size_t(n - 1)], CountOf(n), PriceOf(n)});
      // Folds the line's savepoint into the transaction; otherwise 10,000 of them would nest
      // before the commit.
      bare.Exec("RELEASE SAVEPOINT change");
    }
    bare.Exec("COMMIT");
  }
  DeleteBareLines(bare);
  state.counters["lines"] = kLines;
}

// Storage: 0 SQLite, 1 PostgreSQL; max errors as the client posts (-1) and 0.
BENCHMARK(BM_ApplyTavrel)->ArgsProduct({{0, 1}, {-1, 0}})->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ApplyInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DeltaCodec)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertLoopBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PerLineStatementsBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// The apply through tavrel beside the bare loops on the same storage.
class TApplyReporter : public TTimesReporter {
 public:
  // Works from the names under which the times were recorded, after the base class has finished
  // its own output. A benchmark that has no time, for instance one filtered out, just drops its
  // ratios.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\napply of %d new lines through tavrel / bare statements in one transaction\n", kLines);
    const char* const storages[] = {"SQLite", "PostgreSQL"};
    // The index serves both as the storage argument within the benchmark names and as the place of
    // the printed name.
    for (int s = 0; s < 2; ++s) {
      const std::string storage = std::to_string(s);
      // The suffix comes from MinTime(2) in the registrations above. Changing it there without
      // changing it here makes the lookup miss, and the ratios silently vanish.
      const auto bare = FTimes.find("BM_InsertLoopBare/" + storage + "/min_time:2.000");
      const auto perLine = FTimes.find("BM_PerLineStatementsBare/" + storage + "/min_time:2.000");
      for (const char* maxErrors : {"-1", "0"}) {
        const auto apply = FTimes.find("BM_ApplyTavrel/" + storage + "/" + maxErrors + "/min_time:2.000");
        if (apply == FTimes.end()) continue;
        const std::string what =
            std::string("apply, ") + storages[s] + ", max errors " + maxErrors + ", through tavrel";
        if (bare != FTimes.end()) PrintRatio(what, apply->second, "bare INSERT loop", bare->second, "ms");
        if (perLine != FTimes.end()) PrintRatio(what, apply->second, "bare per-line statements", perLine->second, "ms");
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  TApplyReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The map is global and would otherwise be destroyed after main returns, when "app" no longer
  // exists.
  gServers.clear();
  return 0;
}
