#pragma once
// The remote modules a connection can bind to and their dispatch numbers, as the
// client's connection components name them.

#include <QLatin1StringView>

namespace ModuleIds {

inline constexpr QLatin1StringView kCommonName{"Tavrel.rdmCommon"};
inline constexpr QLatin1StringView kCommonGuid{"{CA383560-4D18-11D6-B0C0-001022FE327D}"};
inline constexpr QLatin1StringView kDocName{"Tavrel.rdmDoc"};
inline constexpr QLatin1StringView kDocGuid{"{CA38355C-4D18-11D6-B0C0-001022FE327D}"};
inline constexpr QLatin1StringView kReportName{"Tavrel.rdmReport"};
inline constexpr QLatin1StringView kReportGuid{"{934F5D93-513F-11D6-B0C4-001022FE327D}"};

// rdmCommon
inline constexpr int kNewClientID = 1;
inline constexpr int kClientName = 4;
// rdmDoc
inline constexpr int kDocSumma = 1;
inline constexpr int kGetErrors = 2;
inline constexpr int kDocID = 3;
inline constexpr int kNewDoc = 4;
// rdmReport
inline constexpr int kGetInOut = 1;

}  // namespace ModuleIds
