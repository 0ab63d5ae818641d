// The client dataset over a million rows shaped like the document list: loading
// a packet, re-sorting by each column, and the memory a row costs. Each sort runs
// beside its baseline, std::stable_sort of the same keys in a std::vector, and
// the ratios are printed at the end.

#include "platform/data/dataset.h"

#include <QDate>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cctype>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <random>
#include <string>

namespace {

constexpr int kRows = 1'000'000;
const char* const kColumns[] = {"DOC_ID", "DOC_NUM", "DOC_DATE", "FROM_NAME", "TO_NAME", "TOTAL"};

QString RandomText(std::mt19937_64& rng, int length) {
  static const char16_t alphabet[] = u"АБВГДЕЖЗИКЛМНОПРСТУФабвгдежзиклмнопрстуф0123456789 -";
  std::uniform_int_distribution<int> pick(0, int(std::size(alphabet)) - 2);
  QString text(length, Qt::Uninitialized);
  for (int i = 0; i < length; ++i) text[i] = QChar(alphabet[pick(rng)]);
  return text;
}

// Integer id, 40-character number, date, two 30-character names, currency total.
const TDataPacket& Packet() {
  static const TDataPacket packet = [] {
    TDataPacket p;
    p.Fields = {TFieldDef{.Name = "DOC_ID", .DataType = TFieldType::Integer},
                TFieldDef{.Name = "DOC_NUM", .DataType = TFieldType::String, .Size = 40},
                TFieldDef{.Name = "DOC_DATE", .DataType = TFieldType::Date},
                TFieldDef{.Name = "FROM_NAME", .DataType = TFieldType::String, .Size = 30},
                TFieldDef{.Name = "TO_NAME", .DataType = TFieldType::String, .Size = 30},
                TFieldDef{.Name = "TOTAL", .DataType = TFieldType::Currency}};
    std::mt19937_64 rng(20240501);
    std::uniform_int_distribution<int> day(0, 3650);
    std::uniform_int_distribution<int64_t> money(-1'000'000'000, 100'000'000'000);
    std::uniform_int_distribution<int> id(1, 2'000'000'000);
    // Names repeat, as a client directory does, so that equal keys occur.
    std::vector<QString> names;
    for (int i = 0; i < 5000; ++i) names.push_back(RandomText(rng, 30));
    std::uniform_int_distribution<int> name(0, int(names.size()) - 1);
    p.Rows.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
      // Each name a copy of its own, as decoded from the wire.
      p.Rows.push_back({Variant(id(rng)), Variant(RandomText(rng, 40)), Variant(QDate(2015, 1, 1).addDays(day(rng))),
                        Variant(QString(names[size_t(name(rng))].constData(), 30)),
                        Variant(QString(names[size_t(name(rng))].constData(), 30)),
                        Variant(Currency::FromRaw(money(rng)))});
    }
    return p;
  }();
  return packet;
}

TDataPacketPtr SharedPacket() {
  static const TDataPacketPtr shared(&Packet(), [](const TDataPacket*) {});
  return shared;
}

TClientDataSet& LoadedDataSet() {
  static TClientDataSet ds("cdsDocList");
  if (!ds.Active()) ds.SetData(Variant(SharedPacket()));
  return ds;
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_LoadPacket(benchmark::State& state) {
  const TDataPacketPtr packet = SharedPacket();
  TClientDataSet ds("cdsDocList");
  for (auto _ : state) {
    state.PauseTiming();
    ds.Close();
    state.ResumeTiming();
    ds.SetData(Variant(packet));
    benchmark::DoNotOptimize(ds.RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kRows) * 6);  // field values
}
BENCHMARK(BM_LoadPacket)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MemoryPerRow(benchmark::State& state) {
  const TDataPacketPtr packet = SharedPacket();
  // The values themselves: UTF-16 text, 4-byte integer and day count, 8-byte money.
  double raw = 0;
  for (const TRow& row : packet->Rows)
    raw += 4 + 2.0 * (row[1].AsString().size() + row[3].AsString().size() + row[4].AsString().size()) + 4 + 8;
  raw /= kRows;
  double perRow = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const size_t before = HeapInUse();
    auto ds = std::make_unique<TClientDataSet>("cdsDocList");
    ds->SetData(Variant(packet));
    ds->SetIndexFieldNames("DOC_NUM");  // the index is part of what a row costs
    perRow = double(HeapInUse() - before) / kRows;
    benchmark::DoNotOptimize(ds->RecordCount());
  }
  state.counters["bytes_per_row"] = perRow;
  state.counters["raw_bytes_per_row"] = raw;
  state.counters["ratio"] = perRow / raw;
}
BENCHMARK(BM_MemoryPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Sort(benchmark::State& state) {
  TClientDataSet& ds = LoadedDataSet();
  const QString column = kColumns[state.range(0)];
  for (auto _ : state) {
    state.PauseTiming();
    ds.SetIndexFieldNames(QString());
    ds.First();
    state.ResumeTiming();
    ds.SetIndexFieldNames(column);
  }
  state.SetLabel(column.toStdString());
}

template <class Key>
std::vector<Key> Keys(int column) {
  std::vector<Key> keys;
  keys.reserve(kRows);
  for (const TRow& row : Packet().Rows) {
    const Variant& v = row[size_t(column)];
    if constexpr (std::is_same_v<Key, int32_t>) keys.push_back(v.AsInteger());
    if constexpr (std::is_same_v<Key, QString>) keys.push_back(v.AsString());
    if constexpr (std::is_same_v<Key, QDate>) keys.push_back(v.AsDate());
    if constexpr (std::is_same_v<Key, Currency>) keys.push_back(v.AsCurrency());
  }
  return keys;
}

template <class Key>
void StableSortBaseline(benchmark::State& state, int column) {
  const std::vector<Key> original = Keys<Key>(column);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Key> keys = original;
    state.ResumeTiming();
    std::stable_sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
    state.PauseTiming();
    keys = {};
    state.ResumeTiming();
  }
}

void BM_Baseline(benchmark::State& state) {
  const int column = int(state.range(0));
  switch (column) {
    case 0: StableSortBaseline<int32_t>(state, column); break;
    case 2: StableSortBaseline<QDate>(state, column); break;
    case 5: StableSortBaseline<Currency>(state, column); break;
    default: StableSortBaseline<QString>(state, column); break;
  }
  state.SetLabel(kColumns[column]);
}

BENCHMARK(BM_Sort)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Baseline)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints each sort's time over its baseline's once everything has run.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos || run.iterations == 0 || !std::isdigit(name[slash + 1])) continue;
      const std::string kind = name.substr(0, slash);
      const int column = std::stoi(name.substr(slash + 1));
      (kind == "BM_Sort" ? FSort : FBaseline)[column] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nre-sort time / std::stable_sort baseline (target <= 1.5 for text and date columns)\n");
    for (const auto& [column, sort] : FSort)
      if (FBaseline.count(column))
        std::printf("  %-10s %8.1f ms / %8.1f ms = %.2f\n", kColumns[column], sort, FBaseline[column],
                    sort / FBaseline[column]);
  }

 private:
  std::map<int, double> FSort, FBaseline;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Packet();  // build the input before anything is timed
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
