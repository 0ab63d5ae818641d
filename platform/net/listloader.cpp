/*
 * Opens the dataset on the first part of a list, then appends the later parts in ListRows until
 * the last one, a failure or a stop ends the load. FLoading marks that span and the loader
 * observes the dataset for just as long, so each of these endings passes through Finish, which
 * undoes both.
 */
#include "platform/net/listloader.h"

#include "platform/data/columnstore.h"

TListLoader::TListLoader(TClientDataSet& dataSet, TSocketConnection& connection)
    : FDataSet(dataSet), FConnection(connection) {}

TListLoader::~TListLoader() { Stop(); }

void TListLoader::Open() {
  if (FDataSet.Active()) return;
  Stop();
  TColumnarPacket first;
  const bool more = FConnection.BeginRecordColumns(FDataSet.ProviderName(), FDataSet.Params().Values(), first, this);
  try {
    FDataSet.OpenColumns(first);
  } catch (...) {
    if (more) FConnection.StopList(this);
    throw;
  }
  if (!more) {
    if (OnLoaded) OnLoaded();
    return;
  }
  FLoading = true;
  FDataSet.AttachObserver(this);
}

void TListLoader::Stop() {
  if (!FLoading) return;
  Finish();
  FConnection.StopList(this);
}

void TListLoader::Finish() {
  FLoading = false;
  FDataSet.DetachObserver(this);
}

void TListLoader::ListRows(TColumnarPacket& rows, bool last) {
  if (!FLoading) return;
  try {
    FDataSet.AppendColumns(rows);
  } catch (const Exception& e) {
    FConnection.StopList(this);
    return Fail(e);
  }
  if (!last) return;
  Finish();
  if (OnLoaded) OnLoaded();
}

void TListLoader::ListFailed(const Exception& error) {
  if (FLoading) Fail(error);
}

void TListLoader::Fail(const Exception& error) {
  // Finish comes first: with FLoading false and the observer detached, the Close below cannot come
  // back through OnActiveChanged into Stop.
  Finish();
  // A list cut short would pass for the whole period: it goes, as after a
  // failed open.
  try {
    FDataSet.Close();
  } catch (...) {
    // An AfterClose handler's failure is not the one to report.
  }
  if (OnError) OnError(error);
}

void TListLoader::OnActiveChanged() {
  if (!FDataSet.Active()) Stop();
}

void TListLoader::OnDataSetDestroying() { Stop(); }
