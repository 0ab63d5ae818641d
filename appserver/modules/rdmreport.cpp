/*
 * Builds the in/out report for a period and answers the remote calls that ask for it. A dispatch
 * call passes the member check, then the access and argument count check, then the date check,
 * before the document list is read through the connection lent for the request. The rows are
 * totalled in memory and go back as a shared packet inside a Variant. Provider requests of either
 * kind end in an error, as the report is reached only through Invoke.
 */
#include "appserver/modules/rdmreport.h"

#include "appserver/storage/doclist.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"

#include <map>
#include <string>
#include <string_view>

namespace tavrel {

TDataPacket TRdmReport::GetRecords(const QString& provider, const TParamList&) { UnknownProvider(provider); }

TApplyResult TRdmReport::ApplyUpdates(const QString& provider, const TDelta&, int) { UnknownProvider(provider); }

Variant TRdmReport::Invoke(int dispId, TInvokeAccess access, const std::vector<Variant>& args) {
  if (dispId != RemoteModules::kDispGetInOut) UnknownMember(dispId);
  ExpectCall(dispId, access, args, TInvokeAccess::Call, 2);
  // An argument that fails to convert leaves its date invalid, so the check after the try block
  // gives the client one error text for it.
  QDate first, last;
  try {
    first = args[0].AsDate();
    last = args[1].AsDate();
  } catch (const Exception&) {
  }
  if (!first.isValid() || !last.isValid()) throw EServerError(QStringLiteral("GetInOut: ожидаются две даты"));
  return Variant(std::make_shared<const TDataPacket>(GetInOut(first, last)));
}

TDataPacket TRdmReport::GetInOut(QDate first, QDate last) {
  struct TTurnover {
    int OutDocs = 0, InDocs = 0;
    Currency OutSum, InSum;
  };
  // Names are unique in the directory; they come as UTF-8 and are made texts
  // once per client, not per document.
  std::map<std::string, TTurnover, std::less<>> byUtf8Name;
  // The transparent std::less<> lets find take the view directly, so a std::string is allocated
  // only when a name is first met.
  const auto turnover = [&byUtf8Name](QByteArrayView name) -> TTurnover& {
    const std::string_view key(name.data(), size_t(name.size()));
    auto it = byUtf8Name.find(key);
    if (it == byUtf8Name.end()) it = byUtf8Name.emplace(std::string(key), TTurnover()).first;
    return it->second;
  };
  // Each document counts on two sides: one of 100 from A to B adds 1 and 100 to A's out totals and
  // to B's in totals. A document from A to A adds both to one row.
  ReadDocList(Storage(), first, last, [&turnover](const TDocListRow& d) {
    TTurnover& from = turnover(d.FromName);
    from.OutDocs += 1;
    from.OutSum += d.Sum;
    // This may insert into the map while "from" is still held; std::map never moves its nodes, so
    // both references stay valid.
    TTurnover& to = turnover(d.ToName);
    to.InDocs += 1;
    to.InSum += d.Sum;
  });
  std::map<QString, TTurnover> byName;  // in the order of the texts, as before
  for (auto& [name, t] : byUtf8Name) byName.emplace(QString::fromUtf8(name.data(), qsizetype(name.size())), t);
  TDataPacket p;
  p.Fields = {
      TFieldDef{.Name = "SenderName", .DataType = TFieldType::String, .Size = 100, .DisplayLabel = "Клиент"},
      TFieldDef{.Name = "OUT_DOCS", .DataType = TFieldType::Integer, .DisplayLabel = "Отгружено док."},
      TFieldDef{.Name = "OUT_SUM", .DataType = TFieldType::Currency, .DisplayLabel = "Сумма отгрузок"},
      TFieldDef{.Name = "IN_DOCS", .DataType = TFieldType::Integer, .DisplayLabel = "Получено док."},
      TFieldDef{.Name = "IN_SUM", .DataType = TFieldType::Currency, .DisplayLabel = "Сумма получений"},
  };
  // Cells are matched to Fields by position, so both lists must change together.
  for (const auto& [name, t] : byName)
    p.Rows.push_back(TRow{Variant(name), Variant(int32_t(t.OutDocs)), Variant(t.OutSum), Variant(int32_t(t.InDocs)),
                          Variant(t.InSum)});
  return p;
}

}  // namespace tavrel
