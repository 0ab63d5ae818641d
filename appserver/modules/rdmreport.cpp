#include "appserver/modules/rdmreport.h"

#include "appserver/modules/declaredmodule.h"
#include "appserver/storage/doclist.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

namespace {

const RemoteModules::TMemberDecl& kGetInOut = RemoteModules::rdmReport::GetInOut;

// The report's rows are written value by value below, in this order.
constexpr const char* kInOutRowOrder[] = {"SenderName", "OUT_DOCS",     "OUT_SUM",    "IN_DOCS",
                                          "IN_SUM",     "OUT_SUM_OVER", "IN_SUM_OVER"};
static_assert(RemoteModules::ColumnsAre(kGetInOut.ResultColumns, kInOutRowOrder),
              "the report's row writer and its declared columns disagree");

// A sum of documents' totals, exact over their raw ten-thousandths: one total at
// the top of the money range must not take the report of everyone else down
// with it. 128 bits hold 2^64 totals of any size, far more than a period has
// documents; only the finished sum is asked whether it is money.
class TTotalSum {
 public:
  void Add(Currency total) { FRaw += total.Raw(); }
  // The sum as money, or none when it lies beyond the money range.
  std::optional<Currency> AsCurrency() const {
    if (FRaw > std::numeric_limits<int64_t>::max() || FRaw < std::numeric_limits<int64_t>::min()) return std::nullopt;
    return Currency::FromRaw(int64_t(FRaw));
  }

 private:
  __int128 FRaw = 0;
};

// A sum's cell and its marker's, as the report's columns declare them.
std::pair<Variant, Variant> SumCells(const TTotalSum& sum) {
  const std::optional<Currency> money = sum.AsCurrency();
  if (!money) return {Variant(), Variant(true)};
  return {Variant(*money), Variant(false)};
}

Variant RunGetInOut(TRdmReport& module, const std::vector<Variant>& args) {
  QDate first, last;
  try {
    first = args[0].AsDate();
    last = args[1].AsDate();
  } catch (const Exception&) {
  }
  if (!first.isValid() || !last.isValid()) throw EServerError(QStringLiteral("GetInOut: ожидаются две даты"));
  return Variant(std::make_shared<const TDataPacket>(module.GetInOut(first, last)));
}

constexpr TMemberHandler<TRdmReport> kHandlers[] = {{"GetInOut", RunGetInOut}};
static_assert(!CheckHandlers(RemoteModules::kRdmReportModule, kHandlers),
              "rdmReport: a declared member without its one handler, or a handler of no declared member");

}  // namespace

std::span<const TProviderHandler> TRdmReport::Providers() const {
  static_assert(!CheckProviders(RemoteModules::kRdmReportModule, std::span<const TProviderHandler>()),
                "rdmReport: a declared provider without its handler");
  return {};
}

const RemoteModules::TModuleDecl& TRdmReport::Declaration() const { return RemoteModules::kRdmReportModule; }

Variant TRdmReport::Run(const RemoteModules::TMemberDecl& member, const std::vector<Variant>& args) {
  return RunHandler(*this, kHandlers, member, args);
}

TDataPacket TRdmReport::GetInOut(QDate first, QDate last) {
  struct TTurnover {
    int OutDocs = 0, InDocs = 0;
    TTotalSum OutSum, InSum;
  };
  // Names are unique in the directory; they come as UTF-8 and are made texts
  // once per client, not per document.
  std::map<std::string, TTurnover, std::less<>> byUtf8Name;
  const auto turnover = [&byUtf8Name](QByteArrayView name) -> TTurnover& {
    const std::string_view key(name.data(), size_t(name.size()));
    auto it = byUtf8Name.find(key);
    if (it == byUtf8Name.end()) it = byUtf8Name.emplace(std::string(key), TTurnover()).first;
    return it->second;
  };
  ReadDocList(Storage(), first, last, [&turnover](const TDocListRow& d) {
    TTurnover& from = turnover(d.FromName);
    from.OutDocs += 1;
    from.OutSum.Add(d.Sum);
    TTurnover& to = turnover(d.ToName);
    to.InDocs += 1;
    to.InSum.Add(d.Sum);
  });
  std::map<QString, TTurnover> byName;  // in the order of the texts, as before
  for (auto& [name, t] : byUtf8Name) byName.emplace(QString::fromUtf8(name.data(), qsizetype(name.size())), t);
  TDataPacket p;
  p.Fields = RemoteModules::FieldDefs(kGetInOut.ResultColumns);
  for (const auto& [name, t] : byName) {
    auto [outSum, outOver] = SumCells(t.OutSum);
    auto [inSum, inOver] = SumCells(t.InSum);
    p.Rows.push_back(TRow{Variant(name), Variant(int32_t(t.OutDocs)), std::move(outSum), Variant(int32_t(t.InDocs)),
                          std::move(inSum), std::move(outOver), std::move(inOver)});
  }
  return p;
}

}  // namespace tavrel
