#include "DReport.h"

#include "remotemodules.h"

TDMReport* DMReport = nullptr;

TDMReport::TDMReport() : TDataModule(QStringLiteral("DMReport")) {
  scReport.setObjectName(QStringLiteral("scReport"));
  scReport.SetServerName(RemoteModules::kRdmReport.ProgId);
  scReport.SetServerGUID(RemoteModules::kRdmReport.ClassId);
  cdsInOutRes.SetIndexFieldNames(QStringLiteral("SenderName"));
  dsInOut.SetDataSet(&cdsInOutRes);
}

void TDMReport::ShowInOut(TDateTime, TDateTime) {}
