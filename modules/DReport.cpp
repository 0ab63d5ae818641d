#include "modules/DReport.h"

#include "server/ServerSettings.h"

TDMReport* DMReport = nullptr;

TDMReport::TDMReport() : TDataModule(QStringLiteral("DMReport")) {
  ServerSettings::Configure(scReport, ServerSettings::scReport);
  cdsInOutRes.SetIndexFieldNames(QStringLiteral("SenderName"));
  dsInOut.SetDataSet(&cdsInOutRes);
}

void TDMReport::ShowInOut(TDateTime, TDateTime) {}
