#pragma once
// The application server's remote modules, each declared once for both ends:
// program and class identifiers, dispatch members (name, number, access,
// arguments, result) and providers (parameters, columns as the wire's field
// definitions carry them). The server checks calls and builds its packets
// from here; the client's typed calls (server/Tavrel_TLB.h), connection
// settings (server/ServerSettings.h) and persistent fields take them from here.

#include "platform/net/moduletable.h"

namespace RemoteModules {

inline constexpr TModuleId kRdmCommon{QLatin1StringView("Tavrel.rdmCommon"),
                                      QLatin1StringView("{CA383560-4D18-11D6-B0C0-001022FE327D}")};
inline constexpr TModuleId kRdmDoc{QLatin1StringView("Tavrel.rdmDoc"),
                                   QLatin1StringView("{CA38355C-4D18-11D6-B0C0-001022FE327D}")};
inline constexpr TModuleId kRdmReport{QLatin1StringView("Tavrel.rdmReport"),
                                      QLatin1StringView("{934F5D93-513F-11D6-B0C4-001022FE327D}")};
inline constexpr TModuleId kModules[] = {kRdmCommon, kRdmDoc, kRdmReport};

// Dispatch interface identifiers.
inline constexpr QLatin1StringView kIID_IrdmReport{"{934F5D91-513F-11D6-B0C4-001022FE327D}"};

namespace rdmCommon {

// A fresh client identifier from the sequence.
inline constexpr TMemberDecl NewClientID{"NewClientID", 1, TInvokeAccess::Call, 0, TResultKind::Integer};
// [client id] -> that client's name; an unknown id is an error.
inline constexpr TMemberDecl ClientName{"ClientName", 4, TInvokeAccess::Get, 1, TResultKind::Text};

inline constexpr const char* kDocListParams[] = {"FromDate", "ToDate"};  // dates, both days included
// The list is only ever deleted from, located by the document alone.
inline constexpr TColumnDecl kDocListColumns[] = {
    {"DOC_ID", TFieldType::Integer, 0, cfKey | cfWhere | cfHidden},
    {"DOC_NUM", TFieldType::String, 40, 0, "№"},
    {"DOC_DATE", TFieldType::Date, 0, 0, "Дата"},
    {"FROM_NAME", TFieldType::String, 100, 0, "Поставщик"},
    {"TO_NAME", TFieldType::String, 100, 0, "Получатель"},
    {"DOC_SUM", TFieldType::Currency, 0, 0, "Сумма"},
};
inline constexpr TProviderDecl dspDocList{"dspDocList", kDocListParams, kDocListColumns};

inline constexpr TColumnDecl kClientColumns[] = {
    {"CLIENT_ID", TFieldType::Integer, 0, cfDefault | cfKey | cfReadOnly, "Код"},
    {"NAME", TFieldType::String, 100, cfDefault | cfRequired, "Наименование"},
    {"INN", TFieldType::String, 12, cfDefault, "ИНН"},
    {"ADDRESS", TFieldType::String, 200, cfDefault, "Адрес"},
};
inline constexpr TProviderDecl dspClient{"dspClient", {}, kClientColumns};

inline constexpr TMemberDecl kMembers[] = {NewClientID, ClientName};
inline constexpr TProviderDecl kProviders[] = {dspDocList, dspClient};

}  // namespace rdmCommon

namespace rdmDoc {

// The total of the current document's stored lines.
inline constexpr TMemberDecl DocSumma{"DocSumma", 1, TInvokeAccess::Get, 0, TResultKind::Currency};
// The errors of the latest applies, one per line; clears them.
inline constexpr TMemberDecl GetErrors{"GetErrors", 2, TInvokeAccess::Call, 0, TResultKind::Text};
// [document id]: that document becomes current; 0: none.
inline constexpr TMemberDecl DocID{"DocID", 3, TInvokeAccess::Put, 1, TResultKind::None};
// A new document identifier becomes current.
inline constexpr TMemberDecl NewDoc{"NewDoc", 4, TInvokeAccess::Call, 0, TResultKind::None};

inline constexpr TColumnDecl kTitleColumns[] = {
    {"DOC_NUM", TFieldType::String, 40, cfDefault | cfRequired},
    {"DOC_DATE", TFieldType::DateTime, 0, cfDefault | cfRequired},
    {"FROM_ID", TFieldType::Integer, 0, cfDefault | cfRequired},
    {"TO_ID", TFieldType::Integer, 0, cfDefault | cfRequired},
};
inline constexpr TProviderDecl dspTitle{"dspTitle", {}, kTitleColumns};

inline constexpr TColumnDecl kBodyColumns[] = {
    {"LINE_NUM", TFieldType::Integer, 0, cfDefault | cfKey | cfRequired},
    {"CONTENT", TFieldType::String, 250, cfDefault | cfRequired},
    {"COUNT_NUM", TFieldType::Currency, 0, cfDefault | cfRequired},
    {"PRICE", TFieldType::Currency, 0, cfDefault | cfRequired},
};
inline constexpr TProviderDecl dspBody{"dspBody", {}, kBodyColumns};

inline constexpr TMemberDecl kMembers[] = {DocSumma, GetErrors, DocID, NewDoc};
inline constexpr TProviderDecl kProviders[] = {dspTitle, dspBody};

}  // namespace rdmDoc

namespace rdmReport {

// One row per client named in the period's documents. A sum beyond the money
// range is null in its cell and its marker (hidden, after the shown columns)
// is true; every other cell is exact and every marker false.
inline constexpr TColumnDecl kInOutColumns[] = {
    {"SenderName", TFieldType::String, 100, cfDefault, "Клиент"},
    {"OUT_DOCS", TFieldType::Integer, 0, cfDefault, "Отгружено док."},
    {"OUT_SUM", TFieldType::Currency, 0, cfDefault, "Сумма отгрузок"},
    {"IN_DOCS", TFieldType::Integer, 0, cfDefault, "Получено док."},
    {"IN_SUM", TFieldType::Currency, 0, cfDefault, "Сумма получений"},
    {"OUT_SUM_OVER", TFieldType::Boolean, 0, cfDefault | cfHidden, "Сумма отгрузок вне диапазона"},
    {"IN_SUM_OVER", TFieldType::Boolean, 0, cfDefault | cfHidden, "Сумма получений вне диапазона"},
};
// [first day, last day] (dates, both included) -> the report's packet.
inline constexpr TMemberDecl GetInOut{"GetInOut", 1, TInvokeAccess::Call, 2, TResultKind::Packet, kInOutColumns};

inline constexpr TMemberDecl kMembers[] = {GetInOut};

}  // namespace rdmReport

inline constexpr TModuleDecl kRdmCommonModule{"rdmCommon", kRdmCommon, rdmCommon::kMembers, rdmCommon::kProviders};
inline constexpr TModuleDecl kRdmDocModule{"rdmDoc", kRdmDoc, rdmDoc::kMembers, rdmDoc::kProviders};
inline constexpr TModuleDecl kRdmReportModule{"rdmReport", kRdmReport, rdmReport::kMembers, {}};

static_assert(IsWellFormed(kRdmCommonModule) && IsWellFormed(kRdmDocModule) && IsWellFormed(kRdmReportModule));

// The names by themselves, as both ends spell them.
inline constexpr QLatin1StringView kDspDocList = NameView(rdmCommon::dspDocList.Name);
inline constexpr QLatin1StringView kDspClient = NameView(rdmCommon::dspClient.Name);
inline constexpr QLatin1StringView kParamFromDate = NameView(rdmCommon::kDocListParams[0]);
inline constexpr QLatin1StringView kParamToDate = NameView(rdmCommon::kDocListParams[1]);
inline constexpr int kDispNewClientID = rdmCommon::NewClientID.DispId;
inline constexpr int kDispClientName = rdmCommon::ClientName.DispId;

inline constexpr QLatin1StringView kDspTitle = NameView(rdmDoc::dspTitle.Name);
inline constexpr QLatin1StringView kDspBody = NameView(rdmDoc::dspBody.Name);
inline constexpr int kDispDocSumma = rdmDoc::DocSumma.DispId;
inline constexpr int kDispGetErrors = rdmDoc::GetErrors.DispId;
inline constexpr int kDispDocID = rdmDoc::DocID.DispId;
inline constexpr int kDispNewDoc = rdmDoc::NewDoc.DispId;

inline constexpr int kDispGetInOut = rdmReport::GetInOut.DispId;

}  // namespace RemoteModules
