// The change log: the entries, applying them to the provider and reconciling
// what it refused, undoing them, and Dump.

#include "platform/data/dataset.h"
#include "platform/data/dataset_p.h"

#include <QStringList>
#include <set>

namespace {

const char* StateName(TDataSetState state) {
  switch (state) {
    case TDataSetState::Inactive: return "inactive";
    case TDataSetState::Browse: return "browse";
    case TDataSetState::Edit: return "edit";
    case TDataSetState::Insert: return "insert";
    case TDataSetState::InternalCalc: return "internalcalc";
    case TDataSetState::CalcFields: return "calcfields";
  }
  return "?";
}

// Null prints bare and strings in quotes, so a null value and the text 'null' stay distinct in a
// dump.
QString Quoted(const Variant& value) {
  if (value.IsNull()) return QStringLiteral("null");
  if (value.Type() == TVarType::String) return "'" + value.AsString() + "'";
  return value.AsString();
}

}  // namespace

// ---- Impl: the change log ----

TLogEntry* TClientDataSet::Impl::FindLog(int record) {
  for (TLogEntry& entry : Log)
    if (entry.Record == record) return &entry;
  return nullptr;
}

// The pointer goes into Log and is good only until an entry is added or erased. Code that outlives
// such a change keeps the id and looks the entry up again.
TLogEntry* TClientDataSet::Impl::FindLogById(int id) {
  for (TLogEntry& entry : Log)
    if (entry.Id == id) return &entry;
  return nullptr;
}

void TClientDataSet::Impl::LogRecordsAsInserts() {
  CheckActive();
  // Deletions leave first, so the entries marked below are the inserts and modifications. With
  // records 2, 7, 9 shown and a log of insert 7, modify 2, delete 5, the result is insert 7,
  // insert 2, insert 9.
  Log.erase(std::remove_if(Log.begin(), Log.end(), [](const TLogEntry& e) { return e.Kind == TUpdateKind::Delete; }),
            Log.end());
  std::vector<bool> logged(size_t(StoreSize), false);
  for (TLogEntry& entry : Log) {
    entry.Kind = TUpdateKind::Insert;
    entry.Original.clear();
    logged[size_t(entry.Record)] = true;
  }
  // In display order, as the user sees them; a record still being inserted is logged by its Post.
  for (const int record : Perm)
    if (record != kPendingRecord && !logged[size_t(record)])
      Log.push_back({NextLogId++, TUpdateKind::Insert, record, {}, -1});
}

void TClientDataSet::Impl::DropLog(int id) {
  Log.erase(std::remove_if(Log.begin(), Log.end(), [id](const TLogEntry& e) { return e.Id == id; }), Log.end());
}

void TClientDataSet::Impl::UndoChange(int id) {
  TLogEntry* entry = FindLogById(id);
  if (!entry) return;
  // A copy, because DropLog erases the entry it came from. The entry goes before the rows change,
  // so observers told of the change already find the log without it.
  const TLogEntry change = *entry;
  DropLog(id);
  switch (change.Kind) {
    case TUpdateKind::Insert: {
      // Only the display row goes; the record's values stay in the columns, and StoreSize does not
      // shrink.
      const int row = RowOf(change.Record);
      if (row >= 0) RemoveRow(row);
      break;
    }
    case TUpdateKind::Modify: {
      // Values go back before Replace, which compares them in the columns to find the row's place.
      Restore(change.Record, change.Original);
      const int row = RowOf(change.Record);
      if (row < 0) break;
      Notify([row](IDataSetObserver* o) { o->OnRecordChanged(row, nullptr); });
      Replace(row);
      break;
    }
    case TUpdateKind::Delete: {
      Restore(change.Record, change.Original);
      // Without an index the old row is used, held within the present rows: row 5 with 3 rows left
      // becomes 3, the end. With an index, the search needs the restored values and a record not
      // yet in Perm.
      const int row = IndexFields.empty() ? std::clamp(change.Row, 0, int(Perm.size())) : SortedPosition(change.Record);
      InsertRow(row, change.Record);
      break;
    }
  }
}

int TClientDataSet::Impl::ApplyUpdates(int maxErrors) {
  if (!Active()) return 0;
  // Posting comes before the test for an empty log, so an edit still in the buffer is sent too.
  CheckBrowseMode();
  if (Log.empty()) return 0;
  if (!RemoteServer) Fail(QStringLiteral("Не задан поставщик данных для сохранения изменений"));

  // Data and internal-calculation fields travel; calculated and lookup ones never.
  std::vector<int> travel;
  TDelta delta;
  for (TField* field : Fields)
    if (field->FieldKind() == TFieldKind::Data || field->FieldKind() == TFieldKind::InternalCalc) {
      travel.push_back(field->Index());
      delta.Fields.push_back(field->Def());
    }
  // Runs parallel to delta.Changes: the provider names a change by its position there, and the id
  // finds the entry even after others are dropped.
  std::vector<int> ids;
  for (const TLogEntry& entry : Log) {
    TChange change;
    change.Kind = entry.Kind;
    if (entry.Kind != TUpdateKind::Insert)
      for (int f : travel) change.Old.push_back(entry.Original[size_t(f)]);
    if (entry.Kind == TUpdateKind::Insert)
      for (int f : travel) change.New.push_back(Columns[size_t(f)].Get(entry.Record));
    if (entry.Kind == TUpdateKind::Modify)
      for (size_t c = 0; c < travel.size(); ++c) {
        Variant now = Columns[size_t(travel[c])].Get(entry.Record);
        // Keys are positions in travel, not field indices. If fields 0 and 2 travel and 1 is
        // calculated, a change to field 2 is sent under key 1.
        if (!(now == change.Old[c])) change.Changed.emplace(int(c), std::move(now));
      }
    delta.Changes.push_back(std::move(change));
    ids.push_back(entry.Id);
  }

  const TApplyResult result = RemoteServer->ApplyUpdates(ProviderName, delta, maxErrors);

  const int count = int(ids.size());
  std::set<int> refused;
  for (const TApplyError& error : result.Errors)
    if (error.Change >= 0 && error.Change < count) refused.insert(error.Change);
  // After a rollback no merged value is taken and the whole log stays pending. Otherwise merging
  // precedes the dropping of accepted entries, since the entry tells which record to write.
  if (!result.RolledBack) {
    bool reorder = false;
    for (const TMergedValues& merged : result.Merged) {
      if (merged.Change < 0 || merged.Change >= count || refused.count(merged.Change)) continue;
      const TLogEntry* entry = FindLogById(ids[size_t(merged.Change)]);
      if (!entry || entry->Kind == TUpdateKind::Delete) continue;
      for (const auto& [name, value] : merged.Values) {
        TField* field = Find(name);
        if (!field) continue;
        Columns[size_t(field->Index())].Set(entry->Record, ConvertToFieldType(value, field->DataType()));
        reorder |= std::find(IndexFields.begin(), IndexFields.end(), field->Index()) != IndexFields.end();
      }
      const int row = RowOf(entry->Record);
      if (row >= 0) Notify([row](IDataSetObserver* o) { o->OnRecordChanged(row, nullptr); });
    }
    for (int c = 0; c < count; ++c)
      if (!refused.count(c)) DropLog(ids[size_t(c)]);
    // One sort after all merges, and only if a value was written to an index column.
    if (reorder) Resort();
  }

  for (const TApplyError& error : result.Errors) {
    if (error.Change < 0 || error.Change >= count) continue;
    // Looked up afresh for each error: if a change has two errors and the first ends in Cancel,
    // the second finds no entry and is passed over.
    const TLogEntry* entry = FindLogById(ids[size_t(error.Change)]);
    if (!entry) continue;
    EReconcileError reconcile(error.Message);
    TReconcileAction action = TReconcileAction::Skip;
    if (Q.OnReconcileError) Q.OnReconcileError(Q, reconcile, entry->Kind, action);
    // The remaining errors are not shown to the handler, and their changes stay in the log.
    if (action == TReconcileAction::Abort) break;
    // Merge, Correct and Refresh keep the change pending, like Skip: nothing is lost.
    if (action == TReconcileAction::Cancel) UndoChange(entry->Id);
  }
  return int(result.Errors.size());
}

// Undoing from the newest back makes stored row numbers fit. Unsorted A B C, with A deleted at row
// 0 and then B at row 0, returns as B C, then A B C; the oldest first would give B A C.
void TClientDataSet::Impl::CancelUpdates() {
  if (!Active()) return;
  if (IsEditing(State)) Cancel();
  while (!Log.empty()) UndoChange(Log.back().Id);
}

QString TClientDataSet::Impl::Dump() const {
  QString text = QStringLiteral("%1; %2 rows; log:").arg(QLatin1String(StateName(State))).arg(RowCount());
  if (Log.empty() || !Active()) return text + " empty";
  for (const TLogEntry& entry : Log) {
    switch (entry.Kind) {
      case TUpdateKind::Insert:
        text += QStringLiteral(" ins(%1)").arg(Columns.empty() ? QString() : Columns[0].Get(entry.Record).AsString());
        break;
      case TUpdateKind::Delete:
        text += QStringLiteral(" del(%1)").arg(entry.Original.empty() ? QString() : entry.Original[0].AsString());
        break;
      case TUpdateKind::Modify: {
        QStringList changes;
        for (size_t f = 0; f < Columns.size(); ++f) {
          const Variant now = Columns[f].Get(entry.Record);
          // Differences are worked out here against the original values, so a field changed and
          // then changed back is not listed.
          if (!(now == entry.Original[f]))
            changes << QStringLiteral("%1 %2->%3").arg(Fields[f]->FieldName(), Quoted(entry.Original[f]), Quoted(now));
        }
        // The record is named by its original first column, so one whose key went from 2 to 9
        // still prints as mod(2: ...).
        text += QStringLiteral(" mod(%1: %2)").arg(entry.Original[0].AsString(), changes.join(", "));
        break;
      }
    }
  }
  return text;
}
