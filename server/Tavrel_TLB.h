#pragma once
// Typed wrappers over the server objects of the three remote modules: each
// member is its dispatch call by number with the arguments in order. A wrapper
// is a handle to its connection's server object; a default one is empty and
// calls through it raise ESocketError.

#include "platform/data/datetime.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"

#include <QDate>

inline constexpr QLatin1StringView IID_IrdmReport = RemoteModules::kIID_IrdmReport;

class IrdmCommonDisp {
 public:
  IrdmCommonDisp() = default;
  explicit IrdmCommonDisp(TServerDisp server) : FServer(std::move(server)) {}
  bool IsEmpty() const { return FServer.IsEmpty(); }

  int32_t NewClientID() const;
  QString ClientName(int32_t clientId) const;

 private:
  TServerDisp FServer;
};

class IrdmDocDisp {
 public:
  IrdmDocDisp() = default;
  explicit IrdmDocDisp(TServerDisp server) : FServer(std::move(server)) {}
  bool IsEmpty() const { return FServer.IsEmpty(); }

  Currency DocSumma() const;
  QString GetErrors() const;
  void SetDocID(int32_t docId) const;
  void NewDoc() const;

 private:
  TServerDisp FServer;
};

class IrdmReportDisp {
 public:
  IrdmReportDisp() = default;
  explicit IrdmReportDisp(TServerDisp server) : FServer(std::move(server)) {}
  bool IsEmpty() const { return FServer.IsEmpty(); }

  // The report of the period: two date values, the time of day dropped; the
  // result is a variant holding the data packet.
  Variant GetInOut(TDateTime first, TDateTime last) const;

 private:
  TServerDisp FServer;
};
