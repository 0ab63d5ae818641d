// The packet codec on 1,000,000 rows shaped like the document list (integer id,
// 40-character number, date, two 30-character names, currency): encode and
// decode, in field values per second, each beside the baseline of a bare
// QCborStreamReader pass over the same bytes that only steps over the values.
// Decode-into-dataset goes the client's whole way: the bytes of a packet to an
// open TClientDataSet, through a provider that decodes what it serves.
#include "platform/data/columnstore.h"
#include "platform/data/dataset.h"
#include "platform/data/packetcodec.h"

#include <QCborStreamReader>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kRows = 1'000'000;
constexpr int kFields = 6;

const TDataPacket& DocList() {
  static const TDataPacket packet = [] {
    TDataPacket p;
    p.Fields = {TFieldDef{.Name = "DOC_ID", .DataType = TFieldType::Integer},
                TFieldDef{.Name = "DOC_NUM", .DataType = TFieldType::String, .Size = 40},
                TFieldDef{.Name = "DOC_DATE", .DataType = TFieldType::Date},
                TFieldDef{.Name = "FromName", .DataType = TFieldType::String, .Size = 30},
                TFieldDef{.Name = "ToName", .DataType = TFieldType::String, .Size = 30},
                TFieldDef{.Name = "Summa", .DataType = TFieldType::Currency}};
    p.Rows.reserve(kRows);
    const QString names[] = {
        QStringLiteral("ООО «Ромашка» Северный филиал"), QStringLiteral("АО Восточная торговая компания"),
        QStringLiteral("ИП Петров Андрей Николаевич 01"), QStringLiteral("ЗАО Уральский завод металлов 7")};
    for (int i = 0; i < kRows; ++i) {
      p.Rows.push_back({Variant(int32_t(i + 1)), Variant(QStringLiteral("DOC-%1").arg(i, 36, 10, QLatin1Char('0'))),
                        Variant(QDate(2020, 1, 1).addDays(i % 1500)), Variant(names[i % 4]),
                        Variant(names[(i + 1) % 4]), Variant(Currency::FromRaw(int64_t(i) * 7919 % 100'000'000'000))});
    }
    return p;
  }();
  return packet;
}

const QByteArray& DocListBytes() {
  static const QByteArray bytes = PacketCodec::EncodePacket(DocList());
  return bytes;
}

void SetRate(benchmark::State& state) {
  state.counters["values/s"] =
      benchmark::Counter(double(state.iterations()) * kRows * kFields, benchmark::Counter::kIsRate);
}

void BM_Encode(benchmark::State& state) {
  const TDataPacket& p = DocList();
  for (auto _ : state) benchmark::DoNotOptimize(PacketCodec::EncodePacket(p));
  SetRate(state);
}

void BM_Decode(benchmark::State& state) {
  const QByteArray& bytes = DocListBytes();
  for (auto _ : state) {
    TDataPacket packet = PacketCodec::DecodePacket(bytes);
    benchmark::DoNotOptimize(packet);
    state.PauseTiming();  // freeing the rows is not decoding
    packet = TDataPacket();
    state.ResumeTiming();
  }
  SetRate(state);
}

// Serves the encoded document list as the socket connection does: decoding the
// bytes of a reply on each request, straight into columns unless "Rows" is set
// (then as Variant rows that the dataset loads, the way before the columns).
class TBytesServer : public IAppServer {
 public:
  bool Rows = false;
  TDataPacket GetRecords(const QString&, const TParamList&) override {
    return PacketCodec::DecodePacket(DocListBytes());
  }
  bool GetRecordColumns(const QString&, const TParamList&, TColumnarPacket& result) override {
    if (Rows) return false;
    result = PacketCodec::DecodeColumnarPacket(DocListBytes());
    return true;
  }
  TApplyResult ApplyUpdates(const QString&, const TDelta&, int) override { return {}; }
};

void DecodeIntoDataSet(benchmark::State& state, bool rows) {
  TBytesServer server;
  server.Rows = rows;
  TClientDataSet ds(QStringLiteral("cdsDocList"));
  ds.SetRemoteServer(&server);
  ds.SetProviderName(QStringLiteral("dspDocList"));
  for (auto _ : state) {
    ds.Open();
    benchmark::DoNotOptimize(ds.RecordCount());
    state.PauseTiming();  // dropping the rows is not loading them
    if (ds.RecordCount() != kRows) state.SkipWithError("rows lost");
    ds.Close();
    state.ResumeTiming();
  }
  SetRate(state);
}

void BM_DecodeIntoDataSet(benchmark::State& state) { DecodeIntoDataSet(state, false); }
void BM_DecodeRowsIntoDataSet(benchmark::State& state) { DecodeIntoDataSet(state, true); }

// Steps over every item of the same bytes without building anything.
void SkipItem(QCborStreamReader& r) {
  if (r.isArray() || r.isMap()) {
    r.enterContainer();
    while (r.hasNext()) SkipItem(r);
    r.leaveContainer();
  } else {
    r.next();
  }
}

void BM_BaselineSkip(benchmark::State& state) {
  const QByteArray& bytes = DocListBytes();
  for (auto _ : state) {
    QCborStreamReader r(bytes);
    SkipItem(r);
    if (r.lastError() != QCborError::NoError || r.currentOffset() != bytes.size()) state.SkipWithError("bad bytes");
  }
  SetRate(state);
}

BENCHMARK(BM_BaselineSkip)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeRowsIntoDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeIntoDataSet)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints each codec run as a ratio to the baseline of the same process.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) FTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = FTimes.find("BM_BaselineSkip/iterations:5");
    if (base == FTimes.end()) return;
    for (const auto& [name, time] : FTimes)
      if (name != base->first) std::printf("%-34s %.2f x baseline\n", name.c_str(), time / base->second);
  }

 private:
  std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("packet: %d rows x %d fields, %lld bytes\n", kRows, kFields, (long long)DocListBytes().size());
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
