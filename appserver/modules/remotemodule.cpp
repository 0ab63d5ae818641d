/*
 * Turns the provider and member names or numbers that a client sends into calls on the handlers of
 * a concrete module. Requests for rows and changes go through the same lookup, which settles the
 * name against the declaration before looking for a handler; dispatch calls are checked for
 * number, access and argument count before the module runs them. Failures leave as exceptions, so
 * a caller never has to tell an error from an ordinary result. The module itself comes from a
 * fixed table, and the handlers get it as their first argument.
 */
#include "appserver/modules/remotemodule.h"

#include "appserver/modules/declaredmodule.h"
#include "appserver/modules/rdmcommon.h"
#include "appserver/modules/rdmdoc.h"
#include "appserver/modules/rdmreport.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/wire/packetcodec.h"

namespace tavrel {

namespace {
const char* AccessName(TInvokeAccess access) {
  switch (access) {
    case TInvokeAccess::Get: return "get";
    case TInvokeAccess::Put: return "put";
    case TInvokeAccess::Call: return "call";
  }
  return "";
}

// Used only inside Q_ASSERT, which expands to nothing in builds without assertions; the attribute
// keeps those builds free of an unused-function warning.
[[maybe_unused]] bool HoldsResult(RemoteModules::TResultKind kind, const Variant& value) {
  switch (kind) {
    case RemoteModules::TResultKind::None: return value.IsNull();
    case RemoteModules::TResultKind::Integer: return value.Type() == TVarType::Integer;
    case RemoteModules::TResultKind::Text: return value.Type() == TVarType::String;
    case RemoteModules::TResultKind::Currency: return value.Type() == TVarType::Currency;
    case RemoteModules::TResultKind::Packet: return value.Type() == TVarType::Packet;
  }
  return false;
}
}  // namespace

void TRemoteModule::UnknownMember(int dispId) {
  throw EServerError(QStringLiteral("Метод с номером %1 не найден").arg(dispId));
}

const TProviderHandler& TRemoteModule::Provider(const QString& name) const {
  for (const RemoteModules::TProviderDecl& provider : Declaration().Providers) {
    if (!IsProvider(name, provider)) continue;
    // The handler is sought by the declared name, not by the one the client sent, since IsProvider
    // decides which requests match. A declaration without a handler falls through to the same "not
    // found" error.
    for (const TProviderHandler& h : Providers())
      if (RemoteModules::SameName(h.Provider, provider.Name)) return h;
  }
  throw EServerError(QStringLiteral("Провайдер '%1' не найден").arg(name));
}

TDataPacket TRemoteModule::GetRecords(const QString& provider, const TParamList& params) {
  const TProviderHandler& h = Provider(provider);
  if (h.Records) return h.Records(*this, params);
  // With no sink to take earlier parts, the handler returns the whole list as one packet, which is
  // decoded here.
  return PacketCodec::DecodePacket(h.EncodedRecords(*this, params, nullptr));
}

QByteArray TRemoteModule::EncodeRecords(const QString& provider, const TParamList& params, const TPartSink& sendPart) {
  const TProviderHandler& h = Provider(provider);
  return h.EncodedRecords ? h.EncodedRecords(*this, params, sendPart) : QByteArray();
}

TApplyResult TRemoteModule::ApplyUpdates(const QString& provider, const TDelta& delta, int maxErrors) {
  return Provider(provider).Apply(*this, delta, maxErrors);
}

Variant TRemoteModule::Invoke(int dispId, TInvokeAccess access, const std::vector<Variant>& args) {
  const RemoteModules::TMemberDecl* member = RemoteModules::FindMember(Declaration(), dispId);
  if (!member) UnknownMember(dispId);
  // From here on the access and the count are known to match: a member declared with 2 arguments
  // and called with 3 never reaches Run.
  if (access != member->Access)
    throw EServerError(QStringLiteral("Член %1 вызывается как '%2', а не '%3'")
                           .arg(dispId)
                           .arg(QLatin1String(AccessName(member->Access)), QLatin1String(AccessName(access))));
  if (args.size() != size_t(member->ArgCount))
    throw EServerError(QStringLiteral("Член %1 принимает аргументов: %2, передано: %3")
                           .arg(dispId)
                           .arg(member->ArgCount)
                           .arg(args.size()));
  Variant result = Run(*member, args);
  Q_ASSERT(HoldsResult(member->Result, result));
  return result;
}

TStorage& TRemoteModule::Storage() const {
  if (!FStorage) throw EServerError(QStringLiteral("Нет соединения с базой данных для запроса"));
  return *FStorage;
}

std::unique_ptr<TRemoteModule> CreateRemoteModule(const QString& server, const QString& guid) {
  struct Entry {
    QLatin1StringView Name, Guid;
    std::unique_ptr<TRemoteModule> (*Make)();
  };
  // Built once, on the first call. The entries hold views of the identifiers, not copies, and the
  // lambdas capture nothing, so they convert to plain function pointers.
  static const Entry kModules[] = {
      {RemoteModules::kRdmCommonModule.Id.ProgId, RemoteModules::kRdmCommonModule.Id.ClassId,
       []() -> std::unique_ptr<TRemoteModule> { return std::make_unique<TRdmCommon>(); }},
      {RemoteModules::kRdmDocModule.Id.ProgId, RemoteModules::kRdmDocModule.Id.ClassId,
       []() -> std::unique_ptr<TRemoteModule> { return std::make_unique<TRdmDoc>(); }},
      {RemoteModules::kRdmReportModule.Id.ProgId, RemoteModules::kRdmReportModule.Id.ClassId,
       []() -> std::unique_ptr<TRemoteModule> { return std::make_unique<TRdmReport>(); }},
  };
  for (const Entry& e : kModules) {
    if (server.compare(e.Name, Qt::CaseInsensitive) != 0) continue;
    // The name alone selects the entry; a wrong class identifier ends the search with an error
    // instead of trying the next one.
    if (guid.compare(e.Guid, Qt::CaseInsensitive) != 0)
      throw EServerError(
          QStringLiteral("Идентификатор класса %1 не соответствует серверу приложений %2").arg(guid, server));
    return e.Make();
  }
  throw EServerError(QStringLiteral("Сервер приложений '%1' не зарегистрирован").arg(server));
}

// The first parameter of that name decides, and later duplicates are not looked at.
QDate DateParam(const TParamList& params, const char* name) {
  for (const auto& [key, value] : params) {
    if (key.compare(QLatin1String(name), Qt::CaseInsensitive) != 0) continue;
    QDate date;
    // A null value and a failed conversion both leave the date invalid, so one check below reports
    // either with the parameter's name.
    try {
      if (!value.IsNull()) date = value.AsDate();
    } catch (const Exception&) {
    }
    if (!date.isValid()) throw EServerError(QStringLiteral("Параметр '%1' должен быть датой").arg(QLatin1String(name)));
    return date;
  }
  throw EServerError(QStringLiteral("Не задан параметр '%1'").arg(QLatin1String(name)));
}

}  // namespace tavrel
