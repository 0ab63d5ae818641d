#include "modules/DReport.h"

#include "modules/dialoginterfaces.h"
#include "server/ServerSettings.h"

#include <QScopeGuard>

TDMReport* DMReport = nullptr;

namespace {

// The report takes its fields from the packet GetInOut returns.
constexpr const char* kSenderName =
    RemoteModules::ColumnName(RemoteModules::rdmReport::GetInOut.ResultColumns, "SenderName");

// Each sum and the marker that says it lies beyond the money range (its cell then null).
struct TSumMarker {
  const char* Sum;
  const char* Marker;
};
constexpr TSumMarker kSumMarkers[] = {
    {RemoteModules::ColumnName(RemoteModules::rdmReport::GetInOut.ResultColumns, "OUT_SUM"),
     RemoteModules::ColumnName(RemoteModules::rdmReport::GetInOut.ResultColumns, "OUT_SUM_OVER")},
    {RemoteModules::ColumnName(RemoteModules::rdmReport::GetInOut.ResultColumns, "IN_SUM"),
     RemoteModules::ColumnName(RemoteModules::rdmReport::GetInOut.ResultColumns, "IN_SUM_OVER")},
};

}  // namespace

const QString TDMReport::kSumOutOfRange = QStringLiteral("переполнение");

TDMReport::TDMReport() : TDataModule(QStringLiteral("DMReport")) {
  ServerSettings::Configure(scReport, ServerSettings::scReport);
  scReport.AfterConnect = [this](TSocketConnection& c) { scReportAfterConnect(c); };
  scReport.BeforeDisconnect = [this](TSocketConnection& c) { scReportBeforeDisconnect(c); };
  cdsInOutRes.SetIndexFieldNames(QLatin1StringView(kSenderName));
  cdsInOutRes.AfterOpen = [this](TClientDataSet& d) { cdsInOutResAfterOpen(d); };
  dsInOut.SetDataSet(&cdsInOutRes);
}

// Disconnected here, while FReportServer still exists for BeforeDisconnect.
TDMReport::~TDMReport() {
  try {
    scReport.Close();
  } catch (...) {
    // The program is ending; the connection goes all the same.
  }
  scReport.AfterConnect = nullptr;
  scReport.BeforeDisconnect = nullptr;
}

void TDMReport::ShowInOut(TDateTime firstDay, TDateTime lastDay) {
  TInOutDialog* window = Dialogs::Create(Dialogs::InOut);
  const auto release = qScopeGuard([] { Dialogs::InOut.Release(); });
  window->SetPeriod(firstDay.DateOnly(), lastDay.DateOnly());
  window->ShowModal();
  cdsInOutRes.Close();
}

void TDMReport::LoadInOut(TDateTime firstDay, TDateTime lastDay) {
  // Closed before anything can fail: figures of the previous period must not
  // stay on show under the pickers of the new one.
  cdsInOutRes.Close();
  scReport.SetConnected(true);
  const Variant result = FReportServer.GetInOut(firstDay.DateOnly(), lastDay.DateOnly());
  cdsInOutRes.SetData(result);
  cdsInOutRes.Open();
}

void TDMReport::scReportAfterConnect(TSocketConnection& connection) {
  FReportServer = IrdmReportDisp(connection.AppServer());
}

void TDMReport::scReportBeforeDisconnect(TSocketConnection&) { FReportServer = IrdmReportDisp(); }

void TDMReport::cdsInOutResAfterOpen(TClientDataSet& dataSet) {
  for (const TSumMarker& m : kSumMarkers) {
    TField* sum = dataSet.FindField(QLatin1StringView(m.Sum));
    const TField* marker = dataSet.FindField(QLatin1StringView(m.Marker));
    // A server that sends no marker has no sum beyond the range to show.
    if (!sum || !marker) continue;
    // Both fields go together at the next close.
    sum->OnGetText = [marker](const TField& field, int row, QString& text) {
      const Variant over = field.DataSet()->ValueAt(row, marker->Index());
      if (!over.IsNull() && over.AsBoolean()) text = kSumOutOfRange;
    };
  }
}
