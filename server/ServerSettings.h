#pragma once
// The client's three connections to the application server: which remote module
// each binds, where the server listens, and the dispatch members by name. The
// modules themselves are declared once for client and server (remotemodules.h).

#include "platform/net/remotemodules.h"

#include <QLatin1StringView>

class TSocketConnection;

namespace ServerSettings {

inline constexpr QLatin1StringView kAddress{"127.0.0.1"};
inline constexpr int kPort = 211;

struct TConnectionSettings {
  QLatin1StringView Name;  // the component's name, e.g. "scCommon"
  RemoteModules::TModuleId Module;
  QLatin1StringView Address;
  int Port;
};

inline constexpr TConnectionSettings scCommon{QLatin1StringView("scCommon"), RemoteModules::kRdmCommon, kAddress,
                                              kPort};
inline constexpr TConnectionSettings scDoc{QLatin1StringView("scDoc"), RemoteModules::kRdmDoc, kAddress, kPort};
inline constexpr TConnectionSettings scReport{QLatin1StringView("scReport"), RemoteModules::kRdmReport, kAddress,
                                              kPort};

// Providers and their parameters.
inline constexpr QLatin1StringView dspDocList = RemoteModules::kDspDocList;
inline constexpr QLatin1StringView dspClient = RemoteModules::kDspClient;
inline constexpr QLatin1StringView dspTitle = RemoteModules::kDspTitle;
inline constexpr QLatin1StringView dspBody = RemoteModules::kDspBody;
inline constexpr QLatin1StringView paramFromDate = RemoteModules::kParamFromDate;
inline constexpr QLatin1StringView paramToDate = RemoteModules::kParamToDate;

// Dispatch numbers of the members of IrdmCommonDisp, IrdmDocDisp and
// IrdmReportDisp; their access, arguments and results are declared with them.
namespace rdmCommon {
inline constexpr int NewClientID = RemoteModules::rdmCommon::NewClientID.DispId;
inline constexpr int ClientName = RemoteModules::rdmCommon::ClientName.DispId;
}  // namespace rdmCommon

namespace rdmDoc {
inline constexpr int DocSumma = RemoteModules::rdmDoc::DocSumma.DispId;
inline constexpr int GetErrors = RemoteModules::rdmDoc::GetErrors.DispId;
inline constexpr int DocID = RemoteModules::rdmDoc::DocID.DispId;
inline constexpr int NewDoc = RemoteModules::rdmDoc::NewDoc.DispId;
}  // namespace rdmDoc

namespace rdmReport {
inline constexpr int GetInOut = RemoteModules::rdmReport::GetInOut.DispId;
}  // namespace rdmReport

// Gives "connection" the settings: its object name, address, port, program and
// class identifier. It stays unconnected.
void Configure(TSocketConnection& connection, const TConnectionSettings& settings);

}  // namespace ServerSettings
