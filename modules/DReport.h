#pragma once
// The report module: the in/out report of a period, computed by the server and
// loaded straight from the packet that GetInOut returns.

#include "dataset.h"
#include "datamodule.h"
#include "datasource.h"
#include "socketconnection.h"

class TDMReport : public TDataModule {
  Q_OBJECT
 public:
  TDMReport();

  TSocketConnection scReport{this};
  TClientDataSet cdsInOutRes{QStringLiteral("cdsInOutRes")};
  TDataSource dsInOut{QStringLiteral("dsInOut"), this};

  // Opens the report window for the period; the report window arrives with its own change.
  void ShowInOut(TDateTime firstDay, TDateTime lastDay);
};

extern TDMReport* DMReport;
