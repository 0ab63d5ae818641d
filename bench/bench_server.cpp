// The application server end to end, beside a bare sqlite3 baseline on the
// same database file:
//   DocList/N: the document list of N documents through tavrel (query, encode,
//     transfer, decode into a TClientDataSet sorted by DOC_NUM);
//   SqliteBaseline/N: the same rows by the sqlite3 C API in process;
//   Concurrent: 100 connections, each 200 ClientName calls and 20 small applies.
#include "appserver/storage/storage.h"
#include "platform/data/dataset.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/support/tavrel_process.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <thread>

namespace {

const QDate kFirst(2024, 1, 1), kLast(2024, 12, 31);
constexpr int kClients = 20;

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

TBenchDatabase& Database(int documents) {
  static std::map<int, std::unique_ptr<TBenchDatabase>> databases;
  auto& db = databases[documents];
  if (!db) db = std::make_unique<TBenchDatabase>(documents);
  return *db;
}

void BM_DocList(benchmark::State& state) {
  TBenchDatabase& db = Database(int(state.range(0)));
  TSocketConnection connection;
  connection.SetPort(db.Server->Port());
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

void BM_SqliteBaseline(benchmark::State& state) {
  TBenchDatabase& db = Database(int(state.range(0)));
  sqlite3* handle = nullptr;
  sqlite3_open_v2(db.Path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(handle,
                           "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, f.NAME, t.NAME, SUM(l.COUNT_NUM * l.PRICE)"
                           " FROM documents d JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
                           " JOIN clients t ON t.CLIENT_ID = d.TO_ID LEFT JOIN lines l ON l.DOC_ID = d.DOC_ID"
                           " WHERE d.DOC_DATE BETWEEN ? AND ? GROUP BY d.DOC_ID",
                           -1, &st, nullptr),
        handle);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, "2024-01-01", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "2024-12-31", -1, SQLITE_STATIC);
    rows = 0;
    int64_t checksum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      checksum += sqlite3_column_int(st, 0);
      checksum += sqlite3_column_bytes(st, 1) + sqlite3_column_bytes(st, 2);
      checksum += sqlite3_column_bytes(st, 3) + sqlite3_column_bytes(st, 4);
      checksum += sqlite3_column_int64(st, 5);
      benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
      ++rows;
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(checksum);
  }
  sqlite3_finalize(st);
  sqlite3_close(handle);
  state.counters["rows"] = double(rows);
}

// 100 connections at once, each on a thread of its own: 200 ClientName calls
// and 20 one-record applies (its own client, so that none is refused).
void BM_Concurrent(benchmark::State& state) {
  TBenchDatabase& db = Database(1000);
  constexpr int kConnections = 100, kCalls = 200, kApplies = 20;
  std::vector<double> latencies;
  double seconds = 0;
  for (auto _ : state) {
    {  // a client per connection
      TSocketConnection setup;
      setup.SetPort(db.Server->Port());
      setup.SetServerName(RemoteModules::kRdmCommon.ProgId);
      setup.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
      TDelta delta;
      delta.Fields = setup.GetRecords(RemoteModules::kDspClient, {}).Fields;
      for (int c = 0; c < kConnections; ++c) {
        TChange ch;
        ch.Kind = TUpdateKind::Insert;
        ch.New = {Variant(int32_t(1000 + c)), Variant(QStringLiteral("Нагрузка %1 %2").arg(c).arg(state.iterations())),
                  Variant(), Variant()};
        delta.Changes.push_back(ch);
      }
      setup.ApplyUpdates(RemoteModules::kDspClient, delta, 0);
    }
    std::vector<std::vector<double>> perThread(kConnections);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
      threads.emplace_back([&, c] {
        TSocketConnection connection;
        connection.SetPort(db.Server->Port());
        connection.SetServerName(RemoteModules::kRdmCommon.ProgId);
        connection.SetServerGUID(RemoteModules::kRdmCommon.ClassId);
        connection.SetReplyTimeoutMs(120000);
        const int clientId = 1000 + c;
        TDataPacket clients = connection.GetRecords(RemoteModules::kDspClient, {});
        TRow row;
        for (const TRow& r : clients.Rows)
          if (r[0].AsInteger() == clientId) row = r;
        auto& lat = perThread[size_t(c)];
        for (int i = 0; i < kCalls + kApplies; ++i) {
          const auto t0 = std::chrono::steady_clock::now();
          if (i % 11 == 10) {
            TDelta d;
            d.Fields = clients.Fields;
            TChange ch;
            ch.Kind = TUpdateKind::Modify;
            ch.Old = row;
            const QString address = QStringLiteral("Адрес %1").arg(i);
            ch.Changed[3] = Variant(address);
            d.Changes.push_back(ch);
            const TApplyResult r = connection.ApplyUpdates(RemoteModules::kDspClient, d, 0);
            if (r.ErrorCount == 0) row[3] = Variant(address);
          } else {
            connection.AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(1 + i % kClients))});
          }
          lat.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
      });
    }
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& l : perThread) latencies.insert(latencies.end(), l.begin(), l.end());
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["calls_per_s"] = double(latencies.size()) / seconds;
  state.counters["p99_ms"] = latencies.empty() ? 0 : latencies[size_t(double(latencies.size() - 1) * 0.99)];
  state.counters["p50_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
}

BENCHMARK(BM_DocList)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteBaseline)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Concurrent)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
