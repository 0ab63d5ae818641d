// A clerk's actions through the real server over PostgreSQL behind a network
// of 1 ms (0.5 ms each way, bench/delayproxy.h), with the round trips between
// the server and its database counted:
//   PostLine: one line posted to a stored document of 10 lines, and its new
//     total read, as the document dialog does after each line;
//   NewDocument: a new document's whole cycle as the dialog makes it: a new
//     number, the empty title and lines read, the total, one line posted, the
//     total again, the header stored, the errors asked for, the document let go.
// Baselines in the same run, over the same delayed network: the line and its
// total written by bare libpq statements in one transaction (BEGIN, INSERT,
// UPDATE, COMMIT) and by one statement on its own. Runs when DOCREG_PG_URL
// names a cluster (scripts/pg-temp).
#include "appserver/storage/storage.h"
#include "bench/delayproxy.h"
#include "bench/ratio_line.h"
#include "platform/data/currency.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "tests/appserver/deltabuilder.h"
#include "tests/support/tavrel_process.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Times a clerk's work against a real server process whose database traffic passes through a
// delaying proxy, and reports milliseconds and round trips side by side. One lazily built fixture,
// holding the proxy, the server, a client connection and the seeded document, serves every
// benchmark, so the connection's current document and the line counter carry over from one
// benchmark to the next. Each benchmark does its setup first, takes the proxy's trip count, runs
// its loop and stores the average difference as a counter. The reporter gathers these counters
// with the times and prints the ratios to the bare libpq baselines after the last run.
constexpr auto kDelayEachWay = 500us;
// The bare statements further down spell this id as a literal 1, so the two must change together.
constexpr int kStoredDoc = 1;

// The server over PostgreSQL behind the delaying proxy, with two clients and
// one stored document of 10 lines; made once for every bench.
struct TDelayedServer {
  QString Direct;  // the database's own URL
  // Members are destroyed in reverse order: the client connection goes first, then the server, and
  // last the proxy that the server's database connections run through.
  std::unique_ptr<TDelayProxy> Proxy;
  std::unique_ptr<TavrelProcess> Server;
  std::unique_ptr<TSocketConnection> Doc;
  QVector<TFieldDef> TitleFields, BodyFields;
  int NextLine = 100;

  // Make runs on the first call only. Without DOCREG_PG_URL the stored pointer stays null, and
  // each benchmark must check for that and skip.
  static TDelayedServer* Get() {
    static std::unique_ptr<TDelayedServer> server = Make();
    return server.get();
  }

 private:
  static std::unique_ptr<TDelayedServer> Make() {
    if (qEnvironmentVariableIsEmpty("DOCREG_PG_URL")) return nullptr;
    auto s = std::make_unique<TDelayedServer>();
    // Static, and complete before Make returns, so it outlives the fixture that is built with its
    // path.
    static QTemporaryDir dir;
    s->Direct = FreshDatabase(TestStorage::Postgres, dir.path());
    {
      // Seeding uses the direct URL, so it neither waits on the proxy nor counts there. The block
      // closes this storage before the server starts.
      tavrel::TStorage db(tavrel::TDatabaseSettings::Parse(s->Direct));
      db.CreateSchema();
      tavrel::TWriteTransaction tx(db);
      db.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (1, 'Альфа'), (2, 'Бета')"));
      db.Run(
          QStringLiteral("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, '1', ?, 1, 2)"),
          {kStoredDoc, db.DateParam(QDate(2026, 12, 17))});
      for (int line = 1; line <= 10; ++line)
        db.Run(QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, ?, 'Бумага', "
                              "10000, 25000)"),
               {kStoredDoc, line});
      // Must equal the sum of the seeded lines. Amounts are in ten-thousandths: 10000 / 10000 *
      // 25000 = 25000 for each line, and ten lines make 250000.
      db.Run(QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (?, 250000)"), {kStoredDoc});
      tx.Commit();
    }
    const QUrl url(s->Direct);
    s->Proxy = std::make_unique<TDelayProxy>(url.host().toStdString(), quint16(url.port(5432)), kDelayEachWay);
    // Copies the URL and replaces only host and port, so the server reaches the same database with
    // the same user, but by way of the proxy.
    QUrl delayed(url);
    delayed.setHost(QStringLiteral("127.0.0.1"));
    delayed.setPort(s->Proxy->Port());
    s->Server = std::make_unique<TavrelProcess>(TestStorage::Postgres);
    s->Server->UseDatabase(delayed.toString());
    if (!s->Server->Start()) qFatal("tavrel: %s", qPrintable(s->Server->Log()));
    s->Doc = std::make_unique<TSocketConnection>();
    s->Doc->SetPort(s->Server->Port());
    s->Doc->SetServerName(RemoteModules::kRdmDoc.ProgId);
    s->Doc->SetServerGUID(RemoteModules::kRdmDoc.ClassId);
    // Selects the stored document before its title and lines are read. The field lists kept from
    // these two reads are what later deltas are built on, so the timed loops need not ask for
    // them.
    s->Doc->AppServer().Put(RemoteModules::kDispDocID, Variant(int32_t(kStoredDoc)));
    s->TitleFields = s->Doc->GetRecords(QStringLiteral("dspTitle"), {}).Fields;
    s->BodyFields = s->Doc->GetRecords(QStringLiteral("dspBody"), {}).Fields;
    return s;
  }

 public:
  // The inserted row carries no DOC_ID; the line belongs to the document the connection currently
  // has, so callers choose that first. Its amount is 20000 / 10000 * 15000 = 30000, the same as
  // the baselines add.
  void PostLine() {
    const int line = NextLine++;
    const TApplyResult r = Doc->ApplyUpdates(QStringLiteral("dspBody"),
                                             TDeltaBuilder(BodyFields)
                                                 .Insert({{"LINE_NUM", Variant(int32_t(line))},
                                                          {"CONTENT", Variant(QStringLiteral("Скрепки"))},
                                                          {"COUNT_NUM", Variant(Currency::FromRaw(20'000))},
                                                          {"PRICE", Variant(Currency::FromRaw(15'000))}}),
                                             -1);
    // Ends the whole run, since the time of a refused line would not be comparable with the
    // baselines.
    if (r.ErrorCount != 0) qFatal("a line refused: %s", qPrintable(r.Errors.at(0).Message));
    // The value is dropped; the call is made for the time and trips that reading the total costs.
    Doc->AppServer().Get(RemoteModules::kDispDocSumma);
  }
};

// The round trips per action, beside the time.
void Count(benchmark::State& state, qint64 tripsBefore, const TDelayProxy& proxy) {
  // kAvgIterations divides by the iteration count, so 200 trips over 50 iterations are reported as
  // 4.
  state.counters["round_trips"] =
      benchmark::Counter(double(proxy.RoundTrips() - tripsBefore), benchmark::Counter::kAvgIterations);
}

void BM_PostLine(benchmark::State& state) {
  TDelayedServer* s = TDelayedServer::Get();
  if (!s) return state.SkipWithError("DOCREG_PG_URL is not set");
  // The connection is shared, and a new document's cycle leaves its document id at 0, so the
  // stored one is selected again here.
  s->Doc->AppServer().Put(RemoteModules::kDispDocID, Variant(int32_t(kStoredDoc)));
  s->PostLine();  // warm: statements prepared
  // Taken after the warm call, so the trips for preparing statements stay out of the average.
  const qint64 before = s->Proxy->RoundTrips();
  for (auto _ : state) s->PostLine();
  Count(state, before, *s->Proxy);
}
// Real time is needed because the work is done in other processes while this one waits; its own
// CPU time would miss nearly all of it.
BENCHMARK(BM_PostLine)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// A new document's whole cycle, as the dialog makes it.
void NewDocumentCycle(TDelayedServer& s, int number) {
  const TServerDisp server = s.Doc->AppServer();
  server.Call(RemoteModules::kDispNewDoc);
  s.Doc->GetRecords(QStringLiteral("dspTitle"), {});
  s.Doc->GetRecords(QStringLiteral("dspBody"), {});
  server.Get(RemoteModules::kDispDocSumma);
  s.PostLine();
  const TApplyResult r =
      s.Doc->ApplyUpdates(QStringLiteral("dspTitle"),
                          TDeltaBuilder(s.TitleFields)
                              .Insert({{"DOC_NUM", Variant(QString::number(number))},
                                       {"DOC_DATE", Variant(TDateTime::FromDate(QDate(2026, 12, 17)))},
                                       {"FROM_ID", Variant(int32_t(1))},
                                       {"TO_ID", Variant(int32_t(2))}}),
                          0);
  if (r.ErrorCount != 0) qFatal("a header refused: %s", qPrintable(r.Errors.at(0).Message));
  server.Call(RemoteModules::kDispGetErrors);
  server.Put(RemoteModules::kDispDocID, Variant(int32_t(0)));
}

void BM_NewDocument(benchmark::State& state) {
  TDelayedServer* s = TDelayedServer::Get();
  if (!s) return state.SkipWithError("DOCREG_PG_URL is not set");
  // The warm cycle takes 1001 and the timed ones 1002 to 1031, so each header gets its own number.
  int number = 1000;
  NewDocumentCycle(*s, ++number);  // warm: statements prepared
  const qint64 before = s->Proxy->RoundTrips();
  for (auto _ : state) NewDocumentCycle(*s, ++number);
  Count(state, before, *s->Proxy);
}
BENCHMARK(BM_NewDocument)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// The same line and total by bare libpq over the same delayed network.
void BareLine(benchmark::State& state, bool oneStatement) {
  TDelayedServer* s = TDelayedServer::Get();
  if (!s) return state.SkipWithError("DOCREG_PG_URL is not set");
  const QUrl url(s->Direct);
  // The path's leading slash is cut to give the database name. User and name are filled in by one
  // arg call, so a percent sign in the first is not taken for a placeholder.
  const QByteArray info = QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3")
                              .arg(s->Proxy->Port())
                              .arg(url.userName(), url.path().mid(1))
                              .toUtf8();
  PGconn* pg = PQconnectdb(info.constData());
  if (PQstatus(pg) != CONNECTION_OK) qFatal("libpq: %s", PQerrorMessage(pg));
  // Each call waits for its result before returning, so statements cannot share a round trip. Both
  // success codes are accepted because UPDATE with RETURNING yields rows while the others yield
  // none.
  const auto exec = [pg](const char* sql, int n = 0, const char* const* values = nullptr) {
    PGresult* r = PQexecParams(pg, sql, n, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
      qFatal("libpq: %s in %s", PQerrorMessage(pg), sql);
    PQclear(r);
  };
  // Static, so the second baseline goes on from the first one's numbers, and far above those
  // PostLine uses for the same document.
  static int line = 1'000'000;
  // Read once the connection is up, which keeps its handshake out of the count.
  const qint64 before = s->Proxy->RoundTrips();
  for (auto _ : state) {
    const QByteArray number = QByteArray::number(++line);
    const char* values[] = {number.constData()};
    if (oneStatement) {
      // PostgreSQL runs the INSERT inside WITH even though the UPDATE never refers to it, and both
      // commit or fail together as one statement. This needs one exchange where the branch below
      // needs four, so about 1 ms of network delay against 4 ms.
      exec(
          "WITH l AS (INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) "
          "VALUES (1, $1::integer, 'Скрепки', 20000, 15000)) "
          "UPDATE doc_totals SET TOTAL = TOTAL + 30000 WHERE DOC_ID = 1 RETURNING TOTAL",
          1, values);
    } else {
      exec("BEGIN");
      exec(
          "INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (1, $1::integer, 'Скрепки', 20000, "
          "15000)",
          1, values);
      exec("UPDATE doc_totals SET TOTAL = TOTAL + 30000 WHERE DOC_ID = 1 RETURNING TOTAL");
      exec("COMMIT");
    }
  }
  Count(state, before, *s->Proxy);
  PQfinish(pg);
}
void BM_Baseline_BareTransaction(benchmark::State& state) { BareLine(state, false); }
void BM_Baseline_BareOneStatement(benchmark::State& state) { BareLine(state, true); }
BENCHMARK(BM_Baseline_BareTransaction)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_Baseline_BareOneStatement)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

class TReporter : public TTimesReporter {
 public:
  // Keeps the trips of runs that finished without error; the library has already averaged the
  // counter by then. The base class still has to see the runs, as Finalize reads the times from
  // it.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.iterations > 0 && !run.error_occurred) {
        const auto trips = run.counters.find("round_trips");
        if (trips != run.counters.end()) FTrips[run.benchmark_name()] = trips->second.value;
      }
    TTimesReporter::ReportRuns(runs);
  }
  void Finalize() override {
    TTimesReporter::Finalize();
    // Matches by prefix because the library appends the run's settings to the name, as in
    // BM_PostLine/iterations:50/real_time. A benchmark that was filtered out or skipped gives 0.
    const auto time = [this](const char* name) {
      for (const auto& [n, t] : FTimes)
        if (n.rfind(name, 0) == 0) return t;
      return 0.0;
    };
    const auto trips = [this](const char* name) {
      for (const auto& [n, t] : FTrips)
        if (n.rfind(name, 0) == 0) return t;
      return 0.0;
    };
    std::printf("\nOver a network of 1 ms between tavrel and PostgreSQL (round trips to the database per action):\n");
    for (const char* action : {"BM_PostLine", "BM_NewDocument"}) {
      std::printf("  %s: %.1f round trips\n", action, trips(action));
      // The action is wrapped in std::string so that its text is compared, not the pointers. Both
      // actions are set against the same one-line transaction, so the new document's ratio covers
      // a whole cycle against a single posted line.
      PrintRatio(std::string(action == std::string("BM_PostLine") ? "post a line and read the total"
                                                                  : "a new document's whole cycle") +
                     ", through tavrel",
                 time(action), "bare BEGIN, INSERT, UPDATE, COMMIT", time("BM_Baseline_BareTransaction"), "ms");
      PrintRatio(std::string(action == std::string("BM_PostLine") ? "post a line: round trips to PostgreSQL"
                                                                  : "a new document: round trips to PostgreSQL"),
                 trips(action), "the bare transaction's", trips("BM_Baseline_BareTransaction"), "trips");
    }
    PrintRatio("bare transaction", time("BM_Baseline_BareTransaction"), "one bare statement",
               time("BM_Baseline_BareOneStatement"), "ms");
  }

 private:
  std::map<std::string, double> FTrips;
};

}  // namespace

int main(int argc, char** argv) {
  // Comes before any benchmark runs, since the fixture's Qt objects are first made inside one.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  TReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
