#pragma once
// rdmDoc: one document at a time, its header (dspTitle) and lines (dspBody).
//
// Invariant: FDraft is true exactly while the current document was made by
// NewDoc and its header has not been stored; its lines, if any were posted,
// are removed when it stops being current or the connection closes, and its
// header is refused when any of them were removed by others before it.

#include "appserver/modules/remotemodule.h"

#include <QStringList>

namespace tavrel {

class TRdmDoc : public TRemoteModule {
 public:
  using TRemoteModule::TRemoteModule;
  ~TRdmDoc() override;
  void Close() noexcept override;

  // The members by name, as Invoke calls them.
  void SetDocID(int docId);
  void NewDoc();
  Currency DocSumma();
  QString GetErrors();  // and clears them

  int CurrentDocId() const { return FDocId; }

 protected:
  const RemoteModules::TModuleDecl& Declaration() const override;
  Variant Run(const RemoteModules::TMemberDecl& member, const std::vector<Variant>& args) override;
  std::span<const TProviderHandler> Providers() const override;

 private:
  // The providers, as Providers() serves them: the current document's header
  // and lines, as packets.
  TDataPacket TitleRecords(const TParamList& params);
  TDataPacket BodyRecords(const TParamList& params);
  TApplyResult ApplyTitle(const TDelta& delta, int maxErrors);
  TApplyResult ApplyBody(const TDelta& delta, int maxErrors);

  void MakeCurrent(int docId, bool draft);
  void DiscardDraft() noexcept;
  bool HeaderStored();

  int FDocId = 0;
  bool FDraft = false;
  // While FDraft: how many lines the client's applies left under the new
  // document, for the header's save to find them all; -1 once the save found
  // them removed.
  qint64 FDraftLines = 0;
  QStringList FTitleErrors, FBodyErrors;
};

}  // namespace tavrel
