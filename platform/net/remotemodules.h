#pragma once
// The application server's remote modules as both ends name them: program and
// class identifiers, providers, parameters and dispatch member numbers. The
// client's connection settings (server/ServerSettings.h) and the server program
// both take them from here, so that they stand in one place.

#include <QLatin1StringView>

namespace RemoteModules {

struct TModuleId {
  QLatin1StringView ProgId;
  QLatin1StringView ClassId;
};

inline constexpr TModuleId kRdmCommon{QLatin1StringView("Tavrel.rdmCommon"),
                                      QLatin1StringView("{CA383560-4D18-11D6-B0C0-001022FE327D}")};
inline constexpr TModuleId kRdmDoc{QLatin1StringView("Tavrel.rdmDoc"),
                                   QLatin1StringView("{CA38355C-4D18-11D6-B0C0-001022FE327D}")};
inline constexpr TModuleId kRdmReport{QLatin1StringView("Tavrel.rdmReport"),
                                      QLatin1StringView("{934F5D93-513F-11D6-B0C4-001022FE327D}")};
inline constexpr TModuleId kModules[] = {kRdmCommon, kRdmDoc, kRdmReport};

// Dispatch interface identifiers.
inline constexpr QLatin1StringView kIID_IrdmReport{"{934F5D91-513F-11D6-B0C4-001022FE327D}"};

// rdmCommon
inline constexpr QLatin1StringView kDspDocList{"dspDocList"};
inline constexpr QLatin1StringView kDspClient{"dspClient"};
inline constexpr QLatin1StringView kParamFromDate{"FromDate"};
inline constexpr QLatin1StringView kParamToDate{"ToDate"};
inline constexpr int kDispNewClientID = 1;  // call, no arguments -> 32-bit integer
inline constexpr int kDispClientName = 4;   // get [client id] -> text

// rdmDoc
inline constexpr QLatin1StringView kDspTitle{"dspTitle"};
inline constexpr QLatin1StringView kDspBody{"dspBody"};
inline constexpr int kDispDocSumma = 1;   // get -> currency
inline constexpr int kDispGetErrors = 2;  // call -> text, empty when none
inline constexpr int kDispDocID = 3;      // put [document id]
inline constexpr int kDispNewDoc = 4;     // call

// rdmReport
inline constexpr int kDispGetInOut = 1;  // call [first day, last day] (dates) -> data packet

}  // namespace RemoteModules
