/*
 * Turns a dataset's notifications into Qt model signals and answers a view's requests by reading
 * the dataset at that moment. The columns are the only part of the table held here; they point at
 * the dataset's fields, so they are rebuilt or dropped inside a model reset when the dataset opens
 * or closes. Resets, row inserts and row removals arrive as a before and after pair, and
 * FResetting keeps other signals quiet between the two halves of a reset. Edits go the other way,
 * from setData through TakeText into the current record's field.
 */
#include "platform/ui/dbgridmodel.h"

#include "platform/data/datasource.h"
#include "platform/ui/handler.h"

namespace {

// The marks of the row indicator: the current record, being edited, being inserted.
const QString kIndicatorBrowse = QStringLiteral("\u25B6");
const QString kIndicatorEdit = QStringLiteral("I");
const QString kIndicatorInsert = QStringLiteral("*");

}  // namespace

QString TDBGridColumn::Title() const { return FField ? FField->DisplayName() : QString(); }

// The font is stored before the owner is told, because the header asks headerData for it again
// once notified.
void TDBGridColumn::SetTitleFont(const QFont& font) {
  FTitleFont = font;
  FOwner->TitleFontChanged(this);
}

// The position is searched for rather than stored; -1 means that the owner no longer lists this
// column.
int TDBGridColumn::Index() const {
  for (int i = 0; i < FOwner->ColumnCount(); ++i)
    if (FOwner->Column(i) == this) return i;
  return -1;
}

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent) {}

TDBGridModel::~TDBGridModel() { Disconnect(); }

// Setting the same source again returns early, so the columns and their title fonts survive.
// Otherwise the old connections go before FSource changes, and the columns are rebuilt within the
// reset, so that the view never pairs old columns with the new dataset.
void TDBGridModel::SetDataSource(TDataSource* source) {
  if (source == FSource) return;
  beginResetModel();
  Disconnect();
  FSource = source;
  Connect();
  RebuildColumns();
  FIndicatorRow = DataSet() ? DataSet()->CurrentRow() : -1;
  endResetModel();
  emit ColumnsChanged();
}

TClientDataSet* TDBGridModel::DataSet() const { return FSource ? FSource->DataSet() : nullptr; }

TDBGridColumn* TDBGridModel::Column(int index) const {
  return index >= 0 && index < ColumnCount() ? FColumns[size_t(index)].get() : nullptr;
}

int TDBGridModel::ColumnOfField(const TField* field) const {
  for (int i = 0; i < ColumnCount(); ++i)
    if (FColumns[size_t(i)]->Field() == field) return i;
  return -1;
}

void TDBGridModel::Connect() {
  if (!FSource) return;
  TDataSource* s = FSource;
  // The handles are kept so that Disconnect can undo exactly these connections. Row notifications
  // carry one row, hence the same first and last row in the begin calls. The indicator is updated
  // only after endInsertRows or endRemoveRows, when the view's row count agrees with the dataset's
  // again.
  FConnections = {
      connect(s, &TDataSource::ActiveChanged, this, &TDBGridModel::OnActiveChanged),
      connect(s, &TDataSource::AboutToReset, this, &TDBGridModel::BeginReset),
      connect(s, &TDataSource::Reset, this, &TDBGridModel::EndReset),
      connect(s, &TDataSource::RowAboutToBeInserted, this, [this](int row) { beginInsertRows({}, row, row); }),
      connect(s, &TDataSource::RowInserted, this,
              [this](int) {
                endInsertRows();
                OnIndicatorMoved();
              }),
      connect(s, &TDataSource::RowAboutToBeRemoved, this, [this](int row) { beginRemoveRows({}, row, row); }),
      connect(s, &TDataSource::RowRemoved, this,
              [this](int) {
                endRemoveRows();
                OnIndicatorMoved();
              }),
      connect(s, &TDataSource::RecordChanged, this, &TDBGridModel::OnRecordChanged),
      connect(s, &TDataSource::Scrolled, this, &TDBGridModel::OnIndicatorMoved),
      connect(s, &TDataSource::StateChanged, this, &TDBGridModel::OnIndicatorMoved),
  };
}

void TDBGridModel::Disconnect() {
  for (const auto& c : FConnections) disconnect(c);
  FConnections.clear();
}

void TDBGridModel::RebuildColumns() {
  FColumns.clear();
  TClientDataSet* ds = DataSet();
  // A closed dataset leaves the column list empty, which also makes rowCount report 0.
  if (!ds || !ds->Active()) return;
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* f = ds->Fields(i);
    if (f && f->Visible() && !f->Def().Hidden)
      FColumns.push_back(std::make_unique<TDBGridColumn>(this, f, FDefaultTitleFont));
  }
}

void TDBGridModel::BeginReset() {
  // Qt expects begin and end of a reset to be paired, so a second begin is ignored while one is
  // open, and EndReset ignores an end without a begin.
  if (FResetting) return;
  FResetting = true;
  beginResetModel();
}

void TDBGridModel::EndReset() {
  if (!FResetting) return;
  FResetting = false;
  TClientDataSet* ds = DataSet();
  // A closed dataset has dropped its fields: no column may point at them
  // once the view asks again.
  const bool dropped = (!ds || !ds->Active()) && !FColumns.empty();
  if (dropped) FColumns.clear();
  FIndicatorRow = ds ? ds->CurrentRow() : -1;
  endResetModel();
  if (dropped) emit ColumnsChanged();
}

void TDBGridModel::OnActiveChanged() {
  // Opening or closing replaces the fields: the old columns point at fields
  // that no longer exist, so they are remade inside a reset.
  const bool own = !FResetting;
  if (own) BeginReset();
  RebuildColumns();
  if (own) EndReset();
  emit ColumnsChanged();
}

void TDBGridModel::OnRecordChanged(int row, TField* field) {
  // Without columns the last index would be column -1, so there is nothing to announce. A null
  // field means the whole record changed.
  if (FResetting || row < 0 || row >= rowCount() || FColumns.empty()) return;
  if (!field) {
    emit dataChanged(index(row, 0), index(row, ColumnCount() - 1));
    return;
  }
  const int col = ColumnOfField(field);
  if (col >= 0) emit dataChanged(index(row, col), index(row, col));
}

void TDBGridModel::OnIndicatorMoved() {
  if (FResetting) return;
  TClientDataSet* ds = DataSet();
  const int rows = rowCount();
  const int old = FIndicatorRow;
  FIndicatorRow = ds ? ds->CurrentRow() : -1;
  // Going from row 3 to row 5 repaints both headers; a mere state change on row 3 repaints it
  // once, through this line. After a removal the old row may lie past the end: with old 4 and 4
  // rows left it is skipped.
  if (old >= 0 && old < rows) emit headerDataChanged(Qt::Vertical, old, old);
  if (FIndicatorRow >= 0 && FIndicatorRow < rows && FIndicatorRow != old)
    emit headerDataChanged(Qt::Vertical, FIndicatorRow, FIndicatorRow);
}

void TDBGridModel::TitleFontChanged(const TDBGridColumn* column) {
  const int i = column->Index();
  if (i >= 0 && !FResetting) emit headerDataChanged(Qt::Horizontal, i, i);
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  const TClientDataSet* ds = DataSet();
  return ds && ds->Active() && !FColumns.empty() ? ds->RowCount() : 0;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount(); }

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  const TClientDataSet* ds = DataSet();
  if (!ds || !index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount()) return {};
  const TField* field = FColumns[size_t(index.column())]->Field();
  // Painting must never raise: a cell that cannot be read shows empty.
  try {
    switch (role) {
      case Qt::DisplayRole: ++FCellReads; return ds->DisplayTextAt(index.row(), field->Index());
      case Qt::EditRole:
        ++FCellReads;
        // The current row gives the field's own edit text, the same text TakeText compares with to
        // detect an unchanged editor.
        if (index.row() == ds->CurrentRow()) return field->EditText();
        return ds->ValueAt(index.row(), field->Index()).AsString();
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (FieldTypeIsNumber(field->DataType()) ? Qt::AlignRight : Qt::AlignLeft));
      default: return {};
    }
  } catch (const std::exception&) {
    return {};
  }
}

bool TDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole) return false;
  bool taken = false;
  // True needs both: the handler finished without an error, and TakeText accepted the cell. A cell
  // that takes no edits gives false without raising.
  return CallHandler([&] { taken = TakeText(index, value.toString()); }) && taken;
}

bool TDBGridModel::TakeText(const QModelIndex& index, const QString& text) {
  TClientDataSet* ds = DataSet();
  if (!ds || !(flags(index) & Qt::ItemIsEditable)) return false;
  // A field writes to the current record only, so text for another row is refused rather than
  // stored in the wrong record.
  if (index.row() != ds->CurrentRow()) return false;
  TField* field = FColumns[size_t(index.column())]->Field();
  // An editor closed without a change leaves the record untouched, so that
  // an untouched new row still counts as untouched.
  if (text == field->EditText()) return true;
  // Only browsing needs the switch to editing; a record already in edit or insert state stays in
  // it. This must come before SetAsString, which needs one of those states.
  if (ds->State() == TDataSetState::Browse) ds->Edit();
  field->SetAsString(text);
  return true;
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    const TDBGridColumn* column = Column(section);
    if (!column) return {};
    switch (role) {
      case Qt::DisplayRole: return column->Title();
      case Qt::FontRole: return column->TitleFont();
      case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
      default: return {};
    }
  }
  const TClientDataSet* ds = DataSet();
  // Only the current record's row has a mark, so every other row header is empty.
  if (role != Qt::DisplayRole || !ds || section != ds->CurrentRow()) return {};
  switch (ds->State()) {
    case TDataSetState::Edit: return kIndicatorEdit;
    case TDataSetState::Insert: return kIndicatorInsert;
    default: return kIndicatorBrowse;
  }
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.column() >= ColumnCount()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  const TField* field = FColumns[size_t(index.column())]->Field();
  // Three conditions must hold together: the grid allows editing, the field is not read-only, and
  // it is a data field rather than, say, a calculated one. TakeText relies on this flag too.
  if (FEditable && !field->ReadOnly() && field->FieldKind() == TFieldKind::Data) result |= Qt::ItemIsEditable;
  return result;
}
