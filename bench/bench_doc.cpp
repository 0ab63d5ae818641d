// The document dialog over a document of 10,000 lines and one of 10, with the
// real server: from making the document current to the dialog's grid painted
// (what EditDoc does before its modal loop), and from appending one line to the
// new total shown in the grey box (the line applied at once, the server's total
// read back). Baselines in the same process: a bare sqlite3 run over the same
// file of the server's select of the lines, and of one line inserted with the
// document's stored total updated, in one transaction, and the total read.
//
// Counters: "x_baseline" is the figure over its baseline of the same document,
// "x_10_lines" the 10,000-line figure over the 10-line one.
#include "appserver/storage/storage.h"
#include "bench/program_bench.h"
#include "bench/ratio_line.h"
#include "forms/FDoc.h"
#include "modules/DDoc.h"
#include "platform/data/currency.h"
#include "platform/ui/dbedit.h"
#include "platform/ui/dbgrid.h"
#include "server/Tavrel_TLB.h"
#include "tests/support/controls.h"

#include <QEvent>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <sqlite3.h>

namespace {

constexpr int kLargeDoc = 1, kSmallDoc = 2;
constexpr int kLargeLines = 10'000, kSmallLines = 10;

int DocOf(int lines) { return lines == kLargeLines ? kLargeDoc : kSmallDoc; }

// The totals as written, added here the way the server adds them.
std::map<int, Currency> gTotals;

void FillLines(tavrel::TStorage& storage, int docId, int lines, QRandomGenerator& random) {
  Currency total;
  for (int n = 1; n <= lines; ++n) {
    const qint64 count = qint64(random.bounded(100) + 1) * Currency::Scale;
    const qint64 price = qint64(random.bounded(10'000'000));
    storage.Run("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, ?, ?, ?, ?)",
                {docId, n, QString("Бумага офисная А4, пачка 500 л., партия %1").arg(n), count, price});
    total += Currency::FromRaw(count) * Currency::FromRaw(price);
  }
  gTotals[docId] = total;
}

void FillDocuments(const QString& path) {
  tavrel::TStorage storage(tavrel::TDatabaseSettings::Parse(path));
  storage.CreateSchema();
  tavrel::TWriteTransaction transaction(storage);
  storage.Run("INSERT INTO clients (CLIENT_ID, NAME) VALUES (1, ?), (2, ?)",
              {QStringLiteral("ООО «Альфа»"), QStringLiteral("АО «Бета»")});
  storage.Run("UPDATE sequences SET VALUE = 2 WHERE NAME IN ('client', 'document')");
  const QVariant today = storage.DateParam(QDate::currentDate());
  storage.Run(
      "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, 1, 2), (?, ?, ?, 1, 2)",
      {kLargeDoc, QStringLiteral("Н-10000"), today, kSmallDoc, QStringLiteral("Н-10"), today});
  QRandomGenerator random(11);
  FillLines(storage, kLargeDoc, kLargeLines, random);
  FillLines(storage, kSmallDoc, kSmallLines, random);
  transaction.Commit();
}

// The line a post adds: its number is above every stored one, so it is new.
constexpr int kAddedLine = 1'000'000;
const Currency kAddedCount = Currency::FromUnits(3);
const Currency kAddedPrice = Currency::FromRaw(12'345'678);

struct World : TProgramBench {
  World() : TProgramBench(FillDocuments) { DMDoc->scDoc.SetPort(Server.Port()); }

  // What EditDoc does before its modal loop, and the dialog as ShowDocForm
  // creates it, shown and painted. The offscreen window is exposed only when
  // its expose event is delivered: a repaint() right after show() paints
  // nothing, the events after it paint the whole window, the grid included.
  // "paints" (when given) then counts the grid's paint events.
  void Open(int docId, std::unique_ptr<TPaintCounter>* paints = nullptr) {
    IrdmDocDisp(DMDoc->scDoc.AppServer()).SetDocID(docId);
    DMDoc->cdsTitle.Open();
    DMDoc->cdsBody.Open();
    DMDoc->UpdateSumma();
    Application->CreateForm(FormDoc);
    Total = &Control<TDBEdit>(*FormDoc, "DBEdit5");
    if (paints) *paints = std::make_unique<TPaintCounter>(Control<TDBGrid>(*FormDoc, "dbgBody").viewport());
    FormDoc->show();
    QCoreApplication::processEvents();
  }
  // What EditDoc does after the modal loop.
  void Close() {
    FormDoc->Close();
    delete FormDoc;
    FormDoc = nullptr;
    Total = nullptr;
    DMDoc->cdsTitle.Close();
    DMDoc->cdsBody.Close();
    IrdmDocDisp(DMDoc->scDoc.AppServer()).SetDocID(0);
  }
  // The grey box's text, checked against the total the document must have.
  void CheckTotal(Currency expected) const {
    const QString want = expected.Format(QStringLiteral("# ##0.00"));
    const QString shown = Total->text();
    if (shown != want) qFatal("total shown %s, expected %s", qPrintable(shown), qPrintable(want));
  }
  // One line appended and posted (AfterPost applies it and reads the total),
  // then the window's pending events and the grey box repainted: the repaint
  // paints whatever the post left dirty in the window, the grid's new row too.
  void PostLine() {
    TClientDataSet& lines = DMDoc->cdsBody;
    lines.Append();
    DMDoc->cdsBodyLINE_NUM->SetAsInteger(kAddedLine);
    DMDoc->cdsBodyCONTENT->SetAsString(QStringLiteral("Доставка до склада получателя"));
    DMDoc->cdsBodyCOUNT_NUM->SetAsCurrency(kAddedCount);
    DMDoc->cdsBodyPRICE->SetAsCurrency(kAddedPrice);
    lines.Post();
    QCoreApplication::processEvents();
    Total->repaint();
  }
  // The posted line deleted again on the server, so that every post meets the
  // same document.
  static void RemoveLine() {
    TClientDataSet& lines = DMDoc->cdsBody;
    if (DMDoc->cdsBodyLINE_NUM->AsInteger() != kAddedLine && !lines.Locate("LINE_NUM", {Variant(kAddedLine)}))
      qFatal("the posted line is not in the dataset");
    lines.Delete();
    DMDoc->UpdateSumma();
    QCoreApplication::processEvents();
  }

  // The open dialog's grey total box, found once as it opens: a lookup would
  // be measured with every post.
  TDBEdit* Total = nullptr;
};

std::unique_ptr<World> TheWorldInstance;
World& TheWorld() {
  if (!TheWorldInstance) TheWorldInstance = std::make_unique<World>();
  return *TheWorldInstance;
}

// Mean seconds per iteration of each measured run, by name and lines, for the ratios.
std::map<std::pair<std::string, int>, double> gSeconds;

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

void Record(benchmark::State& state, const char* name, double seconds, const char* baseline) {
  const int lines = int(state.range(0));
  gSeconds[{name, lines}] = seconds;
  if (baseline)
    if (auto it = gSeconds.find({baseline, lines}); it != gSeconds.end())
      state.counters["x_baseline"] = seconds / it->second;
  if (auto it = gSeconds.find({name, kSmallLines}); lines != kSmallLines && it != gSeconds.end())
    state.counters["x_10_lines"] = seconds / it->second;
  state.counters["lines"] = lines;
}

sqlite3* OpenDatabase(World& world, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(world.Server.DatabaseArg().toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK)
    qFatal("sqlite3_open_v2: %s", sqlite3_errmsg(db));
  // As the server runs its connection.
  sqlite3_busy_timeout(db, 30000);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  return db;
}

void Check(sqlite3* db, int rc, int expected) {
  if (rc != expected) qFatal("sqlite3: %s", sqlite3_errmsg(db));
}

void BM_Baseline_BareSqliteSelectLines(benchmark::State& state) {
  World& world = TheWorld();
  sqlite3* db = OpenDatabase(world, SQLITE_OPEN_READONLY);
  const int lines = int(state.range(0));
  TStopwatch watch;
  for (auto _ : state) {
    watch.Start();
    sqlite3_stmt* stmt = nullptr;
    Check(db,
          sqlite3_prepare_v2(db,
                             "SELECT LINE_NUM, CONTENT, COUNT_NUM, PRICE FROM lines WHERE DOC_ID = ? ORDER BY LINE_NUM",
                             -1, &stmt, nullptr),
          SQLITE_OK);
    sqlite3_bind_int(stmt, 1, DocOf(lines));
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 2));
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 3));
      ++rows;
    }
    sqlite3_finalize(stmt);
    watch.Stop();
    if (rows != lines) qFatal("baseline read %d lines, expected %d", rows, lines);
  }
  sqlite3_close(db);
  Record(state, "select", watch.Mean(state), nullptr);
}
BENCHMARK(BM_Baseline_BareSqliteSelectLines)
    ->Arg(kSmallLines)
    ->Arg(kLargeLines)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_OpenToPainted(benchmark::State& state) {
  World& world = TheWorld();
  const int lines = int(state.range(0));
  const int docId = DocOf(lines);
  world.Open(docId);  // the server's statements prepared, the fonts and styles loaded
  world.Close();
  TStopwatch watch;
  for (auto _ : state) {
    std::unique_ptr<TPaintCounter> paints;
    watch.Start();
    world.Open(docId, &paints);
    watch.Stop();
    state.PauseTiming();
    if (paints->Count() == 0) qFatal("the grid was not painted");
    if (DMDoc->cdsBody.RecordCount() != lines) qFatal("expected %d lines", lines);
    world.CheckTotal(gTotals[docId]);
    paints.reset();
    world.Close();
    state.ResumeTiming();
  }
  Record(state, "open", watch.Mean(state), "select");
}
BENCHMARK(BM_OpenToPainted)->Arg(kSmallLines)->Arg(kLargeLines)->Unit(benchmark::kMillisecond)->Iterations(10);

// What the server's statements do for a posted line, bare: in one transaction
// the line inserted and the document's stored total read and written back
// (the server keeps each document's total, it does not add up the lines), then
// the total read as the window asks for it.
void BM_Baseline_BareSqliteInsertAndTotal(benchmark::State& state) {
  World& world = TheWorld();
  sqlite3* db = OpenDatabase(world, SQLITE_OPEN_READWRITE);
  const int docId = DocOf(int(state.range(0)));
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* total = nullptr;
  sqlite3_stmt* store = nullptr;
  sqlite3_stmt* remove = nullptr;
  Check(db,
        sqlite3_prepare_v2(db, "INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, ?, ?, ?, ?)",
                           -1, &insert, nullptr),
        SQLITE_OK);
  Check(db, sqlite3_prepare_v2(db, "SELECT TOTAL FROM doc_totals WHERE DOC_ID = ?", -1, &total, nullptr), SQLITE_OK);
  Check(db, sqlite3_prepare_v2(db, "UPDATE doc_totals SET TOTAL = ? WHERE DOC_ID = ?", -1, &store, nullptr), SQLITE_OK);
  Check(db, sqlite3_prepare_v2(db, "DELETE FROM lines WHERE DOC_ID = ? AND LINE_NUM = ?", -1, &remove, nullptr),
        SQLITE_OK);
  const auto readTotal = [&] {
    sqlite3_bind_int(total, 1, docId);
    Check(db, sqlite3_step(total), SQLITE_ROW);
    const Currency sum = Currency::FromRaw(sqlite3_column_int64(total, 0));
    sqlite3_reset(total);
    return sum;
  };
  const auto storeTotal = [&](Currency sum) {
    sqlite3_bind_int64(store, 1, sum.Raw());
    sqlite3_bind_int(store, 2, docId);
    Check(db, sqlite3_step(store), SQLITE_DONE);
    sqlite3_reset(store);
  };
  const QByteArray content = QStringLiteral("Доставка до склада получателя").toUtf8();
  const Currency amount = kAddedCount * kAddedPrice;
  const Currency expected = gTotals[docId] + amount;
  TStopwatch watch;
  for (auto _ : state) {
    watch.Start();
    Check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_bind_int(insert, 1, docId);
    sqlite3_bind_int(insert, 2, kAddedLine);
    sqlite3_bind_text(insert, 3, content.constData(), int(content.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 4, kAddedCount.Raw());
    sqlite3_bind_int64(insert, 5, kAddedPrice.Raw());
    Check(db, sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
    storeTotal(readTotal() + amount);
    Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    const Currency sum = readTotal();
    watch.Stop();
    state.PauseTiming();
    if (sum != expected) qFatal("baseline total %s", qPrintable(sum.ToString()));
    // The document as it was, its stored total too, for the next iteration and the server.
    Check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_bind_int(remove, 1, docId);
    sqlite3_bind_int(remove, 2, kAddedLine);
    Check(db, sqlite3_step(remove), SQLITE_DONE);
    sqlite3_reset(remove);
    storeTotal(readTotal() - amount);
    Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    state.ResumeTiming();
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(total);
  sqlite3_finalize(store);
  sqlite3_finalize(remove);
  sqlite3_close(db);
  Record(state, "insert", watch.Mean(state), nullptr);
}
BENCHMARK(BM_Baseline_BareSqliteInsertAndTotal)
    ->Arg(kSmallLines)
    ->Arg(kLargeLines)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// Each posted line is deleted again outside the timing (and the total read
// back), so every iteration posts into the same document.
void BM_PostLineToTotalShown(benchmark::State& state) {
  World& world = TheWorld();
  const int lines = int(state.range(0));
  const int docId = DocOf(lines);
  const Currency before = gTotals[docId];
  const Currency after = before + kAddedCount * kAddedPrice;
  world.Open(docId);
  world.PostLine();  // the server's statements of an apply prepared
  World::RemoveLine();
  auto paints = std::make_unique<TPaintCounter>(world.Total);
  TStopwatch watch;
  for (auto _ : state) {
    const int painted = paints->Count();
    watch.Start();
    world.PostLine();
    watch.Stop();
    state.PauseTiming();
    if (paints->Count() == painted) qFatal("the total was not painted");
    world.CheckTotal(after);
    if (DMDoc->cdsBody.ChangeCount() != 0) qFatal("the line did not go to the server");
    World::RemoveLine();
    world.CheckTotal(before);
    state.ResumeTiming();
  }
  paints.reset();  // before its box goes
  world.Close();
  Record(state, "post", watch.Mean(state), "insert");
}
BENCHMARK(BM_PostLineToTotalShown)->Arg(kSmallLines)->Arg(kLargeLines)->Unit(benchmark::kMillisecond)->Iterations(50);

// Each measure over its baseline of the same document, from the runs of this process.
void PrintRatios() {
  std::printf("\ndocument dialog / baseline\n");
  const char* const what[][4] = {
      {"open", "document dialog: open to painted", "select", "bare sqlite3 select of the lines"},
      {"post", "document dialog: post a line to the total shown", "insert", "bare sqlite3 insert and total"}};
  for (const auto& [measure, text, baseline, how] : what)
    for (const int lines : {kSmallLines, kLargeLines}) {
      const auto m = gSeconds.find({measure, lines});
      const auto b = gSeconds.find({baseline, lines});
      if (m != gSeconds.end() && b != gSeconds.end())
        PrintRatio(std::string(text) + ", " + std::to_string(lines) + " lines", m->second * 1000, how, b->second * 1000,
                   "ms");
    }
}

}  // namespace

int main(int argc, char** argv) {
  return RunProgramBenchmarks(argc, argv, [] {
    PrintRatios();
    TheWorldInstance.reset();
  });
}
