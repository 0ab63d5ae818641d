// The packet codec on 1,000,000 rows shaped like the document list (integer id,
// 40-character number, date, two 30-character names, currency): encode and
// decode, in field values per second, each against the floor of the decoder's
// own checked skip of the same bytes (TCborCursor::Skip: every item stepped
// over, its structure, lengths, UTF-8 and NULs checked, nothing built).
// Decode-into-dataset goes the client's whole way: the bytes of a packet to an
// open TClientDataSet, through a provider that decodes what it serves.
//
// Each benchmark runs alone in a process of its own, forked once the input is
// built, so that none starts on the memory another one freed: run in one
// process, a decode after another benchmark reuses that benchmark's pages and
// reads twice as fast as it does alone, as a client's first load is.
#include "bench/ratio_line.h"
#include "platform/data/columnstore.h"
#include "platform/data/dataset.h"
#include "platform/wire/cborcursor.h"
#include "platform/wire/packetcodec.h"

#include <QCborStreamReader>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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
class TBytesServer : public IRecordSource {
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

// The floor: the decoder's own checked pass over the bytes, building nothing.
void BM_FloorCheckedSkip(benchmark::State& state) {
  const QByteArray& bytes = DocListBytes();
  for (auto _ : state) {
    TCborCursor cursor(bytes);
    cursor.Skip();
    if (!cursor.AtEnd()) state.SkipWithError("bad bytes");
  }
  SetRate(state);
}

// For reference: Qt's stream reader stepping over the same items.
void SkipItem(QCborStreamReader& r) {
  if (r.isArray() || r.isMap()) {
    r.enterContainer();
    while (r.hasNext()) SkipItem(r);
    r.leaveContainer();
  } else {
    r.next();
  }
}

void BM_QtStreamReaderSkip(benchmark::State& state) {
  const QByteArray& bytes = DocListBytes();
  for (auto _ : state) {
    QCborStreamReader r(bytes);
    SkipItem(r);
    if (r.lastError() != QCborError::NoError || r.currentOffset() != bytes.size()) state.SkipWithError("bad bytes");
  }
  SetRate(state);
}

BENCHMARK(BM_FloorCheckedSkip)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QtStreamReaderSkip)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeRowsIntoDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeIntoDataSet)->Unit(benchmark::kMillisecond)->Iterations(5);

const char* const kBenchmarks[] = {"BM_FloorCheckedSkip", "BM_QtStreamReaderSkip",    "BM_Encode",
                                   "BM_Decode",           "BM_DecodeRowsIntoDataSet", "BM_DecodeIntoDataSet"};

// The console's report, and each run's time written to "fd" as "name time\n".
class TPipeReporter : public benchmark::ConsoleReporter {
 public:
  explicit TPipeReporter(int fd) : FFd(fd) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string line = run.benchmark_name() + " " + std::to_string(run.GetAdjustedRealTime()) + "\n";
      if (write(FFd, line.data(), line.size()) < 0) std::perror("pipe");
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  int FFd;
};

// Runs one benchmark in a child process; returns its time in milliseconds, or
// a negative value when it failed.
double RunAlone(const std::string& name) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    TPipeReporter reporter(fds[1]);
    benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "/");
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const auto space = out.find(' ');
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || space == std::string::npos) return -1;
  return std::stod(out.substr(space + 1));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string filter = benchmark::GetBenchmarkFilter();
  const std::regex chosen(filter.empty() || filter == "all" ? "." : filter);
  std::printf("packet: %d rows x %d fields, %lld bytes\n", kRows, kFields, (long long)DocListBytes().size());
  DocList();
  malloc_trim(0);  // what building the input freed goes back, so that each child starts alike
  std::vector<std::pair<std::string, double>> times;
  for (const char* name : kBenchmarks)
    if (std::regex_search(name, chosen)) times.emplace_back(name, RunAlone(name));
  std::printf("\neach benchmark alone in a fresh process; time / the decoder's checked skip of the same bytes\n");
  const auto floor = std::find_if(times.begin(), times.end(), [](const auto& t) { return t.first == kBenchmarks[0]; });
  if (floor == times.end() || floor->second <= 0) return 0;
  const std::map<std::string, std::string> what = {
      {"BM_QtStreamReaderSkip", "QCborStreamReader skip of the packet"},
      {"BM_Encode", "encode the packet"},
      {"BM_Decode", "decode into Variant rows"},
      {"BM_DecodeRowsIntoDataSet", "decode via rows into a TClientDataSet"},
      {"BM_DecodeIntoDataSet", "decode into an open TClientDataSet"}};
  int failed = 0;
  for (const auto& [name, time] : times) {
    if (name == floor->first) continue;
    if (time < 0) {
      std::printf("  %s failed\n", name.c_str());
      ++failed;
      continue;
    }
    PrintRatio("codec: " + what.at(name) + " (1M rows)", time, "checked skip (TCborCursor::Skip)", floor->second, "ms");
  }
  return failed == 0 ? 0 : 1;
}
