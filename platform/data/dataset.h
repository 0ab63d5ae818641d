#pragma once
// The client dataset: an in-memory table filled from a provider or a data
// packet, with a current record, a sort index, a change log and apply/reconcile.
//
// Rows are addressed in index (display) order, 0-based; RecNo() is row + 1.
// Invariant: the cursor is valid whenever the dataset is open and not empty.
// A record being inserted occupies a row of its own from Insert/Append until
// Post or Cancel, so RowCount() counts it while RecordCount() does not.

#include "platform/data/datapacket.h"
#include "platform/data/errors.h"
#include "platform/data/field.h"
#include "platform/data/params.h"
#include "platform/data/provider.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

enum class TDataSetState { Inactive, Browse, Edit, Insert, InternalCalc, CalcFields };
enum class TReconcileAction { Skip = 0, Abort = 1, Merge = 2, Correct = 3, Cancel = 4, Refresh = 5 };

// A record is in the edit buffer, not stored yet: Post stores it, Cancel drops it.
constexpr bool IsEditing(TDataSetState state) { return state == TDataSetState::Edit || state == TDataSetState::Insert; }

// What a dataset tells those attached to it, as it happens. A change of rows
// comes as "about to" then "done", so that a model can map each pair onto its
// own begin/end calls. Rows are display rows, as in TClientDataSet. What a
// handler raises goes to the dataset's caller; a handler may detach any
// observer, and one detached is not told the rest.
class IDataSetObserver {
 public:
  virtual void OnActiveChanged() = 0;  // opened or closed: fields and rows replaced
  virtual void OnAboutToReset() = 0;   // rows about to be reordered or replaced wholesale
  virtual void OnReset() = 0;          // ... done
  virtual void OnRowAboutToBeInserted(int row) = 0;
  virtual void OnRowInserted(int row) = 0;
  virtual void OnRowAboutToBeRemoved(int row) = 0;
  virtual void OnRowRemoved(int row) = 0;
  virtual void OnRecordChanged(int row, TField* field) = 0;  // field null: the whole record
  virtual void OnScrolled(int row) = 0;                      // the current record moved
  virtual void OnStateChanged(TDataSetState state) = 0;
  virtual void OnFocusControl(TField* field) = 0;  // a field's control should take the focus
  virtual void OnUpdateData() = 0;                 // before a post: put pending edits into fields
  // The dataset is being destroyed: the observer forgets it (detaching is allowed, not needed).
  virtual void OnDataSetDestroying() = 0;

 protected:
  ~IDataSetObserver() = default;
};

class TClientDataSet {
 public:
  explicit TClientDataSet(QString name);
  ~TClientDataSet();
  TClientDataSet(const TClientDataSet&) = delete;
  TClientDataSet& operator=(const TClientDataSet&) = delete;

  const QString& Name() const;

  // Source. "*server" must outlive the dataset while it is set.
  IRecordSource* RemoteServer() const;
  void SetRemoteServer(IRecordSource* server);
  const QString& ProviderName() const;
  void SetProviderName(const QString& name);
  TParams& Params();

  // Persistent fields, declared before the first open; bound by name to the
  // delivered fields at each open. Without any, fields are built from the packet.
  TField* AddField(const TFieldDef& def, TFieldKind kind = TFieldKind::Data);

  // ";"-separated field names, ascending, stable. Survives Close and Open.
  // Empty: the records stand as delivered, those appended since after them.
  // On an open dataset a pending edit or insert is posted first, and the
  // current record stays current. An unknown field raises "%s: Поле '%s' не
  // найдено", a field that cannot serve as an index raises; either leaves the
  // order as it was.
  const QString& IndexFieldNames() const;
  void SetIndexFieldNames(const QString& names);

  // Open: fetch from RemoteServer/ProviderName with Params (or use the data set by
  // SetData), build or bind the fields, run the calculation pass, sort, first row.
  // Errors leave the dataset closed.
  void Open();
  // Open with the rows given instead of fetched (the first part of a list
  // that goes on arriving); "rows" is taken over. As Open otherwise.
  void OpenColumns(TColumnarPacket& rows);
  // Appends the rows of a later part of the list the dataset was opened with
  // (the same fields), each put in its place by the index as a post puts a
  // record, so that the rows stand as if they had come at the open. The
  // current record stays current; controls are told by a reset. A pending
  // edit or insert is posted first. "rows" is taken over.
  void AppendColumns(TColumnarPacket& rows);
  void Close();  // drops rows, built fields and the change log
  bool Active() const;
  void SetActive(bool value) { value ? Open() : Close(); }
  // Assigns a data packet (a Variant holding one): closes, replaces fields and
  // rows, opens when the packet is not empty (has fields). A null value leaves
  // the dataset without data, so Open fails with "%s: Missing data provider or
  // data packet"; any other value raises "Invalid data packet".
  void SetData(const Variant& packet);

  TDataSetState State() const;

  // Navigation.
  void First();
  void Last();
  void Next();
  void Prior();
  void MoveBy(int distance);
  bool Eof() const;
  bool Bof() const;
  bool IsEmpty() const { return RecordCount() == 0; }
  int RecordCount() const;  // 0 when closed
  int RowCount() const;     // RecordCount plus a record being inserted
  int RecNo() const;        // 1-based; 0 when closed or empty
  void SetRecNo(int recNo);
  int CurrentRow() const { return RecNo() - 1; }
  // Moves to the first record whose fields (";"-separated) equal the values.
  bool Locate(const QString& keyFields, const std::vector<Variant>& values);

  // Fields. Declared fields live as long as the dataset; fields built from the
  // packet live from Open to Close (controls drop them on ActiveChanged/Reset).
  int FieldCount() const;
  TField* Fields(int index) const;
  TField* FindField(const QString& name) const;    // case-insensitive; null when absent
  TField* FieldByName(const QString& name) const;  // "%s: Поле '%s' не найдено"
  // The value and text of any row, without moving the cursor (for grids).
  Variant ValueAt(int row, int fieldIndex) const;
  QString DisplayTextAt(int row, int fieldIndex) const;

  // Editing. Closed: "%s: Не могу произвести эту операцию - таблица закрыта".
  void Edit();    // on a dataset without records starts an insert
  void Insert();  // a new record before the current one
  void Append();  // a new record at the end
  // Takes pending control text (UpdateData), checks required fields in field
  // order ("Поле '%s' должно быть введено", focus request for that field),
  // stores the record, logs the change, recalculates, re-sorts, runs AfterPost.
  void Post();
  void Cancel();
  // Empty: "%s: Не могу произвести эту операцию - таблица пустая".
  void Delete();
  bool Modified() const;

  // The change log.
  int ChangeCount() const;  // 0 when closed
  // Sends the log to the provider. Returns the number of refused records after
  // OnReconcileError ran once for each; an empty log sends nothing and returns 0.
  int ApplyUpdates(int maxErrors);
  void CancelUpdates();  // undoes every logged change
  // For a provider that lost everything applied so far: every record is logged
  // as an insert (with its current values), and deletions are forgotten, as
  // there is nothing left to delete.
  void LogRecordsAsInserts();
  // A printable state for tests: "browse; 3 rows; log: ins(7) mod(2: NAME 'A'->'B') del(5)".
  QString Dump() const;

  // Events. Raising from a Before* hook refuses the operation, leaving everything as it was.
  std::function<void(TClientDataSet&)> BeforeInsert;
  std::function<void(TClientDataSet&)> BeforeEdit;
  std::function<void(TClientDataSet&)> BeforeDelete;
  // After a stored record was deleted (a record still being inserted is dropped without it).
  std::function<void(TClientDataSet&)> AfterDelete;
  std::function<void(TClientDataSet&)> BeforePost;
  std::function<void(TClientDataSet&)> AfterPost;
  std::function<void(TClientDataSet&)> AfterOpen;
  std::function<void(TClientDataSet&)> AfterClose;
  std::function<void(TClientDataSet&)> AfterScroll;
  std::function<void(TClientDataSet&)> OnNewRecord;
  std::function<void(TClientDataSet&)> OnCalcFields;  // runs in the InternalCalc state
  std::function<void(TClientDataSet&, EReconcileError&, TUpdateKind, TReconcileAction&)> OnReconcileError;

  // Observers (data sources) attach themselves; the dataset notifies them of
  // every change, in the order attached. An observer stays attached until it
  // detaches or the dataset is destroyed, and must detach before it goes away.
  // Attaching one twice attaches it once.
  void AttachObserver(IDataSetObserver* observer);
  void DetachObserver(IDataSetObserver* observer);

 private:
  class Impl;
  friend class TField;
  std::unique_ptr<Impl> FImpl;
};
