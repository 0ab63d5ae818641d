#pragma once
// Opens a client dataset over its socket connection with a long list taken in
// parts: Open returns once the first part is in the dataset (so that its first
// screen can be painted), and the later parts are appended from the event
// loop as they arrive, each put in its place by the dataset's index.
//
// Order while the list arrives: the rows always stand sorted by the dataset's
// IndexFieldNames, as after a whole open; a new index set meanwhile sorts the
// rows that have come, and the rest merge into that order as they come. The
// current record stays current while rows are added around it.
//
// Stopping: closing the dataset (a reload closes first), Stop or destroying
// the loader stops a load still running at once; the connection drops the
// rest of the list and connects again on next use.

#include "platform/data/dataset.h"
#include "platform/net/socketconnection.h"

#include <functional>

class TListLoader : private IListReceiver, private IDataSetObserver {
 public:
  // Both must outlive the loader.
  TListLoader(TClientDataSet& dataSet, TSocketConnection& connection);
  ~TListLoader();
  TListLoader(const TListLoader&) = delete;
  TListLoader& operator=(const TListLoader&) = delete;

  // As the dataset's Open (nothing when it is open; failures raise and leave
  // it closed), with the rows after the list's first part still to come.
  void Open();
  void Stop();
  bool Loading() const { return FLoading; }

  // A failure after Open returned (the server's, the connection's, the
  // client's bound on a list): the dataset is closed, then this runs; it may
  // not raise.
  std::function<void(const Exception& error)> OnError;
  // The last part is in the dataset.
  std::function<void()> OnLoaded;

 private:
  void Finish();

  // IListReceiver
  void ListRows(TColumnarPacket& rows, bool last) override;
  void ListFailed(const Exception& error) override;
  void Fail(const Exception& error);

  // IDataSetObserver: a closed or destroyed dataset wants no more rows.
  void OnActiveChanged() override;
  void OnAboutToReset() override {}
  void OnReset() override {}
  void OnRowAboutToBeInserted(int) override {}
  void OnRowInserted(int) override {}
  void OnRowAboutToBeRemoved(int) override {}
  void OnRowRemoved(int) override {}
  void OnRecordChanged(int, TField*) override {}
  void OnScrolled(int) override {}
  void OnStateChanged(TDataSetState) override {}
  void OnFocusControl(TField*) override {}
  void OnUpdateData() override {}
  void OnDataSetDestroying() override;

  TClientDataSet& FDataSet;
  TSocketConnection& FConnection;
  bool FLoading = false;
};
