// The client dataset over a million rows shaped like the document list: loading
// a packet, re-sorting by each column, and the memory a row costs. The keys look
// like real ones: document numbers that share their first characters
// ("ТН-0637664") and client names of a few legal forms ("ООО «Промторг 46251»"),
// so that no shortcut on the first characters decides most comparisons.
//
// Each sort runs beside two baselines over the same keys in the same starting
// order: std::stable_sort of the keys in a std::vector (QString for texts), and
// for texts the stronger one, std::stable_sort of an index of string views into
// one contiguous buffer of all the column's characters, each view carrying its
// record, the way a column store holds its texts. The ratios are printed at the
// end, against the stronger baseline of each column.

#include "bench/ratio_line.h"
#include "platform/data/dataset.h"

#include <QDate>
#include <QStringView>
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

// A client directory: legal forms and trade names in the proportions of a
// real one, each with a number that makes it unique.
std::vector<QString> ClientNames(std::mt19937_64& rng, int count) {
  static const char16_t* const forms[] = {u"ООО", u"ООО", u"ООО", u"ООО", u"ООО", u"ООО", u"АО", u"АО", u"ИП", u"ЗАО"};
  static const char16_t* const trades[] = {u"Промторг", u"Промснаб", u"Стройторг", u"Техсервис", u"Агрокомплекс"};
  std::uniform_int_distribution<int> form(0, int(std::size(forms)) - 1), trade(0, int(std::size(trades)) - 1);
  std::uniform_int_distribution<int> number(10000, 99999);
  std::vector<QString> names;
  for (int i = 0; i < count; ++i)
    names.push_back(QStringLiteral("%1 «%2 %3»")
                        .arg(QString::fromUtf16(forms[form(rng)]), QString::fromUtf16(trades[trade(rng)]))
                        .arg(number(rng)));
  return names;
}

// Integer id, document number, date, two client names, currency total.
const TDataPacket& Packet() {
  static const TDataPacket packet = [] {
    TDataPacket p;
    p.Fields = {TFieldDef{.Name = "DOC_ID", .DataType = TFieldType::Integer},
                TFieldDef{.Name = "DOC_NUM", .DataType = TFieldType::String, .Size = 40},
                TFieldDef{.Name = "DOC_DATE", .DataType = TFieldType::Date},
                TFieldDef{.Name = "FROM_NAME", .DataType = TFieldType::String, .Size = 100},
                TFieldDef{.Name = "TO_NAME", .DataType = TFieldType::String, .Size = 100},
                TFieldDef{.Name = "TOTAL", .DataType = TFieldType::Currency}};
    std::mt19937_64 rng(20240501);
    std::uniform_int_distribution<int> day(0, 3650);
    std::uniform_int_distribution<int64_t> money(-1'000'000'000, 100'000'000'000);
    std::uniform_int_distribution<int> id(1, 2'000'000'000);
    std::uniform_int_distribution<int> series(0, 9'999'999);
    // Names repeat, as a client directory does, so that equal keys occur.
    const std::vector<QString> names = ClientNames(rng, 5000);
    std::uniform_int_distribution<int> name(0, int(names.size()) - 1);
    p.Rows.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
      // Each text a copy of its own, as decoded from the wire.
      const QString& from = names[size_t(name(rng))];
      const QString& to = names[size_t(name(rng))];
      p.Rows.push_back({Variant(id(rng)), Variant(QStringLiteral("ТН-%1").arg(series(rng), 7, 10, QLatin1Char('0'))),
                        Variant(QDate(2015, 1, 1).addDays(day(rng))), Variant(QString(from.constData(), from.size())),
                        Variant(QString(to.constData(), to.size())), Variant(Currency::FromRaw(money(rng)))});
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

// The texts of a column in one buffer, in row order, and a view of each with
// its record: what the stronger baseline sorts.
struct TViewKey {
  QStringView Text;
  int32_t Record;
};

void BM_BaselineViews(benchmark::State& state) {
  const int column = int(state.range(0));
  std::vector<char16_t> chars;
  std::vector<std::pair<size_t, qsizetype>> spans;
  for (const TRow& row : Packet().Rows) {
    const QString text = row[size_t(column)].AsString();
    spans.emplace_back(chars.size(), text.size());
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    chars.insert(chars.end(), units, units + text.size());
  }
  std::vector<TViewKey> original;
  original.reserve(spans.size());
  for (size_t r = 0; r < spans.size(); ++r)
    original.push_back({QStringView(chars.data() + spans[r].first, spans[r].second), int32_t(r)});
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TViewKey> keys = original;
    state.ResumeTiming();
    std::stable_sort(keys.begin(), keys.end(),
                     [](const TViewKey& a, const TViewKey& b) { return a.Text.compare(b.Text) < 0; });
    benchmark::DoNotOptimize(keys.data());
    state.PauseTiming();
    keys = {};
    state.ResumeTiming();
  }
  state.SetLabel(kColumns[column]);
}

BENCHMARK(BM_Sort)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Baseline)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BaselineViews)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints each sort's time over the strongest baseline of its column once
// everything has run.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos || run.iterations == 0 || !std::isdigit(name[slash + 1])) continue;
      const int column = std::stoi(name.substr(slash + 1));
      FTimes[name.substr(0, slash)][column] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nre-sort of %d rows by one column / the strongest baseline of that column\n", kRows);
    for (const auto& [column, sort] : FTimes["BM_Sort"]) {
      const auto typed = FTimes["BM_Baseline"].find(column);
      const auto views = FTimes["BM_BaselineViews"].find(column);
      const std::string measure = std::string("dataset re-sort by ") + kColumns[column];
      if (views != FTimes["BM_BaselineViews"].end()) {
        PrintRatio(measure, sort, "std::stable_sort of views into one buffer", views->second, "ms");
        if (typed != FTimes["BM_Baseline"].end())
          PrintRatio(measure, sort, "std::stable_sort<QString> (weaker)", typed->second, "ms");
      } else if (typed != FTimes["BM_Baseline"].end()) {
        PrintRatio(measure, sort, "std::stable_sort of the typed keys", typed->second, "ms");
      }
    }
  }

 private:
  std::map<std::string, std::map<int, double>> FTimes;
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
