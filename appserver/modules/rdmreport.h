#pragma once
// rdmReport: the in/out report of a period (GetInOut), as a data packet.

#include "appserver/modules/remotemodule.h"

namespace tavrel {

class TRdmReport : public TRemoteModule {
 public:
  using TRemoteModule::TRemoteModule;

  // One row per client named in the period's documents, ordered by name:
  // shipped documents and their total, received documents and their total.
  // The sums are exact whatever their size; one beyond the money range is a
  // null cell with its marker column true, and the other cells stand.
  TDataPacket GetInOut(QDate first, QDate last);

 protected:
  const RemoteModules::TModuleDecl& Declaration() const override;
  Variant Run(const RemoteModules::TMemberDecl& member, const std::vector<Variant>& args) override;
  std::span<const TProviderHandler> Providers() const override;  // none
};

}  // namespace tavrel
