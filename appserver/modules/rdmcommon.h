#pragma once
// rdmCommon: the document list of a period (dspDocList, deletions only), the
// client directory (dspClient) and the client members NewClientID and ClientName.

#include "appserver/modules/remotemodule.h"

namespace tavrel {

class TRdmCommon : public TRemoteModule {
 public:
  using TRemoteModule::TRemoteModule;
  // A long list (the directory, the document list) goes in parts of this many
  // rows. The last part is decoded only once the statement is done, so the
  // parts are kept short: 10,000 rows took 1.35x the statement run bare with
  // parts of 4096 rows, 1.29x with 1024; a million 1.23x and 1.14x.
  static constexpr int kRowsPerPart = 1024;

  // The members by name, as Invoke calls them.
  int NewClientID();
  // The name of a client; EServerError for an unknown identifier.
  QString ClientName(int clientId);

 protected:
  const RemoteModules::TModuleDecl& Declaration() const override;
  Variant Run(const RemoteModules::TMemberDecl& member, const std::vector<Variant>& args) override;
  std::span<const TProviderHandler> Providers() const override;

 private:
  // The providers, as Providers() serves them: both lists written straight
  // from the database in parts.
  QByteArray EncodeDocList(const TParamList& params, const TPartSink& sendPart);
  QByteArray EncodeClients(const TParamList& params, const TPartSink& sendPart);
  TApplyResult ApplyDocList(const TDelta& delta, int maxErrors);
  TApplyResult ApplyClients(const TDelta& delta, int maxErrors);
};

}  // namespace tavrel
