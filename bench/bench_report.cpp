// The in/out report over a year of 100,000 documents with 1,000,000 lines
// between 1,000 clients, with the real server: from "Обновить" in the report
// window to its grid painted, and the server's GetInOut call alone (the packet
// fetched, no dataset, no grid). Baselines in the same process: bare sqlite3
// runs over the same file of one aggregate statement that computes the same
// figures, every result row stepped: from the lines, and from the totals the
// server keeps per document.
//
// Counters: "x_lines" is the figure over the aggregate of the lines,
// "x_stored" over the same aggregate of the documents' totals that the server
// stores with their lines (and computes at its start for lines written around
// it, as the benchmark's are).
//
// The amounts: counts are whole units (raw multiples of 10000) and prices below
// 1000, so every line's COUNT_NUM * PRICE is below 10^13, exact in int64 and a
// multiple of 10000; COUNT_NUM * PRICE / 10000 in SQL is then exactly the
// server's rounded Currency product, and a client's sum stays below 10^17.
#include "appserver/storage/storage.h"
#include "bench/program_bench.h"
#include "bench/ratio_line.h"
#include "forms/FInOut.h"
#include "modules/DReport.h"
#include "platform/data/currency.h"
#include "platform/data/datapacket.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/tbitbtn.h"
#include "server/Tavrel_TLB.h"
#include "tests/support/controls.h"

#include <QRandomGenerator>
#include <QTest>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <sqlite3.h>

namespace {

constexpr int kClients = 1'000;
constexpr int kDocuments = 100'000;
constexpr int kLinesPerDocument = 10;
const QDate kFirst(2024, 1, 1), kLast(2024, 12, 31);

// One client's line of the report, sums in ten-thousandths.
struct TTurnover {
  int OutDocs = 0;
  int64_t OutRaw = 0;
  int InDocs = 0;
  int64_t InRaw = 0;
  bool operator==(const TTurnover&) const = default;
};
using TReport = std::map<QString, TTurnover>;

// The report as written, added up while filling.
TReport gWritten;

QString ClientName(int c) { return QString("ООО «Промторг %1»").arg(qint64(c) * 48271 % 2147483647); }

void Check(sqlite3* db, int rc, int expected) {
  if (rc != expected) qFatal("sqlite3: %s", sqlite3_errmsg(db));
}

// The schema through the storage, the rows through bare sqlite3 in one
// transaction. Documents are entered in date order, evenly over the year.
void FillReport(const QString& path) {
  {
    tavrel::TStorage storage(tavrel::TDatabaseSettings::Parse(path));
    storage.CreateSchema();
    if (storage.DateParam(kFirst).toString() != kFirst.toString(Qt::ISODate))
      qFatal("the storage no longer keeps dates as ISO text");
  }
  sqlite3* db = nullptr;
  Check(db, sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  Check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* client = nullptr;
  sqlite3_stmt* document = nullptr;
  sqlite3_stmt* line = nullptr;
  Check(db,
        sqlite3_prepare_v2(db, "INSERT INTO clients (CLIENT_ID, NAME, INN, ADDRESS) VALUES (?, ?, ?, ?)", -1, &client,
                           nullptr),
        SQLITE_OK);
  Check(
      db,
      sqlite3_prepare_v2(db, "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, ?, ?)",
                         -1, &document, nullptr),
      SQLITE_OK);
  Check(db,
        sqlite3_prepare_v2(db, "INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, ?, ?, ?, ?)",
                           -1, &line, nullptr),
        SQLITE_OK);
  auto bindText = [](sqlite3_stmt* stmt, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
  };
  std::vector<QString> names(kClients + 1);
  for (int c = 1; c <= kClients; ++c) {
    names[size_t(c)] = ClientName(c);
    sqlite3_bind_int(client, 1, c);
    bindText(client, 2, names[size_t(c)]);
    bindText(client, 3, QString::number(7700000000LL + c));
    bindText(client, 4, QString("г. Москва, ул. Складская, д. %1").arg(c % 300));
    Check(db, sqlite3_step(client), SQLITE_DONE);
    sqlite3_reset(client);
  }
  const qint64 days = kFirst.daysTo(kLast) + 1;
  QRandomGenerator random(7);
  for (int d = 1; d <= kDocuments; ++d) {
    const int from = int(random.bounded(kClients)) + 1;
    int to = int(random.bounded(kClients - 1)) + 1;
    if (to >= from) ++to;
    sqlite3_bind_int(document, 1, d);
    bindText(document, 2, QString("Н-%1").arg(d));
    bindText(document, 3, kFirst.addDays(qint64(d - 1) * days / kDocuments).toString(Qt::ISODate));
    sqlite3_bind_int(document, 4, from);
    sqlite3_bind_int(document, 5, to);
    Check(db, sqlite3_step(document), SQLITE_DONE);
    sqlite3_reset(document);
    Currency total;
    for (int n = 1; n <= kLinesPerDocument; ++n) {
      const qint64 count = qint64(random.bounded(100) + 1) * Currency::Scale;
      const qint64 price = qint64(random.bounded(10'000'000));
      sqlite3_bind_int(line, 1, d);
      sqlite3_bind_int(line, 2, n);
      bindText(line, 3, QString("Бумага офисная А4, пачка 500 л., партия %1").arg(n));
      sqlite3_bind_int64(line, 4, count);
      sqlite3_bind_int64(line, 5, price);
      Check(db, sqlite3_step(line), SQLITE_DONE);
      sqlite3_reset(line);
      total += Currency::FromRaw(count) * Currency::FromRaw(price);
    }
    TTurnover& out = gWritten[names[size_t(from)]];
    ++out.OutDocs, out.OutRaw += total.Raw();
    TTurnover& in = gWritten[names[size_t(to)]];
    ++in.InDocs, in.InRaw += total.Raw();
  }
  sqlite3_finalize(client);
  sqlite3_finalize(document);
  sqlite3_finalize(line);
  const QByteArray sequences = QString("UPDATE sequences SET VALUE = CASE NAME WHEN 'client' THEN %1 ELSE %2 END")
                                   .arg(kClients)
                                   .arg(kDocuments)
                                   .toUtf8();
  Check(db, sqlite3_exec(db, sequences.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
  Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

struct World : TProgramBench {
  World() : TProgramBench(FillReport) { DMReport->scReport.SetPort(Server.Port()); }

  // The window as ShowInOut builds it, without its modal loop: shown, its
  // OnShow loads the report once, the events after it paint the window.
  void Open() {
    Application->CreateForm(FormInOut);
    FormInOut->SetPeriod(TDateTime::FromDate(kFirst), TDateTime::FromDate(kLast));
    FormInOut->show();
    QCoreApplication::processEvents();
  }
  void Close() {
    FormInOut->Close();
    delete FormInOut;
    FormInOut = nullptr;
    DMReport->cdsInOutRes.Close();
  }
  ~World() {
    if (FormInOut) Close();
  }
};

std::unique_ptr<World> TheWorldInstance;
World& TheWorld() {
  if (!TheWorldInstance) TheWorldInstance = std::make_unique<World>();
  return *TheWorldInstance;
}

// Mean seconds per iteration of each measured run, by name, for the ratios.
std::map<std::string, double> gSeconds;

class TStopwatch {
 public:
  void Start() { FStart = std::chrono::steady_clock::now(); }
  void Stop() { FTotal += std::chrono::steady_clock::now() - FStart; }
  double Mean(const benchmark::State& state) const {
    return std::chrono::duration<double>(FTotal).count() / double(state.iterations());
  }

 private:
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::duration FTotal{};
};

// Sets "x_<baseline>" for each baseline already measured.
void Record(benchmark::State& state, const std::string& name, double seconds,
            std::initializer_list<const char*> baselines) {
  gSeconds[name] = seconds;
  for (const char* baseline : baselines)
    if (auto it = gSeconds.find(baseline); it != gSeconds.end())
      state.counters[std::string("x_") + baseline] = seconds / it->second;
}

// The report in one statement, from the lines: each document's total from its
// lines (one seek into the lines clustered by document) materialised once,
// then counted and summed per client as sender and as recipient, both joined
// to the directory in the report's order. (Faster here than one grouping over
// a union of both sides, or than the documents joined to their lines and
// grouped.)
constexpr const char* kFromLines =
    "WITH doc AS MATERIALIZED ("
    "  SELECT d.FROM_ID, d.TO_ID,"
    "    (SELECT SUM(l.COUNT_NUM * l.PRICE / 10000) FROM lines l WHERE l.DOC_ID = d.DOC_ID) AS S"
    "  FROM documents d WHERE d.DOC_DATE BETWEEN ?1 AND ?2),"
    " o AS (SELECT FROM_ID AS ID, COUNT(*) AS N, SUM(S) AS S FROM doc GROUP BY FROM_ID),"
    " i AS (SELECT TO_ID AS ID, COUNT(*) AS N, SUM(S) AS S FROM doc GROUP BY TO_ID)"
    " SELECT c.NAME, IFNULL(o.N, 0), IFNULL(o.S, 0), IFNULL(i.N, 0), IFNULL(i.S, 0)"
    " FROM clients c LEFT JOIN o ON o.ID = c.CLIENT_ID LEFT JOIN i ON i.ID = c.CLIENT_ID"
    " WHERE o.ID IS NOT NULL OR i.ID IS NOT NULL ORDER BY c.NAME";

// The same from the documents' stored totals, which the server keeps with
// their lines and reads for the report: the documents of the period with
// their totals grouped by sender and by recipient. (Faster here than
// materialising them once for both groupings.)
constexpr const char* kFromStoredTotals =
    "WITH o AS (SELECT d.FROM_ID AS ID, COUNT(*) AS N, SUM(s.TOTAL) AS S"
    "  FROM documents d JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
    "  WHERE d.DOC_DATE BETWEEN ?1 AND ?2 GROUP BY d.FROM_ID),"
    " i AS (SELECT d.TO_ID AS ID, COUNT(*) AS N, SUM(s.TOTAL) AS S"
    "  FROM documents d JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
    "  WHERE d.DOC_DATE BETWEEN ?1 AND ?2 GROUP BY d.TO_ID)"
    " SELECT c.NAME, IFNULL(o.N, 0), IFNULL(o.S, 0), IFNULL(i.N, 0), IFNULL(i.S, 0)"
    " FROM clients c LEFT JOIN o ON o.ID = c.CLIENT_ID LEFT JOIN i ON i.ID = c.CLIENT_ID"
    " WHERE o.ID IS NOT NULL OR i.ID IS NOT NULL ORDER BY c.NAME";

sqlite3* OpenDatabase(World& world) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(world.Server.DatabaseArg().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    qFatal("sqlite3_open_v2: %s", sqlite3_errmsg(db));
  // As the server runs its connection.
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  return db;
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  Check(db, sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
  return stmt;
}

TReport RunAggregate(sqlite3* db, sqlite3_stmt* stmt) {
  const QByteArray first = kFirst.toString(Qt::ISODate).toUtf8(), last = kLast.toString(Qt::ISODate).toUtf8();
  sqlite3_bind_text(stmt, 1, first.constData(), int(first.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, last.constData(), int(last.size()), SQLITE_TRANSIENT);
  TReport report;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    report[QString::fromUtf8(name, sqlite3_column_bytes(stmt, 0))] =
        TTurnover{sqlite3_column_int(stmt, 1), sqlite3_column_int64(stmt, 2), sqlite3_column_int(stmt, 3),
                  sqlite3_column_int64(stmt, 4)};
  }
  Check(db, rc, SQLITE_DONE);
  sqlite3_reset(stmt);
  return report;
}

// The report from the lines, the reference the program's figures are checked
// against; checked itself against the figures written.
TReport gBaseline;
const TReport& Baseline() {
  if (gBaseline.empty()) {
    sqlite3* db = OpenDatabase(TheWorld());
    sqlite3_stmt* stmt = Prepare(db, kFromLines);
    gBaseline = RunAggregate(db, stmt);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (gBaseline != gWritten) qFatal("the aggregate of the lines does not give the figures written");
  }
  return gBaseline;
}

void RunBaseline(benchmark::State& state, const char* name, const char* sql) {
  sqlite3* db = OpenDatabase(TheWorld());
  sqlite3_stmt* stmt = Prepare(db, sql);
  // The file in the page cache, the statement's figures checked.
  if (RunAggregate(db, stmt) != Baseline()) qFatal("%s: other figures than the aggregate of the lines", name);
  TStopwatch watch;
  for (auto _ : state) {
    watch.Start();
    const TReport report = RunAggregate(db, stmt);
    watch.Stop();
    if (int(report.size()) != kClients) qFatal("%s: %d clients", name, int(report.size()));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  Record(state, name, watch.Mean(state), {});
  state.counters["rows"] = kClients;
}

void BM_Baseline_BareSqliteFromLines(benchmark::State& state) { RunBaseline(state, "lines", kFromLines); }
BENCHMARK(BM_Baseline_BareSqliteFromLines)->Unit(benchmark::kMillisecond)->Iterations(10);

// Measured over the totals the server stored at its start, for every document.
void BM_Baseline_BareSqliteFromStoredTotals(benchmark::State& state) {
  sqlite3* db = OpenDatabase(TheWorld());
  sqlite3_stmt* count = Prepare(db, "SELECT COUNT(*) FROM doc_totals");
  Check(db, sqlite3_step(count), SQLITE_ROW);
  const int stored = sqlite3_column_int(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  if (stored != kDocuments) qFatal("the server stored %d documents' totals, expected %d", stored, kDocuments);
  RunBaseline(state, "stored", kFromStoredTotals);
}
BENCHMARK(BM_Baseline_BareSqliteFromStoredTotals)->Unit(benchmark::kMillisecond)->Iterations(10);

// The report a packet of GetInOut holds.
TReport ReportOf(const TDataPacket& p) {
  const int name = p.FieldIndex("SenderName"), outDocs = p.FieldIndex("OUT_DOCS"), outSum = p.FieldIndex("OUT_SUM"),
            inDocs = p.FieldIndex("IN_DOCS"), inSum = p.FieldIndex("IN_SUM");
  TReport report;
  for (const TRow& row : p.Rows)
    report[row[size_t(name)].AsString()] =
        TTurnover{row[size_t(outDocs)].AsInteger(), row[size_t(outSum)].AsCurrency().Raw(),
                  row[size_t(inDocs)].AsInteger(), row[size_t(inSum)].AsCurrency().Raw()};
  return report;
}

void BM_GetInOutAlone(benchmark::State& state) {
  TheWorld();
  DMReport->scReport.SetConnected(true);
  IrdmReportDisp report(DMReport->scReport.AppServer());
  const TDateTime first = TDateTime::FromDate(kFirst), last = TDateTime::FromDate(kLast);
  // The server's statements prepared; the figures checked once.
  if (ReportOf(*report.GetInOut(first, last).AsPacket()) != Baseline()) qFatal("GetInOut gives other figures");
  TStopwatch watch;
  for (auto _ : state) {
    watch.Start();
    const Variant packet = report.GetInOut(first, last);
    watch.Stop();
    if (packet.AsPacket()->Rows.size() != size_t(kClients)) qFatal("GetInOut gave another number of clients");
  }
  Record(state, "getinout", watch.Mean(state), {"lines", "stored"});
}
BENCHMARK(BM_GetInOutAlone)->Unit(benchmark::kMillisecond)->Iterations(10);

// What the report window's dataset holds.
TReport Shown() {
  TReport report;
  TClientDataSet& result = DMReport->cdsInOutRes;
  for (result.First(); !result.Eof(); result.Next())
    report[result.FieldByName("SenderName")->AsString()] =
        TTurnover{result.FieldByName("OUT_DOCS")->AsInteger(), result.FieldByName("OUT_SUM")->AsCurrency().Raw(),
                  result.FieldByName("IN_DOCS")->AsInteger(), result.FieldByName("IN_SUM")->AsCurrency().Raw()};
  result.First();
  return report;
}

void BM_RefreshToPainted(benchmark::State& state) {
  World& world = TheWorld();
  world.Open();
  TDBGrid& grid = Control<TDBGrid>(*FormInOut, "DBGrid1");
  TBitBtn& refresh = Control<TBitBtn>(*FormInOut, "BitBtnRefresh");
  if (DMReport->cdsInOutRes.RecordCount() != kClients)
    qFatal("the window opened with %d rows", DMReport->cdsInOutRes.RecordCount());
  auto paints = std::make_unique<TPaintCounter>(grid.viewport());
  TStopwatch watch;
  for (auto _ : state) {
    const int painted = paints->Count();
    watch.Start();
    QTest::mouseClick(&refresh, Qt::LeftButton);
    grid.viewport()->repaint();
    watch.Stop();
    state.PauseTiming();
    if (paints->Count() == painted) qFatal("the grid was not painted");
    if (DMReport->cdsInOutRes.RecordCount() != kClients)
      qFatal("the report shows %d rows, expected %d", DMReport->cdsInOutRes.RecordCount(), kClients);
    state.ResumeTiming();
  }
  // The figures shown, every one, against the baseline's.
  const TReport shown = Shown();
  if (shown != Baseline()) qFatal("the report window shows other figures than the baseline");
  const auto& [name, first] = *Baseline().begin();
  if (DMReport->cdsInOutRes.FieldByName("SenderName")->AsString() != name ||
      DMReport->cdsInOutRes.FieldByName("OUT_SUM")->AsCurrency().Raw() != first.OutRaw)
    qFatal("the first row is not the baseline's first client");
  Record(state, "refresh", watch.Mean(state), {"lines", "stored"});
  paints.reset();  // before its grid goes
  world.Close();
}
BENCHMARK(BM_RefreshToPainted)->Unit(benchmark::kMillisecond)->Iterations(10);

// Each measure over its baselines, from the runs of this process.
void PrintRatios() {
  std::printf("\nin/out report over %d documents / baseline\n", kDocuments);
  const std::pair<const char*, const char*> measures[] = {{"getinout", "report: GetInOut call alone"},
                                                          {"refresh", "report: Обновить to painted"}};
  const std::pair<const char*, const char*> baselines[] = {{"stored", "bare sqlite3 aggregate of the stored totals"},
                                                           {"lines", "bare sqlite3 aggregate of the lines"}};
  for (const auto& [measure, what] : measures)
    for (const auto& [baseline, how] : baselines)
      if (gSeconds.count(measure) && gSeconds.count(baseline))
        PrintRatio(what, gSeconds[measure] * 1000, how, gSeconds[baseline] * 1000, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  return RunProgramBenchmarks(argc, argv, [] {
    PrintRatios();
    TheWorldInstance.reset();
  });
}
