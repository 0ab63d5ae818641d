#pragma once
// The report module: the in/out report of a period, computed by the server and
// loaded straight from the packet that GetInOut returns.

#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/net/socketconnection.h"
#include "platform/ui/datamodule.h"

class TDMReport : public TDataModule {
  Q_OBJECT
 public:
  TDMReport();

  TSocketConnection scReport{this};
  TClientDataSet cdsInOutRes{QStringLiteral("cdsInOutRes")};
  TDataSource dsInOut{QStringLiteral("dsInOut"), this};

  // The report of the period. The program has no report window: it does nothing.
  void ShowInOut(TDateTime firstDay, TDateTime lastDay);
};

extern TDMReport* DMReport;
