/*
 * Turns each typed member into one Call, Get or Put on the held server object, numbered by the
 * ServerSettings constants, and converts any result it returns from the reply to the declared
 * type.
 */
#include "server/Tavrel_TLB.h"

#include "server/ServerSettings.h"

int32_t IrdmCommonDisp::NewClientID() const { return FServer.Call(ServerSettings::rdmCommon::NewClientID).AsInteger(); }

QString IrdmCommonDisp::ClientName(int32_t clientId) const {
  return FServer.Get(ServerSettings::rdmCommon::ClientName, {Variant(clientId)}).AsString();
}

Currency IrdmDocDisp::DocSumma() const { return FServer.Get(ServerSettings::rdmDoc::DocSumma).AsCurrency(); }

QString IrdmDocDisp::GetErrors() const { return FServer.Call(ServerSettings::rdmDoc::GetErrors).AsString(); }

void IrdmDocDisp::SetDocID(int32_t docId) const { FServer.Put(ServerSettings::rdmDoc::DocID, Variant(docId)); }

void IrdmDocDisp::NewDoc() const { FServer.Call(ServerSettings::rdmDoc::NewDoc); }

// Both bounds go as plain dates: 5 March 14:30 is sent as 5 March.
Variant IrdmReportDisp::GetInOut(TDateTime first, TDateTime last) const {
  return FServer.Call(ServerSettings::rdmReport::GetInOut,
                      {Variant(first.DateOnly().ToDate()), Variant(last.DateOnly().ToDate())});
}
