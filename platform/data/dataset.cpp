// TClientDataSet's public surface, and Impl's observers, state, fields, open
// and close, navigation and editing. The order of the rows is in
// datasetorder.cpp, the change log in datasetchangelog.cpp.

#include "platform/data/dataset.h"

#include "platform/data/dataset_p.h"

#include <QStringList>
#include <numeric>

namespace {

// The calculation pass: OnCalcFields may set only calculated fields, of CalcRecord.
bool IsCalculating(TDataSetState state) {
  return state == TDataSetState::InternalCalc || state == TDataSetState::CalcFields;
}

// Tells whether a declared field may be filled from a packet column of another type; BuildFields
// refuses the pair otherwise. An Integer column can feed a Currency field, while types outside the
// three families match only themselves, because 10 plus the enum value cannot collide with 1, 2 or
// 3.
bool SameTypeFamily(TFieldType a, TFieldType b) {
  const auto family = [](TFieldType t) {
    switch (t) {
      case TFieldType::Integer:
      case TFieldType::LargeInt:
      case TFieldType::Float:
      case TFieldType::Currency: return 1;
      case TFieldType::Date:
      case TFieldType::DateTime: return 2;
      case TFieldType::String:
      case TFieldType::Memo: return 3;
      default: return 10 + int(t);
    }
  };
  return family(a) == family(b);
}

// Restores a value when the scope is left, also by an exception.
template <class T>
class TRestore {
 public:
  TRestore(T& target, T value) : FTarget(target), FSaved(target) { target = value; }
  ~TRestore() { FTarget = FSaved; }

 private:
  T& FTarget;
  T FSaved;
};

}  // namespace

// ---- TClientDataSet: the public surface forwards to Impl ----

TClientDataSet::TClientDataSet(QString name) : FImpl(std::make_unique<Impl>(*this, std::move(name))) {}

TClientDataSet::~TClientDataSet() {
  // A copy is walked because an observer may detach itself from within the call, which changes the
  // live list. FImpl is still alive here; members are destroyed after the destructor body.
  const std::vector<IDataSetObserver*> observers = FImpl->Observers;
  for (IDataSetObserver* observer : observers) observer->OnDataSetDestroying();
}

const QString& TClientDataSet::Name() const { return FImpl->Name; }
IRecordSource* TClientDataSet::RemoteServer() const { return FImpl->RemoteServer; }
void TClientDataSet::SetRemoteServer(IRecordSource* server) { FImpl->RemoteServer = server; }
const QString& TClientDataSet::ProviderName() const { return FImpl->ProviderName; }
void TClientDataSet::SetProviderName(const QString& name) { FImpl->ProviderName = name; }
TParams& TClientDataSet::Params() { return FImpl->Params; }

TField* TClientDataSet::AddField(const TFieldDef& def, TFieldKind kind) { return FImpl->AddField(def, kind); }

const QString& TClientDataSet::IndexFieldNames() const { return FImpl->IndexFieldNames; }
void TClientDataSet::SetIndexFieldNames(const QString& names) { FImpl->SetIndexFieldNames(names); }

void TClientDataSet::Open() { FImpl->Open(); }
// If the dataset is already open, this returns at once and leaves the rows with the caller;
// otherwise they are moved out of the argument.
void TClientDataSet::OpenColumns(TColumnarPacket& rows) { FImpl->Open(&rows); }
void TClientDataSet::AppendColumns(TColumnarPacket& rows) { FImpl->AppendColumns(rows); }
void TClientDataSet::Close() { FImpl->Close(); }
bool TClientDataSet::Active() const { return FImpl->Active(); }
void TClientDataSet::SetData(const Variant& packet) { FImpl->SetData(packet); }
TDataSetState TClientDataSet::State() const { return FImpl->State; }

void TClientDataSet::First() { FImpl->First(); }
void TClientDataSet::Last() { FImpl->Last(); }
void TClientDataSet::Next() { FImpl->MoveBy(1); }
void TClientDataSet::Prior() { FImpl->MoveBy(-1); }
void TClientDataSet::MoveBy(int distance) { FImpl->MoveBy(distance); }
// With no rows both ends are reported, whatever the flags hold, so a loop that runs until Eof ends
// at once.
bool TClientDataSet::Eof() const { return FImpl->RowCount() == 0 || FImpl->FEof; }
bool TClientDataSet::Bof() const { return FImpl->RowCount() == 0 || FImpl->FBof; }
int TClientDataSet::RecordCount() const { return FImpl->RecordCount(); }
int TClientDataSet::RowCount() const { return FImpl->RowCount(); }
int TClientDataSet::RecNo() const { return FImpl->RowCount() > 0 ? FImpl->Cur + 1 : 0; }
void TClientDataSet::SetRecNo(int recNo) { FImpl->SetRecNo(recNo); }

bool TClientDataSet::Locate(const QString& keyFields, const std::vector<Variant>& values) {
  return FImpl->Locate(keyFields, values);
}

int TClientDataSet::FieldCount() const { return int(FImpl->Fields.size()); }

TField* TClientDataSet::Fields(int index) const {
  return index >= 0 && index < FieldCount() ? FImpl->Fields[size_t(index)] : nullptr;
}

TField* TClientDataSet::FindField(const QString& name) const { return FImpl->Find(name); }
TField* TClientDataSet::FieldByName(const QString& name) const { return FImpl->FieldByName(name); }
Variant TClientDataSet::ValueAt(int row, int fieldIndex) const { return FImpl->ValueAt(row, fieldIndex); }

QString TClientDataSet::DisplayTextAt(int row, int fieldIndex) const {
  const TField* field = Fields(fieldIndex);
  if (!field) return QString();
  // The text starts from ValueAt, so the row being edited shows its buffered value; OnGetText may
  // then replace the text.
  QString text = field->TextOf(ValueAt(row, fieldIndex));
  if (field->OnGetText) field->OnGetText(*field, row, text);
  return text;
}

void TClientDataSet::Edit() { FImpl->Edit(); }
void TClientDataSet::Insert() { FImpl->BeginInsert(false); }
void TClientDataSet::Append() { FImpl->BeginInsert(true); }
void TClientDataSet::Post() { FImpl->Post(); }
void TClientDataSet::Cancel() { FImpl->Cancel(); }
void TClientDataSet::Delete() { FImpl->Delete(); }
bool TClientDataSet::Modified() const { return FImpl->Modified; }

int TClientDataSet::ChangeCount() const { return FImpl->Active() ? int(FImpl->Log.size()) : 0; }
int TClientDataSet::ApplyUpdates(int maxErrors) { return FImpl->ApplyUpdates(maxErrors); }
void TClientDataSet::CancelUpdates() { FImpl->CancelUpdates(); }
void TClientDataSet::LogRecordsAsInserts() { FImpl->LogRecordsAsInserts(); }
QString TClientDataSet::Dump() const { return FImpl->Dump(); }

void TClientDataSet::AttachObserver(IDataSetObserver* observer) { FImpl->Attach(observer); }
void TClientDataSet::DetachObserver(IDataSetObserver* observer) { FImpl->Detach(observer); }

// ---- Impl: observers ----

void TClientDataSet::Impl::Attach(IDataSetObserver* observer) {
  // Null and repeated observers are ignored, so attaching twice does not double the notifications.
  if (observer && std::find(Observers.begin(), Observers.end(), observer) == Observers.end())
    Observers.push_back(observer);
}

void TClientDataSet::Impl::Detach(IDataSetObserver* observer) {
  Observers.erase(std::remove(Observers.begin(), Observers.end(), observer), Observers.end());
}

// ---- Impl: checks and state ----

void TClientDataSet::Impl::Fail(const QString& text) const {
  // Callers count on this not returning: ResolveFields uses its field pointer right after the
  // check, and FieldByName ends with the call.
  throw EDatabaseError(QStringLiteral("%1: %2").arg(Name, text));
}

void TClientDataSet::Impl::CheckActive() const {
  if (!Active()) Fail(QStringLiteral("Не могу произвести эту операцию - таблица закрыта"));
}

void TClientDataSet::Impl::CheckBrowseMode() {
  // Navigation calls this before it moves, so an exception from Post, such as an empty required
  // field, leaves the cursor on the row being edited.
  if (IsEditing(State)) Post();
}

void TClientDataSet::Impl::SetState(TDataSetState state) {
  // Repeating the current state notifies nobody. Open, Close, Post and Cancel assign State
  // themselves and notify later, when rows and cursor are consistent again.
  if (State == state) return;
  State = state;
  Notify([state](IDataSetObserver* o) { o->OnStateChanged(state); });
}

// ---- Impl: fields and values ----

TField* TClientDataSet::Impl::AddField(const TFieldDef& def, TFieldKind kind) {
  if (Active()) Fail(QStringLiteral("Нельзя добавить поле в открытую таблицу"));
  if (Find(def.Name)) Fail(QStringLiteral("Поле '%1' уже объявлено").arg(def.Name));
  auto field = std::make_unique<TField>(&Q, def, kind);
  field->FIndex = int(Fields.size());
  // Fields holds plain pointers and Declared owns the objects. FIndex is the position in Fields,
  // and the same number indexes Columns and Buffer.
  Fields.push_back(field.get());
  Declared.push_back(std::move(field));
  return Declared.back().get();
}

TField* TClientDataSet::Impl::Find(const QString& name) const {
  for (TField* field : Fields)
    if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0) return field;
  return nullptr;
}

TField* TClientDataSet::Impl::FieldByName(const QString& name) const {
  if (TField* field = Find(name)) return field;
  Fail(QStringLiteral("Поле '%1' не найдено").arg(name));
}

// Turns a list such as "A; B" into field indexes in the order written. Blank parts are skipped, so
// an empty list gives no indexes, and Open then leaves the rows unsorted.
std::vector<int> TClientDataSet::Impl::ResolveFields(const QString& names, bool forIndex) const {
  std::vector<int> result;
  for (const QString& part : names.split(';')) {
    const QString name = part.trimmed();
    if (name.isEmpty()) continue;
    TField* field = Find(name);
    if (!field) Fail(QStringLiteral("Поле '%1' не найдено").arg(name));
    if (forIndex && !field->CanIndex())
      Fail(QStringLiteral("Поле '%1' не может служить индексом").arg(field->FieldName()));
    result.push_back(field->Index());
  }
  return result;
}

// Reads the current value from where it lives at the moment: the buffer while editing, CalcRecord
// during a calculation, otherwise the stored record that Perm gives for the cursor row.
// Calculation is tested before the cursor because CalculateRecord may be working on a different
// record, as it does for each row in Open.
Variant TClientDataSet::Impl::FieldValue(int field) const {
  if (!Active() || field < 0 || field >= int(Fields.size())) return Variant();
  if (IsEditing(State)) return Buffer[size_t(field)];
  if (IsCalculating(State)) return Columns[size_t(field)].Get(CalcRecord);
  if (Cur < 0 || Perm[size_t(Cur)] < 0) return Variant();
  return Columns[size_t(field)].Get(Perm[size_t(Cur)]);
}

Variant TClientDataSet::Impl::ValueAt(int row, int field) const {
  if (!Active() || row < 0 || row >= RowCount() || field < 0 || field >= int(Fields.size())) return Variant();
  // The buffer stands in for the cursor row alone; other rows keep showing their stored values
  // during an edit.
  if (IsEditing(State) && row == Cur) return Buffer[size_t(field)];
  const int record = Perm[size_t(row)];
  // A negative entry is a pending insert with nothing in the columns yet. BeginInsert announces
  // the row before the state becomes Insert, so an observer reading it in between gets a null from
  // here.
  if (record < 0) return Variant();
  return Columns[size_t(field)].Get(record);
}

void TClientDataSet::Impl::SetFieldValue(TField& field, const Variant& input) {
  CheckActive();
  const bool calcState = IsCalculating(State);
  if (calcState) {
    if (!IsCalcKind(field.FieldKind()))
      throw EDatabaseError(QStringLiteral("Поле '%1' нельзя изменить при вычислении полей").arg(field.DisplayName()));
  } else if (!IsEditing(State)) {
    Fail(QStringLiteral("Таблица не находится в режиме редактирования или вставки"));
  }
  // Conversion and the length check come before anything is stored, so a refused value leaves the
  // field as it was. A string field of size 0 has no length limit.
  const Variant value = ConvertToFieldType(input, field.DataType());
  if (field.DataType() == TFieldType::String && field.Size() > 0 && value.Get<QString>() &&
      value.Get<QString>()->size() > field.Size())
    throw EDatabaseError(
        QStringLiteral("Значение поля '%1' длиннее %2 символов").arg(field.DisplayName()).arg(field.Size()));
  const size_t index = size_t(field.Index());
  // During a calculation the value goes straight into the column: Modified is not set and no
  // observer is notified.
  if (calcState) {
    TColumn& column = Columns[index];
    const Variant old = column.Get(CalcRecord);
    column.Set(CalcRecord, value);
    try {
      if (field.OnValidate) field.OnValidate(field);
    } catch (...) {
      column.Set(CalcRecord, old);
      throw;
    }
  } else {
    Variant old = std::move(Buffer[index]);
    // The value is put in place before OnValidate so that the handler sees it when it reads the
    // field; if the handler throws, the old value is put back.
    Buffer[index] = value;
    try {
      if (field.OnValidate) field.OnValidate(field);
    } catch (...) {
      Buffer[index] = std::move(old);
      throw;
    }
    // Set even when the new value equals the old one; Post uses this flag to decide whether an
    // edit needs a log entry.
    Modified = true;
    const int row = Cur;
    TField* changed = &field;
    Notify([row, changed](IDataSetObserver* o) { o->OnRecordChanged(row, changed); });
  }
  // Runs after the value has been accepted, so an exception from OnChange does not take it back.
  if (field.OnChange) field.OnChange(field);
}

TRow TClientDataSet::Impl::Snapshot(int record) const {
  TRow row;
  row.reserve(Columns.size());
  for (const TColumn& column : Columns) row.push_back(column.Get(record));
  return row;
}

void TClientDataSet::Impl::Restore(int record, const TRow& values) {
  for (size_t i = 0; i < Columns.size() && i < values.size(); ++i) Columns[i].Set(record, values[i]);
}

void TClientDataSet::Impl::CalculateRecord(int record) {
  // The handler runs once for each group of calculated fields present, and State tells it which
  // pass this is. The internal pass comes first, so the second can read its results. TRestore puts
  // State and CalcRecord back even if the handler throws.
  if (!Q.OnCalcFields || !(HasInternalCalc || HasCalculated)) return;
  TRestore<int> calc(CalcRecord, record);
  // The state changes only for the handler's sake; controls are not told.
  if (HasInternalCalc) {
    TRestore<TDataSetState> calcState(State, TDataSetState::InternalCalc);
    Q.OnCalcFields(Q);
  }
  if (HasCalculated) {
    TRestore<TDataSetState> calcState(State, TDataSetState::CalcFields);
    Q.OnCalcFields(Q);
  }
}

// ---- Impl: open and close ----

namespace {
int FieldIndexIn(const QVector<TFieldDef>& fields, const QString& name) {
  for (int i = 0; i < fields.size(); ++i)
    if (fields[i].Name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}
}  // namespace

void TClientDataSet::Impl::BuildFields(const QVector<TFieldDef>& delivered, std::vector<int>& source) {
  // Filled in step with the field list: source[f] is the packet column that feeds field f, or -1
  // when none does.
  source.clear();
  // Declared fields decide the layout. Packet columns nobody declared are ignored, while a
  // declared data field that is absent or of another type family stops the opening.
  if (!Declared.empty()) {
    for (const auto& field : Declared) {
      if (field->FieldKind() != TFieldKind::Data) {
        source.push_back(-1);  // never filled from the packet
        continue;
      }
      const int column = FieldIndexIn(delivered, field->FieldName());
      if (column < 0) Fail(QStringLiteral("Поле '%1' не найдено").arg(field->FieldName()));
      const TFieldType type = delivered[column].DataType;
      if (!SameTypeFamily(field->DataType(), type))
        Fail(QStringLiteral("Тип поля '%1' не совпадает: объявлен %2, получен %3")
                 .arg(field->FieldName(), QLatin1String(FieldTypeWireName(field->DataType())),
                      QLatin1String(FieldTypeWireName(type))));
      source.push_back(column);
    }
    return;
  }
  // With nothing declared, the packet defines the fields, and they are rebuilt at each opening.
  Built.clear();
  Fields.clear();
  for (int i = 0; i < delivered.size(); ++i) {
    const TFieldDef& def = delivered[i];
    // Find sees just the fields added so far, so a hit means the packet repeats a name, letter
    // case aside.
    if (Find(def.Name)) Fail(QStringLiteral("Поле '%1' встречается в пакете дважды").arg(def.Name));
    auto field = std::make_unique<TField>(&Q, def, TFieldKind::Data);
    field->FIndex = int(Fields.size());
    field->FVisible = !def.Hidden;
    Fields.push_back(field.get());
    Built.push_back(std::move(field));
    source.push_back(i);
  }
}

void TClientDataSet::Impl::Open(TColumnarPacket* given) {
  if (Active()) return;
  // Rows handed in by the caller come first, then a packet left by SetData, and the server is
  // asked when there is neither.
  TDataPacketPtr packet = given ? nullptr : Data;
  TColumnarPacket fetched;  // the server's rows in column form, when it gives them so
  bool columnar = false;
  if (given) {
    fetched = std::move(*given);
    *given = TColumnarPacket();
    columnar = true;
  } else if (!packet) {
    if (!RemoteServer) Fail(QStringLiteral("Missing data provider or data packet"));
    // A false answer means the server gave no columns, and the rows are then requested as an
    // ordinary packet.
    columnar = RemoteServer->GetRecordColumns(ProviderName, Params.Values(), fetched);
    if (!columnar)
      packet = std::make_shared<const TDataPacket>(RemoteServer->GetRecords(ProviderName, Params.Values()));
  }
  if (packet) {
    // LoadColumns picks values out of the rows by column number, so each row's width is checked
    // before the store is touched.
    const int width = int(packet->Fields.size());
    for (size_t r = 0; r < packet->Rows.size(); ++r)
      if (int(packet->Rows[r].size()) != width)
        Fail(QStringLiteral("Неверный пакет данных: в строке %1 %2 значений вместо %3")
                 .arg(r + 1)
                 .arg(packet->Rows[r].size())
                 .arg(width));
  }
  std::vector<int>& source = Source;
  try {
    BuildFields(packet ? packet->Fields : fetched.Fields, source);
    IndexFields = ResolveFields(IndexFieldNames, true);
  } catch (...) {
    // Observers have not been told of a reset yet, so a failure at this stage clears the data
    // without notifying them.
    ClearData();
    throw;
  }
  HasInternalCalc = HasCalculated = false;
  for (TField* field : Fields) {
    HasInternalCalc |= field->FieldKind() == TFieldKind::InternalCalc;
    HasCalculated |= field->FieldKind() == TFieldKind::Calculated || field->FieldKind() == TFieldKind::Lookup;
  }

  Notify([](IDataSetObserver* o) { o->OnAboutToReset(); });
  try {
    const int rows = packet ? int(packet->Rows.size()) : fetched.RowCount;
    LoadColumns(packet.get(), columnar ? &fetched : nullptr, source, rows);
    StoreSize = rows;
    packet.reset();
    Data.reset();  // the rows live in the columns now
    Perm.resize(size_t(rows));
    // Row and record numbers coincide at first; sorting reorders Perm and leaves the columns in
    // place.
    std::iota(Perm.begin(), Perm.end(), 0);
    // Assigned without a notification: observers hear of the new state after OnReset, once the
    // rows are calculated and sorted and the cursor is set.
    State = TDataSetState::Browse;
    for (int r = 0; r < rows; ++r) CalculateRecord(r);
    // Comes after the calculation so that the sort works on finished values.
    if (!IndexFields.empty()) SortAll();
  } catch (...) {
    // OnAboutToReset has already gone out, so the failure path must send the matching OnReset
    // before it rethrows.
    ClearData();
    State = TDataSetState::Inactive;
    Notify([](IDataSetObserver* o) { o->OnReset(); });
    throw;
  }
  Cur = Perm.empty() ? -1 : 0;
  FBof = true;
  FEof = Perm.empty();
  Modified = false;
  Notify([](IDataSetObserver* o) { o->OnReset(); });
  Notify([](IDataSetObserver* o) { o->OnStateChanged(TDataSetState::Browse); });
  Notify([](IDataSetObserver* o) { o->OnActiveChanged(); });
  const int row = Cur;
  Notify([row](IDataSetObserver* o) { o->OnScrolled(row); });
  if (Q.AfterOpen) Q.AfterOpen(Q);
}

void TClientDataSet::Impl::Close() {
  if (!Active()) {
    // A closed dataset may still hold a packet from SetData; dropping it keeps a later Open from
    // loading it.
    Data.reset();
    return;
  }
  Notify([](IDataSetObserver* o) { o->OnAboutToReset(); });
  // An unfinished edit and the change log are discarded here; nothing is posted or sent to the
  // server.
  ClearData();
  Data.reset();
  State = TDataSetState::Inactive;
  Modified = false;
  Notify([](IDataSetObserver* o) { o->OnReset(); });
  Notify([](IDataSetObserver* o) { o->OnStateChanged(TDataSetState::Inactive); });
  Notify([](IDataSetObserver* o) { o->OnActiveChanged(); });
  if (Q.AfterClose) Q.AfterClose(Q);
}

void TClientDataSet::Impl::SetData(const Variant& packet) {
  if (!packet.IsNull() && packet.Type() != TVarType::Packet)
    throw EDatabaseError(QStringLiteral("Invalid data packet"));
  // Kept in a local because Close resets Data. A null packet therefore just closes the dataset,
  // and a packet without fields is stored but not opened.
  TDataPacketPtr data = packet.IsNull() ? nullptr : packet.AsPacket();
  Close();
  if (!data) return;
  Data = data;
  if (!data->Fields.isEmpty()) Open();
}

void TClientDataSet::Impl::LoadColumns(const TDataPacket* packet, TColumnarPacket* columns,
                                       const std::vector<int>& source, int rows) {
  Columns.clear();
  Columns.reserve(Fields.size());
  // A decoded column already in the store's form is taken over by the first
  // field over it; the others (a declared field of another type of the same
  // family, a second field over the column) copy it before it moves.
  std::vector<char> taken(columns ? columns->Columns.size() : 0, 0);
  std::vector<char> takes(Fields.size(), 0);
  for (size_t f = 0; f < Fields.size(); ++f) {
    const int from = source[f];
    if (from >= 0 && columns && !taken[size_t(from)] && columns->Columns[size_t(from)].Type() == Fields[f]->DataType())
      taken[size_t(from)] = takes[f] = 1;
  }
  for (size_t f = 0; f < Fields.size(); ++f) {
    // Each field gets its column here, even one replaced by a move at the end, so that position f
    // in Columns matches field f.
    Columns.emplace_back(Fields[f]->DataType());
    const int from = source[f];
    if (takes[f]) continue;
    if (from < 0) {
      Columns.back().Reserve(rows);
      for (int r = 0; r < rows; ++r) Columns.back().AppendNull();
    } else if (columns) {
      Columns.back().AppendColumn(columns->Columns[size_t(from)]);
    } else {
      Columns.back().AppendColumn(packet->Rows, from);
    }
  }
  for (size_t f = 0; f < Fields.size(); ++f)
    if (takes[f]) Columns[f] = std::move(columns->Columns[size_t(source[f])]);
}

void TClientDataSet::Impl::AppendColumns(TColumnarPacket& rows) {
  CheckActive();
  CheckBrowseMode();
  TColumnarPacket part = std::move(rows);
  rows = TColumnarPacket();
  if (part.RowCount == 0) return;
  // The whole part is checked before the first column grows, so a bad part leaves the store
  // unchanged. Source dates from the opening, so the part must list its columns in the order used
  // then.
  for (size_t f = 0; f < Fields.size(); ++f) {
    const int from = Source[f];
    if (from >= 0 && (size_t(from) >= part.Columns.size() || part.Columns[size_t(from)].Size() != part.RowCount))
      Fail(QStringLiteral("Неверный пакет данных: часть списка без поля '%1'").arg(Fields[f]->FieldName()));
  }
  // New records are numbered from the old size: a part of 20 added to 100 records becomes records
  // 100 to 119.
  const int first = StoreSize;
  for (size_t f = 0; f < Fields.size(); ++f) {
    TColumn& column = Columns[f];
    const int from = Source[f];
    if (from >= 0) {
      column.AppendColumn(part.Columns[size_t(from)]);
    } else {
      column.Reserve(first + part.RowCount);
      // Fields without a source get nulls, which keeps all columns equally long and gives
      // CalculateRecord a slot to write to.
      for (int r = 0; r < part.RowCount; ++r) column.AppendNull();
    }
  }
  StoreSize += part.RowCount;
  for (int r = first; r < StoreSize; ++r) CalculateRecord(r);
  PlaceNewRecords(first);
}

// Empties the store but leaves State, Data and Modified to the caller.
void TClientDataSet::Impl::ClearData() {
  Columns.clear();
  Columns.shrink_to_fit();
  StoreSize = 0;
  Perm.clear();
  Perm.shrink_to_fit();
  Buffer.clear();
  Log.clear();
  Cur = -1;
  FBof = FEof = true;
  CalcRecord = -1;
  // Fields built from a packet are destroyed here, so pointers to them do not outlive a close.
  // Declared fields survive and serve the next opening.
  if (!Built.empty() || Declared.empty()) {
    Fields.clear();
    Built.clear();
  }
}

// ---- Impl: navigation ----

int TClientDataSet::Impl::RecordCount() const {
  if (!Active()) return 0;
  // A pending insert occupies a row but is not yet a record.
  return RowCount() - (State == TDataSetState::Insert ? 1 : 0);
}

void TClientDataSet::Impl::First() {
  CheckBrowseMode();
  if (!Active()) return;
  MoveTo(RowCount() > 0 ? 0 : -1);
  // Bof records how the cursor got here and not just where it is: SetRecNo(1) reaches the same row
  // with Bof false.
  FBof = true;
  FEof = RowCount() == 0;
}

void TClientDataSet::Impl::Last() {
  CheckBrowseMode();
  if (!Active()) return;
  MoveTo(RowCount() - 1);
  FEof = true;
  FBof = RowCount() == 0;
}

void TClientDataSet::Impl::MoveBy(int distance) {
  CheckBrowseMode();
  if (!Active()) return;
  const int count = RowCount();
  if (count == 0) {
    FBof = FEof = true;
    return;
  }
  // Added in 64 bits, since an extreme distance could overflow an int.
  const int64_t target = int64_t(Cur) + distance;
  FBof = target < 0;
  // Trying to pass the end is what sets Eof. With 5 rows and Cur = 4, Next aims at 5, so Eof
  // becomes true while the cursor stays on row 4; arriving on the last row leaves it false.
  FEof = target >= count;
  MoveTo(int(std::clamp<int64_t>(target, 0, count - 1)));
}

void TClientDataSet::Impl::SetRecNo(int recNo) {
  CheckBrowseMode();
  if (!Active() || RowCount() == 0) return;
  // Out-of-range numbers go to the nearest end: of 10 rows, 0 selects the first and 99 the last.
  MoveTo(std::clamp(recNo, 1, RowCount()) - 1);
  FBof = FEof = false;
}

// ---- Impl: editing ----

void TClientDataSet::Impl::Edit() {
  CheckActive();
  if (IsEditing(State)) return;
  // An empty dataset has no record to edit, so editing starts an insert instead.
  if (RecordCount() == 0) return BeginInsert(false);
  if (Q.BeforeEdit) Q.BeforeEdit(Q);
  // Edits go to this copy and the columns stay untouched until Post, which is why Cancel can
  // simply drop the buffer.
  Buffer = Snapshot(Perm[size_t(Cur)]);
  Modified = false;
  SetState(TDataSetState::Edit);
}

void TClientDataSet::Impl::BeginInsert(bool append) {
  CheckActive();
  CheckBrowseMode();
  if (Q.BeforeInsert) Q.BeforeInsert(Q);
  const int previous = Cur;
  // An insert goes before the current row, an append after the last one.
  const int row = append || Perm.empty() ? int(Perm.size()) : Cur;
  Notify([row](IDataSetObserver* o) { o->OnRowAboutToBeInserted(row); });
  // The placeholder gives the new row a position without storing a record; the columns grow in
  // Post.
  Perm.insert(Perm.begin() + row, kPendingRecord);
  Buffer.assign(Fields.size(), Variant());
  Cur = row;
  InsertReturnRow = previous;
  Notify([row](IDataSetObserver* o) { o->OnRowInserted(row); });
  Modified = false;
  SetState(TDataSetState::Insert);
  Notify([row](IDataSetObserver* o) { o->OnScrolled(row); });
  FBof = FEof = false;
  try {
    // Called in the Insert state because SetFieldValue accepts values only while editing or
    // calculating. If it throws, the row is taken out again and the cursor returns to where it
    // was.
    if (Q.OnNewRecord) Q.OnNewRecord(Q);
  } catch (...) {
    Notify([row](IDataSetObserver* o) { o->OnRowAboutToBeRemoved(row); });
    Perm.erase(Perm.begin() + row);
    Buffer.clear();
    Cur = previous;
    Notify([row](IDataSetObserver* o) { o->OnRowRemoved(row); });
    SetState(TDataSetState::Browse);
    FEof = FBof = Perm.empty();
    Notify([previous](IDataSetObserver* o) { o->OnScrolled(previous); });
    Modified = false;
    throw;
  }
  // Defaults set by OnNewRecord do not count as changes made by the user.
  Modified = false;
}

void TClientDataSet::Impl::Post() {
  CheckActive();
  if (!IsEditing(State)) Fail(QStringLiteral("Таблица не находится в режиме редактирования или вставки"));
  const bool inserting = State == TDataSetState::Insert;
  // Observers and BeforePost run before the required-field check, so values they set still reach
  // the buffer in time.
  Notify([](IDataSetObserver* o) { o->OnUpdateData(); });
  if (Q.BeforePost) Q.BeforePost(Q);
  for (TField* field : Fields) {
    // Calculated fields are exempt. A failure leaves the state and buffer as they were, so the
    // missing value can be entered and posted again.
    if (field->FieldKind() == TFieldKind::Data && field->Required() && Buffer[size_t(field->Index())].IsNull()) {
      field->FocusControl();
      throw EDatabaseError(QStringLiteral("Поле '%1' должно быть введено").arg(field->DisplayName()));
    }
  }
  int record;
  if (inserting) {
    // The old store size becomes the new record's number, and appending to each column keeps their
    // lengths equal to StoreSize.
    record = StoreSize;
    for (size_t f = 0; f < Columns.size(); ++f) Columns[f].Append(Buffer[f]);
    ++StoreSize;
    Perm[size_t(Cur)] = record;
    Log.push_back({NextLogId++, TUpdateKind::Insert, record, {}, -1});
  } else {
    record = Perm[size_t(Cur)];
    // The snapshot must precede Restore, which overwrites the stored values. A record already in
    // the log keeps its entry: an insert stays an insert, and a modify keeps the values as first
    // read.
    if (Modified && !FindLog(record)) Log.push_back({NextLogId++, TUpdateKind::Modify, record, Snapshot(record), -1});
    Restore(record, Buffer);
  }
  Buffer.clear();
  Modified = false;
  State = TDataSetState::Browse;  // the record is stored; the buffer is gone
  const int row = Cur;
  try {
    CalculateRecord(record);
  } catch (...) {
    // The record is stored and logged by now, so a failing calculation does not undo the post;
    // observers are told of the result before the exception goes on.
    Notify([row](IDataSetObserver* o) { o->OnRecordChanged(row, nullptr); });
    Notify([](IDataSetObserver* o) { o->OnStateChanged(TDataSetState::Browse); });
    throw;
  }
  Notify([row](IDataSetObserver* o) { o->OnRecordChanged(row, nullptr); });
  Replace(Cur);
  Notify([](IDataSetObserver* o) { o->OnStateChanged(TDataSetState::Browse); });
  if (Q.AfterPost) Q.AfterPost(Q);
}

void TClientDataSet::Impl::Cancel() {
  if (State == TDataSetState::Edit) {
    Buffer.clear();
    Modified = false;
    State = TDataSetState::Browse;
    const int row = Cur;
    Notify([row](IDataSetObserver* o) { o->OnRecordChanged(row, nullptr); });
    Notify([](IDataSetObserver* o) { o->OnStateChanged(TDataSetState::Browse); });
  } else if (State == TDataSetState::Insert) {
    const int row = Cur;
    Notify([row](IDataSetObserver* o) { o->OnRowAboutToBeRemoved(row); });
    Perm.erase(Perm.begin() + row);
    Buffer.clear();
    Modified = false;
    State = TDataSetState::Browse;
    // Erasing the placeholder restores the earlier numbering, so the saved row fits again. The
    // cursor is corrected before OnRowRemoved so that observers do not find it past the end.
    Cur = Perm.empty() ? -1 : std::clamp(InsertReturnRow, 0, int(Perm.size()) - 1);
    Notify([row](IDataSetObserver* o) { o->OnRowRemoved(row); });
    Notify([](IDataSetObserver* o) { o->OnStateChanged(TDataSetState::Browse); });
    FBof = FEof = Perm.empty();
    const int current = Cur;
    Notify([current](IDataSetObserver* o) { o->OnScrolled(current); });
  }
}

void TClientDataSet::Impl::Delete() {
  CheckActive();
  // A pending insert was never stored, so deleting it is a cancel: no log entry, and neither
  // delete handler runs.
  if (State == TDataSetState::Insert) return Cancel();
  if (RecordCount() == 0) Fail(QStringLiteral("Не могу произвести эту операцию - таблица пустая"));
  if (Q.BeforeDelete) Q.BeforeDelete(Q);
  // The unfinished edit is dropped, not posted, after BeforeDelete has had its chance to stop the
  // deletion by throwing.
  if (State == TDataSetState::Edit) Cancel();
  const int row = Cur;
  const int record = Perm[size_t(row)];
  if (TLogEntry* entry = FindLog(record)) {
    if (entry->Kind == TUpdateKind::Insert) {
      // A record both inserted and deleted since the log began leaves nothing to send, so its
      // entry goes away entirely.
      DropLog(entry->Id);
    } else {
      entry->Kind = TUpdateKind::Delete;  // keeps the values as first read
      // Remembers where the row stood; the entries Post writes carry -1 here.
      entry->Row = row;
    }
  } else {
    Log.push_back({NextLogId++, TUpdateKind::Delete, record, Snapshot(record), row});
  }
  RemoveRow(row);
  if (Q.AfterDelete) Q.AfterDelete(Q);
}
