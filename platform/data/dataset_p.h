#pragma once
// Internals of TClientDataSet, all of its state: the source, the state, the
// column store, the display permutation, the edit buffer and the change log.
// Only the dataset's own files and field.cpp use this. The members are defined
// by concern: the order and rows (and Locate) in datasetorder.cpp, the change
// log with apply and Dump in datasetchangelog.cpp, the rest in dataset.cpp.

#include "platform/data/columnstore.h"
#include "platform/data/dataset.h"

#include <algorithm>
#include <memory>
#include <vector>

// One pending change. Original holds every column as read (modify, delete).
struct TLogEntry {
  int Id = 0;  // stable while the log changes around it
  TUpdateKind Kind = TUpdateKind::Insert;
  int Record = -1;
  TRow Original;
  int Row = -1;  // the display row a deleted record had (to put it back without an index)
};

class TClientDataSet::Impl {
 public:
  // Marks, in Perm, the row of a record being inserted (it lives in Buffer until Post).
  static constexpr int kPendingRecord = -1;

  Impl(TClientDataSet& owner, QString name) : Q(owner), Name(std::move(name)) {}

  TClientDataSet& Q;  // the dataset the event handlers and fields are given
  const QString Name;
  IRecordSource* RemoteServer = nullptr;
  QString ProviderName;
  TParams Params;
  QString IndexFieldNames;
  TDataSetState State = TDataSetState::Inactive;
  bool Modified = false;  // the edit buffer changed since Edit or Insert (OnNewRecord's values do not count)

  std::vector<std::unique_ptr<TField>> Declared;  // persistent fields
  std::vector<std::unique_ptr<TField>> Built;     // fields built from the packet at open
  std::vector<TField*> Fields;                    // the fields in use, by index
  std::vector<TColumn> Columns;                   // one per field while open
  int StoreSize = 0;                              // records in the columns
  std::vector<int> Perm;                          // display row -> record
  std::vector<int> IndexFields;                   // field indices of IndexFieldNames
  std::vector<int> Source;                        // per field, its column in the delivered rows (-1: none)
  int Cur = -1;
  bool FBof = true, FEof = true;
  TRow Buffer;               // the record being edited or inserted
  int InsertReturnRow = -1;  // the current row before Insert/Append, for Cancel
  int CalcRecord = -1;       // the record the calculation pass works on
  TDataPacketPtr Data;       // set by SetData, taken by the next Open
  std::vector<TLogEntry> Log;
  int NextLogId = 1;
  std::vector<IDataSetObserver*> Observers;
  bool HasInternalCalc = false, HasCalculated = false;

  // Each attached observer, safe against a handler detaching one meanwhile.
  template <class F>
  void Notify(F&& call) {
    const std::vector<IDataSetObserver*> observers = Observers;
    for (IDataSetObserver* observer : observers)
      if (std::find(Observers.begin(), Observers.end(), observer) != Observers.end()) call(observer);
  }
  void Attach(IDataSetObserver* observer);
  void Detach(IDataSetObserver* observer);

  bool Active() const { return State != TDataSetState::Inactive; }
  [[noreturn]] void Fail(const QString& text) const;  // "%name: text"
  void CheckActive() const;
  void CheckBrowseMode();  // posts a pending edit or insert
  void SetState(TDataSetState state);

  // Fields and values.
  TField* AddField(const TFieldDef& def, TFieldKind kind);
  TField* Find(const QString& name) const;
  TField* FieldByName(const QString& name) const;
  std::vector<int> ResolveFields(const QString& names, bool forIndex) const;
  Variant FieldValue(int field) const;
  Variant ValueAt(int row, int field) const;
  void SetFieldValue(TField& field, const Variant& value);
  TRow Snapshot(int record) const;
  void Restore(int record, const TRow& values);
  bool IsCalcKind(TFieldKind kind) const { return kind != TFieldKind::Data; }
  void CalculateRecord(int record);

  // Open and close.
  // With "given", the rows of the open come from there instead of the source.
  void Open(TColumnarPacket* given = nullptr);
  void AppendColumns(TColumnarPacket& rows);
  // Puts the records from "first" to StoreSize - 1 into Perm by the index.
  void PlaceNewRecords(int first);
  void Close();
  void SetData(const Variant& packet);
  void BuildFields(const QVector<TFieldDef>& delivered, std::vector<int>& source);
  // Fills Columns from the delivered rows, by "source" (packet column per field, -1: none).
  void LoadColumns(const TDataPacket* packet, TColumnarPacket* columns, const std::vector<int>& source, int rows);
  void ClearData();

  // Navigation.
  int RowCount() const { return Active() ? int(Perm.size()) : 0; }
  int RecordCount() const;
  void First();
  void Last();
  void MoveBy(int distance);
  void SetRecNo(int recNo);
  bool Locate(const QString& keyFields, const std::vector<Variant>& values);

  // Order and rows.
  void SetIndexFieldNames(const QString& names);
  int CompareRecords(int a, int b) const;  // by the index, then by record number
  int SortedPosition(int record) const;    // where the record belongs in Perm (not in it)
  void SortAll();
  void Resort();  // SortAll for the controls: a reset, the current record kept
  int RowOf(int record) const;
  void MoveTo(int row);
  void RemoveRow(int row);
  void InsertRow(int row, int record);
  void Replace(int row);  // moves the record at "row" to its place by the index

  // Editing.
  void Edit();
  void BeginInsert(bool append);
  void Post();
  void Cancel();
  void Delete();

  // The change log.
  TLogEntry* FindLog(int record);
  TLogEntry* FindLogById(int id);
  void DropLog(int id);
  void UndoChange(int id);
  int ApplyUpdates(int maxErrors);
  void CancelUpdates();
  void LogRecordsAsInserts();
  QString Dump() const;
};
