#pragma once
// The report module: the in/out report of a period, computed by the server and
// loaded straight from the packet that GetInOut returns.
//
// FReportServer is the server object of scReport exactly while it is
// connected: taken once on each connect, given up before each disconnect.

#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/net/socketconnection.h"
#include "platform/ui/datamodule.h"
#include "server/Tavrel_TLB.h"

class TDMReport : public TDataModule {
  Q_OBJECT
 public:
  TDMReport();
  ~TDMReport() override;

  TSocketConnection scReport{this};
  TClientDataSet cdsInOutRes{QStringLiteral("cdsInOutRes")};
  TDataSource dsInOut{QStringLiteral("dsInOut"), this};

  // Shows the report window for the period (times of day dropped); it loads
  // the report as it opens. The result is discarded when the window closes.
  void ShowInOut(TDateTime firstDay, TDateTime lastDay);
  // Fetches the report of the period into cdsInOutRes, ordered by "SenderName".
  // A sum the server could not give as money shows kSumOutOfRange in its cell.
  void LoadInOut(TDateTime firstDay, TDateTime lastDay);

  static const QString kSumOutOfRange;

 private:
  // The connection's events, wired in the constructor.
  void scReportAfterConnect(TSocketConnection& connection);
  void scReportBeforeDisconnect(TSocketConnection& connection);
  // The sums' fields are built anew at each open: their marks are bound here.
  void cdsInOutResAfterOpen(TClientDataSet& dataSet);

  IrdmReportDisp FReportServer;
};

extern TDMReport* DMReport;
