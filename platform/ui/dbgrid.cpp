#include "platform/ui/dbgrid.h"

#include "platform/data/datasource.h"
#include "platform/ui/handler.h"
#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <climits>

namespace {

const QString kConfirmDelete = QStringLiteral("Удалить запись?");
// Room left beside a column's text: the cell's padding and its line.
constexpr int kCellMargin = 8;
constexpr int kIndicatorWidth = 12;
// Letters typed within this many milliseconds of each other make one search text.
constexpr qint64 kSearchInterval = 1000;

// The indicator column: fixed width, fixed rows. Qt's own header measures up
// to a few hundred rows for its size hint after every inserted row, which a
// grid of thousands of lines pays at each posted line.
class TIndicatorHeader : public QHeaderView {
 public:
  explicit TIndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}
  QSize sizeHint() const override { return {kIndicatorWidth, defaultSectionSize()}; }
};

}  // namespace

// Paints the cells with the lines and selection the options ask for, and makes
// the in-place editors (limited to the field's size).
class TDBGrid::Delegate : public QStyledItemDelegate {
 public:
  explicit Delegate(TDBGrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}

  QWidget* Editor() const { return FEditor; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    const TDBGridOptions o = FGrid->Options();
    const bool focused = FGrid->hasFocus() || (FEditor && FEditor->hasFocus());
    if (!focused) {
      if (!(o & dgAlwaysShowSelection)) {
        // The view has already filled a selected row's background: cover it.
        if (opt.state & QStyle::State_Selected) painter->fillRect(opt.rect, opt.palette.brush(QPalette::Base));
        opt.state &= ~QStyle::State_Selected;
      } else {
        // Without the focus the selection keeps the colours it has with it.
        opt.palette.setColor(QPalette::Inactive, QPalette::Highlight,
                             opt.palette.color(QPalette::Active, QPalette::Highlight));
        opt.palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                             opt.palette.color(QPalette::Active, QPalette::HighlightedText));
      }
    }
    QStyledItemDelegate::paint(painter, opt, index);
    if (!(o & (dgRowLines | dgColLines))) return;
    painter->save();
    const int hint = FGrid->style()->styleHint(QStyle::SH_Table_GridLineColor, &opt, FGrid);
    painter->setPen(QColor::fromRgba(static_cast<QRgb>(hint)));
    const QRect r = opt.rect;
    if (o & dgRowLines) painter->drawLine(r.bottomLeft(), r.bottomRight());
    if (o & dgColLines) painter->drawLine(r.topRight(), r.bottomRight());
    painter->restore();
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      const TDBGridColumn* column = FGrid->Column(index.column());
      const TField* field = column ? column->Field() : nullptr;
      if (field && field->DataType() == TFieldType::String && field->Size() > 0) edit->setMaxLength(field->Size());
    }
    FEditor = w;
    return w;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      edit->setText(index.data(Qt::EditRole).toString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }

  // Ctrl+Tab leaves the grid from the editor too, and Enter moves on where the
  // grid's option says so; Tab and the rest are Qt's.
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      if (tab && (key->modifiers() & Qt::ControlModifier)) {
        const bool next = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        emit commitData(editor);
        emit closeEditor(editor, NoHint);
        FGrid->LeaveGrid(next);
        return true;
      }
      if (enter && (FGrid->Options() & dgEnterMovesToNextCell)) {
        emit commitData(editor);
        emit closeEditor(editor, NoHint);
        FGrid->MoveToNextCell(true, true);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
      model->setData(index, edit->text(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  TDBGrid* FGrid;
  mutable QPointer<QWidget> FEditor;
};

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), FModel(new TDBGridModel(this)), FDelegate(new Delegate(this)) {
  FTitleFont = font();
  FModel->SetDefaultTitleFont(FTitleFont);
  setModel(FModel);
  setItemDelegate(FDelegate);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(false);  // the delegate draws the lines the options ask for
  setWordWrap(false);

  QHeaderView* h = horizontalHeader();
  h->setHighlightSections(false);
  h->setSectionsClickable(true);
  h->setStretchLastSection(false);
  // A title click is the grid's event, not a column selection that would move the record.
  disconnect(h, &QHeaderView::sectionPressed, this, nullptr);
  disconnect(h, &QHeaderView::sectionEntered, this, nullptr);
  connect(h, &QHeaderView::sectionClicked, this, &TDBGrid::OnTitleClicked);
  // A width the user drags is kept: the columns no longer follow the rows on screen.
  connect(h, &QHeaderView::sectionResized, this, [this] {
    if (FSizingColumns == 0) FFitting = false;
  });
  setHorizontalScrollMode(ScrollPerPixel);

  setVerticalHeader(new TIndicatorHeader(this));
  QHeaderView* v = verticalHeader();
  v->setSectionResizeMode(QHeaderView::Fixed);
  v->setDefaultAlignment(Qt::AlignCenter);
  v->setHighlightSections(false);
  v->setFixedWidth(kIndicatorWidth);
  disconnect(v, &QHeaderView::sectionPressed, this, nullptr);
  disconnect(v, &QHeaderView::sectionEntered, this, nullptr);
  connect(v, &QHeaderView::sectionPressed, this,
          [this](int row) { setCurrentIndex(FModel->index(row, qMax(0, currentIndex().column()))); });
  v->setDefaultSectionSize(fontMetrics().height() + 4);

  // A figure posted or added later widens its column too.
  connect(FModel, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& from, const QModelIndex& to) { WidenNumberColumns(from.row(), to.row() + 1); });
  connect(FModel, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
    WidenNumberColumns(first, last + 1);
    // The rows may need the vertical scrollbar now.
    if (FFitting && FSizingColumns == 0) FitIntoViewport();
  });
  connect(FModel, &TDBGridModel::ColumnsChanged, this, [this] {
    ApplyColumnWidths();
    SyncToDataSet();
  });
  FFocusConnection = connect(qApp, &QApplication::focusChanged, this, &TDBGrid::OnFocusChanged);
  ApplyOptions();
}

TDBGrid::~TDBGrid() {
  disconnect(FFocusConnection);
  for (const auto& c : FSourceConnections) disconnect(c);
}

void TDBGrid::SetDataSource(TDataSource* source) {
  if (source == DataSource()) return;
  for (const auto& c : FSourceConnections) disconnect(c);
  FSourceConnections.clear();
  if (TDataSource* old = DataSource()) old->RemoveUpdaters(this);
  if (source) {
    // The "about to" notifications reach the grid before the model, their
    // conclusions after it: in between, the view's own reactions to the
    // model (a removed current row, a reset) must not move the dataset.
    auto enter = [this] { ++FFollowing; };
    FSourceConnections = {
        connect(source, &TDataSource::AboutToReset, this,
                [this, enter] {
                  SaveColumnWidths();
                  enter();
                }),
        connect(source, &TDataSource::RowAboutToBeInserted, this, enter),
        connect(source, &TDataSource::RowAboutToBeRemoved, this, enter),
        connect(source, &TDataSource::ActiveChanged, this, enter),
    };
  }
  FModel->SetDataSource(source);
  if (source) {
    auto leave = [this] {
      if (FFollowing > 0) --FFollowing;
      SyncToDataSet();
    };
    for (auto c : {connect(source, &TDataSource::Reset, this,
                           [this, leave] {
                             RestoreColumnWidths();
                             leave();
                           }),
                   connect(source, &TDataSource::RowInserted, this, leave),
                   connect(source, &TDataSource::RowRemoved, this, leave),
                   connect(source, &TDataSource::ActiveChanged, this, leave),
                   connect(source, &TDataSource::Scrolled, this, [this] { SyncToDataSet(); }),
                   connect(source, &TDataSource::StateChanged, this, [this] { OnStateChanged(); })})
      FSourceConnections.push_back(c);
    source->AddUpdater(this, [this] { CommitEditor(); });
  }
  ApplyColumnWidths();
  SyncToDataSet();
}

TDataSource* TDBGrid::DataSource() const { return FModel->DataSource(); }

void TDBGrid::SetOptions(TDBGridOptions options) {
  FOptions = options;
  ApplyOptions();
}

void TDBGrid::SetTitleFont(const QFont& font) {
  FTitleFontSet = true;
  FTitleFont = font;
  FModel->SetDefaultTitleFont(font);
  for (int i = 0; i < ColumnCount(); ++i) Column(i)->SetTitleFont(font);
  ApplyColumnWidths();
}

void TDBGrid::ApplyOptions() {
  const bool editing = FOptions & dgEditing;
  FModel->SetEditable(editing);
  setEditTriggers(editing ? (DoubleClicked | EditKeyPressed | AnyKeyPressed) : NoEditTriggers);
  horizontalHeader()->setVisible(FOptions & dgTitles);
  verticalHeader()->setVisible(FOptions & dgIndicator);
  horizontalHeader()->setSectionResizeMode((FOptions & dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
  setTabKeyNavigation(FOptions & dgTabs);
  setSelectionBehavior((FOptions & dgRowSelect) ? SelectRows : SelectItems);
  if (currentIndex().isValid())
    selectionModel()->select(
        currentIndex(), QItemSelectionModel::ClearAndSelect |
                            ((FOptions & dgRowSelect) ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate));
  viewport()->update();
}

void TDBGrid::SetColumnSizing(TDBGridColumnSizing sizing) {
  FColumnSizing = sizing;
  ApplyColumnWidths();
}

void TDBGrid::SetDesignScale(double x) {
  FDesignScaleX = x;
  if (FColumnSizing == TDBGridColumnSizing::DisplayWidth) ApplyColumnWidths();
}

int TDBGrid::CellMargin() const {
  // The delegate keeps the focus frame's margin and a pixel beside the text
  // on each side, and the column line takes one more.
  return 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
}

int TDBGrid::TitleMargin() const {
  return 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader()) + 4;
}

namespace {

// A title's width in its font and in bold, which marks a sorted column, so
// that marking a column never cuts its title.
int TitleWidth(const TDBGridColumn& column) {
  QFont bold = column.TitleFont();
  bold.setBold(true);
  return qMax(QFontMetrics(column.TitleFont()).horizontalAdvance(column.Title()),
              QFontMetrics(bold).horizontalAdvance(column.Title()));
}

bool IsText(TFieldType type) { return type == TFieldType::String || type == TFieldType::Memo; }

// Up to this many rows a number column measures the text of every row; a
// larger dataset measures the rows of its largest and its smallest value,
// whose texts are the longest where the decimals are fixed.
constexpr int kMeasureEveryRow = 10000;
// A name gives way for the figures beside it down to this many digits (or its title).
constexpr int kNarrowestText = 10;

}  // namespace

int TDBGrid::NumberWidth(int column, int firstRow, int lastRow) const {
  const TDBGridColumn* c = Column(column);
  const TClientDataSet* ds = DataSet();
  if (!c || !ds || !ds->Active() || !FieldTypeIsNumber(c->Field()->DataType())) return 0;
  const int field = c->Field()->Index();
  std::vector<int> rows;
  if (lastRow - firstRow <= kMeasureEveryRow) {
    for (int row = firstRow; row < lastRow; ++row) rows.push_back(row);
  } else {
    int largest = -1, smallest = -1;
    double high = 0, low = 0;
    for (int row = firstRow; row < lastRow; ++row) {
      const Variant v = ds->ValueAt(row, field);
      if (v.IsNull()) continue;
      const double x = v.AsFloat();
      if (largest < 0 || x > high) largest = row, high = x;
      if (smallest < 0 || x < low) smallest = row, low = x;
    }
    for (const int row : {largest, smallest})
      if (row >= 0) rows.push_back(row);
  }
  const QFontMetrics metrics = fontMetrics();
  int widest = 0;
  for (const int row : rows) widest = qMax(widest, metrics.horizontalAdvance(ds->DisplayTextAt(row, field)));
  return widest > 0 ? widest + CellMargin() : 0;
}

void TDBGrid::WidenNumberColumns(int firstRow, int lastRow) {
  if (ColumnCount() == 0) return;
  ++FSizingColumns;
  bool widened = false;
  for (int i = 0; i < ColumnCount(); ++i) {
    const int needed = NumberWidth(i, firstRow, lastRow);
    if (needed > columnWidth(i)) {
      horizontalHeader()->resizeSection(i, needed);
      widened = true;
    }
  }
  if (widened && FFitting) FitIntoViewport();
  --FSizingColumns;
}

// The room the columns have beside the indicator, and the part of it the
// vertical scrollbar takes once the rows need one.
int TDBGrid::ColumnsRoom(int* scrollBar) const {
  int room = width() - 2 * frameWidth();
  if (verticalHeader()->isVisible()) room -= verticalHeader()->width();
  const int rowHeight = qMax(1, verticalHeader()->defaultSectionSize());
  *scrollBar = FModel->rowCount() * rowHeight > viewport()->height()
                   ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar())
                   : 0;
  return room;
}

// Columns that fit the grid but for the vertical scrollbar make room for it:
// text columns left of the last figure give way, the widest first, so that
// the figures show whole; no text column gets narrower than its title or a
// few digits. Columns wider than the grid anyway scroll sideways as made.
void TDBGrid::FitIntoViewport() {
  if (!isVisible()) return;  // laid out once it shows
  int lastNumber = -1;
  for (int i = 0; i < ColumnCount(); ++i)
    if (FieldTypeIsNumber(Column(i)->Field()->DataType())) lastNumber = i;
  if (lastNumber < 0) return;
  const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
  std::vector<int> widths, floors;
  int total = 0;
  for (int i = 0; i <= lastNumber; ++i) {
    const TDBGridColumn* c = Column(i);
    widths.push_back(columnWidth(i));
    total += widths.back();
    const int floor = qMax(TitleWidth(*c) + TitleMargin(), kNarrowestText * digit + CellMargin());
    floors.push_back(IsText(c->Field()->DataType()) ? qMin(widths.back(), floor) : widths.back());
  }
  int scrollBar = 0;
  const int room = ColumnsRoom(&scrollBar);
  if (total > room) return;
  int excess = total - (room - scrollBar);
  while (excess > 0) {
    int widest = -1;
    for (size_t i = 0; i < widths.size(); ++i)
      if (widths[i] > floors[i] && (widest < 0 || widths[i] > widths[size_t(widest)])) widest = int(i);
    if (widest < 0) break;
    --widths[size_t(widest)];
    --excess;
  }
  ++FSizingColumns;
  for (int i = 0; i <= lastNumber; ++i)
    if (widths[size_t(i)] != columnWidth(i)) horizontalHeader()->resizeSection(i, widths[size_t(i)]);
  --FSizingColumns;
}

void TDBGrid::ApplyColumnWidths() {
  FSavedWidths.clear();
  ++FSizingColumns;
  if (FColumnSizing == TDBGridColumnSizing::Contents) {
    FFitting = true;
    FitColumnsToContents();
  } else {
    FFitting = false;
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int margin = qRound(kCellMargin * FDesignScaleX);
    for (int i = 0; i < ColumnCount(); ++i) {
      const TDBGridColumn* c = Column(i);
      horizontalHeader()->resizeSection(
          i, std::max({c->Field()->DisplayWidth() * digit + margin, TitleWidth(*c) + TitleMargin(),
                       NumberWidth(i, 0, FModel->rowCount())}));
    }
  }
  --FSizingColumns;
}

// Reads only the rows on screen: a grid over a million rows measures a page.
void TDBGrid::FitColumnsToContents() {
  const int rows = FModel->rowCount();
  const int rowHeight = qMax(1, verticalHeader()->defaultSectionSize());
  const int first = rows > 0 ? qMax(0, rowAt(0)) : 0;
  const int last = qMin(rows, first + viewport()->height() / rowHeight + 1);
  const QFontMetrics metrics = fontMetrics();
  const int digit = metrics.horizontalAdvance(QLatin1Char('0'));
  const int cellMargin = CellMargin();
  const int titleMargin = TitleMargin();
  ++FSizingColumns;
  for (int i = 0; i < ColumnCount(); ++i) {
    const TDBGridColumn* c = Column(i);
    const int title = TitleWidth(*c) + titleMargin;
    int values = 0;
    for (int row = first; row < last; ++row)
      values = qMax(values, metrics.horizontalAdvance(FModel->index(row, i).data().toString()) + cellMargin);
    // A long text may end cut at its display width; a number, a date or an
    // amount never does (its display width counts digits, its text has
    // separators and a currency sign too).
    // A figure is as wide as the widest loaded one, on screen or not.
    const bool text = IsText(c->Field()->DataType());
    const int limit = text ? qMax(title, c->Field()->DisplayWidth() * digit + cellMargin) : INT_MAX;
    horizontalHeader()->resizeSection(i, qMax(qMin(qMax(title, values), limit), NumberWidth(i, 0, rows)));
  }
  FitIntoViewport();
  --FSizingColumns;
}

void TDBGrid::SaveColumnWidths() {
  FSavedWidths.clear();
  for (int i = 0; i < ColumnCount(); ++i) FSavedWidths.push_back(columnWidth(i));
  FSavedScroll = horizontalScrollBar()->value();
}

void TDBGrid::RestoreColumnWidths() {
  // Columns remade in between got their widths as they were made.
  if (FSavedWidths.size() != size_t(ColumnCount())) return;
  ++FSizingColumns;
  for (int i = 0; i < ColumnCount(); ++i) horizontalHeader()->resizeSection(i, FSavedWidths[size_t(i)]);
  if (FFitting) {
    // Other rows came on screen: a column that follows them grows to show them all.
    const std::vector<int> kept = FSavedWidths;
    FitColumnsToContents();
    for (int i = 0; i < ColumnCount(); ++i)
      if (columnWidth(i) < kept[size_t(i)]) horizontalHeader()->resizeSection(i, kept[size_t(i)]);
  }
  --FSizingColumns;
  FSavedWidths.clear();
  horizontalScrollBar()->setValue(FSavedScroll);
}

void TDBGrid::ScrollToColumn(int index) {
  if (index < 0 || index >= ColumnCount()) return;
  const QHeaderView* h = horizontalHeader();
  const int left = h->sectionPosition(index);
  const int right = left + h->sectionSize(index);
  QScrollBar* bar = horizontalScrollBar();
  int value = bar->value();
  if (right > value + viewport()->width()) value = right - viewport()->width();
  if (left < value) value = left;
  bar->setValue(value);
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // Another height puts other rows on screen; another width gives the columns other room.
  if (FFitting && event->size().height() != event->oldSize().height())
    FitColumnsToContents();
  else if (FFitting && event->size().width() != event->oldSize().width())
    FitIntoViewport();
}

void TDBGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // Until titles get a font of their own they follow the grid's (a stored
    // description sets the font after construction).
    if (!FTitleFontSet) {
      FTitleFont = font();
      FModel->SetDefaultTitleFont(FTitleFont);
      // A column keeps its style flags: bold marks the sorted column.
      for (int i = 0; i < ColumnCount(); ++i) {
        const QFont own = Column(i)->TitleFont();
        QFont font = FTitleFont;
        font.setBold(own.bold());
        font.setItalic(own.italic());
        font.setUnderline(own.underline());
        font.setStrikeOut(own.strikeOut());
        Column(i)->SetTitleFont(font);
      }
    }
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    ApplyColumnWidths();
  }
}

void TDBGrid::SyncToDataSet() {
  if (FFollowing > 0) return;
  const TClientDataSet* ds = DataSet();
  const int row = ds && ds->Active() ? ds->CurrentRow() : -1;
  if (row < 0 || row >= FModel->rowCount() || ColumnCount() == 0) return;
  const QModelIndex cur = currentIndex();
  if (cur.isValid() && cur.row() == row) return;
  const int col = cur.isValid() ? cur.column() : 0;
  ++FFollowing;
  setCurrentIndex(FModel->index(row, col));
  --FFollowing;
  // The record moved: the rows scroll to it, the columns stay where the user
  // put them.
  const int sideways = horizontalScrollBar()->value();
  scrollTo(currentIndex());
  horizontalScrollBar()->setValue(sideways);
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (FFollowing > 0 || !current.isValid()) return;
  const TClientDataSet* ds = DataSet();
  if (!ds || !ds->Active() || current.row() == ds->CurrentRow()) return;
  MoveDataSetTo(current.row());
}

void TDBGrid::MoveDataSetTo(int row) {
  TClientDataSet* ds = DataSet();
  ++FFollowing;
  CallHandler([&] {
    LeaveRecord(&row);
    if (row != ds->CurrentRow()) ds->SetRecNo(row + 1);
  });
  --FFollowing;
  // Whatever happened (a refused post keeps the record), the view shows the dataset's row.
  SyncToDataSet();
}

// Before the cursor leaves a record being edited: a changed record is posted,
// an untouched one cancelled. "*targetRow" follows a cancelled new row's removal.
void TDBGrid::LeaveRecord(int* targetRow) {
  TClientDataSet* ds = DataSet();
  if (!ds || !IsEditing(ds->State())) return;
  if (ds->Modified()) {
    ds->Post();
    return;
  }
  const bool inserting = ds->State() == TDataSetState::Insert;
  const int newRow = ds->CurrentRow();
  ds->Cancel();
  if (inserting && targetRow && *targetRow > newRow) --*targetRow;
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  TClientDataSet* ds = DataSet();
  const bool open = ds && ds->Active() && ColumnCount() > 0;
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    const bool next = event->key() == Qt::Key_Tab && !(mods & Qt::ShiftModifier);
    if (mods & Qt::ControlModifier) {
      LeaveGrid(next);
      event->accept();
      return;
    }
    if (FOptions & dgTabs) {
      MoveToNextCell(next, false);
      event->accept();
      return;
    }
  }
  if (open) {
    switch (event->key()) {
      case Qt::Key_Insert:
        if (mods == Qt::NoModifier && (FOptions & dgEditing)) {
          CallHandler([&] {
            LeaveRecord(nullptr);
            ds->Insert();
          });
          event->accept();
          return;
        }
        break;
      case Qt::Key_Down:
        if (mods == Qt::NoModifier && (FOptions & dgEditing) && currentIndex().row() >= FModel->rowCount() - 1) {
          AppendRecord();
          event->accept();
          return;
        }
        break;
      case Qt::Key_Delete:
        if (mods == Qt::ControlModifier) {
          DeleteRecord();
          event->accept();
          return;
        }
        break;
      case Qt::Key_Escape:
        if (IsEditing(ds->State())) {
          CancelRecord();
          event->accept();
          return;
        }
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // An editor that hands Enter on keeps it: the text was taken.
        if (state() == EditingState) {
          event->accept();
          return;
        }
        if ((FOptions & dgEditing) && (FOptions & dgEnterMovesToNextCell) && currentIndex().isValid()) {
          MoveToNextCell(true, false);
          event->accept();
          return;
        }
        break;  // Qt's view reports the row activated and leaves the key to the window (its default button)
      default:
        if ((FOptions & dgIncrementalSearch) && ds->State() == TDataSetState::Browse && FModel->rowCount() > 0 &&
            !event->text().isEmpty() && event->text().at(0).isPrint() &&
            !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
          IncrementalSearch(event->text());
          event->accept();
          return;
        }
        // Typing into an empty dataset starts its first record.
        if ((FOptions & dgEditing) && FModel->rowCount() == 0 && !event->text().isEmpty() &&
            event->text().at(0).isPrint() && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
          if (CallHandler([&] { ds->Edit(); })) {
            SyncToDataSet();
            edit(currentIndex(), AnyKeyPressed, event);
          }
          event->accept();
          return;
        }
        break;
    }
  }
  QTableView::keyPressEvent(event);
}

void TDBGrid::IncrementalSearch(const QString& text) {
  if (!FSearchTyped.isValid() || FSearchTyped.elapsed() > kSearchInterval) FSearchText.clear();
  FSearchTyped.start();
  FSearchText += text;
  TClientDataSet* ds = DataSet();
  int column = FModel->ColumnOfField(ds->FindField(FSearchFieldName));
  if (column < 0) column = qMax(0, currentIndex().column());
  const int field = Column(column)->Field()->Index();
  // The rows in their order; a search reads them one by one until one matches.
  for (int row = 0; row < ds->RowCount(); ++row) {
    if (ds->DisplayTextAt(row, field).startsWith(FSearchText, Qt::CaseInsensitive)) {
      setCurrentIndex(FModel->index(row, column));
      scrollTo(currentIndex());
      return;
    }
  }
}

bool TDBGrid::focusNextPrevChild(bool next) {
  // Qt's view turns a Tab that reaches it here into a move of the cell; the
  // key handler makes that move itself.
  if (FOptions & dgTabs) {
    QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
    keyPressEvent(&tab);
    if (tab.isAccepted()) return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void TDBGrid::LeaveGrid(bool next) { QWidget::focusNextPrevChild(next); }

bool TDBGrid::TabStop(int column) const {
  if (!(FOptions & dgEditing)) return true;
  const TField* field = Column(column)->Field();
  return field && field->FieldKind() == TFieldKind::Data && !field->ReadOnly();
}

int TDBGrid::NextTabStop(int column, bool next) const {
  const int step = next ? 1 : -1;
  for (int c = column + step; c >= 0 && c < ColumnCount(); c += step)
    if (TabStop(c)) return c;
  return -1;
}

void TDBGrid::MoveToNextCell(bool next, bool fromEditor) {
  const QModelIndex current = currentIndex();
  TClientDataSet* ds = DataSet();
  if (!current.isValid() || !ds || !ds->Active()) {
    QWidget::focusNextPrevChild(next);
    return;
  }
  const int row = current.row();
  // A cell the user cannot type into (a computed amount) is stepped over;
  // with none to type into, every cell is a stop.
  const bool anyStop = NextTabStop(-1, true) >= 0;
  const auto stepFrom = [&](int column) {
    if (!anyStop) return next ? (column + 1 < ColumnCount() ? column + 1 : -1) : column - 1;
    return NextTabStop(column, next);
  };
  const int first = stepFrom(-1);
  const int lastStop = anyStop ? NextTabStop(ColumnCount(), false) : ColumnCount() - 1;
  QModelIndex target;
  const int inRow = stepFrom(current.column());
  if (next) {
    if (inRow >= 0) {
      target = FModel->index(row, inRow);
    } else if (row < FModel->rowCount() - 1) {
      target = FModel->index(row + 1, first);
    } else if (FOptions & dgEditing) {
      AppendRecord();
      // Whether or not a record was appended, the row's first cell (an
      // appended row nobody touched yet stays the only one).
      if (ds->CurrentRow() != row || ds->State() == TDataSetState::Insert)
        setCurrentIndex(FModel->index(ds->CurrentRow(), first));
      return;
    } else {
      QWidget::focusNextPrevChild(true);
      return;
    }
  } else {
    if (inRow >= 0) {
      target = FModel->index(row, inRow);
    } else if (row > 0) {
      target = FModel->index(row - 1, lastStop);
    } else {
      QWidget::focusNextPrevChild(false);
      return;
    }
  }
  setCurrentIndex(target);  // leaving the row posts its record, or drops an untouched new one
  // A refused post keeps the record and its cell; a dropped new row moved the
  // rows after it up by one.
  const bool refused = target.row() != row && currentIndex().row() != target.row() && IsEditing(ds->State());
  const QModelIndex now = FModel->index(currentIndex().row(), refused ? current.column() : target.column());
  if (now != currentIndex()) setCurrentIndex(now);
  if (fromEditor && !refused && now.row() == row) edit(now, EditKeyPressed, nullptr);
}

void TDBGrid::AppendRecord() {
  TClientDataSet* ds = DataSet();
  // An appended row nobody touched yet stays the only one.
  if (ds->State() == TDataSetState::Insert && !ds->Modified()) return;
  CallHandler([&] {
    if (IsEditing(ds->State())) ds->Post();
    ds->Append();
  });
}

void TDBGrid::DeleteRecord() {
  TClientDataSet* ds = DataSet();
  if (ds->RowCount() == 0) return;
  CallHandler([&] {
    if ((FOptions & dgConfirmDelete) && ConfirmOkCancel(kConfirmDelete) != mrOk) return;
    if (ds->State() == TDataSetState::Insert)
      ds->Cancel();  // the new row is not stored yet: dropping it is its deletion
    else
      ds->Delete();
  });
}

void TDBGrid::CancelRecord() {
  TClientDataSet* ds = DataSet();
  if (ds && IsEditing(ds->State())) CallHandler([&] { ds->Cancel(); });
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  TClientDataSet* ds = DataSet();
  const bool opens = index.isValid() && (FModel->flags(index) & Qt::ItemIsEditable) && state() != EditingState &&
                     (trigger == AllEditTriggers || (editTriggers() & trigger));
  if (opens && ds && ds->Active()) {
    // The editor opens on the current record only, once it is in edit state.
    if (index.row() != ds->CurrentRow()) MoveDataSetTo(index.row());
    if (index.row() != ds->CurrentRow()) return false;
    if (ds->State() == TDataSetState::Browse && !CallHandler([&] { ds->Edit(); })) return false;
  }
  return QTableView::edit(index, trigger, event);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  const bool next = hint == QAbstractItemDelegate::EditNextItem;
  const bool previous = hint == QAbstractItemDelegate::EditPreviousItem;
  if (next || previous) {
    // Tab from the editor (its text already taken): without the tabs option
    // it leaves the grid, with it it moves as Tab from the cell does.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (FOptions & dgTabs)
      MoveToNextCell(next, true);
    else
      QWidget::focusNextPrevChild(next);
    return;
  }
  QTableView::closeEditor(editor, hint);
  if (hint == QAbstractItemDelegate::RevertModelCache) {
    // Esc in an editor of a record nobody changed yet ends its edit or insert.
    const TClientDataSet* ds = DataSet();
    if (ds && IsEditing(ds->State()) && !ds->Modified()) CancelRecord();
  }
}

QWidget* TDBGrid::OpenEditor() const { return state() == EditingState ? FDelegate->Editor() : nullptr; }

void TDBGrid::CommitEditor() {
  QWidget* editor = OpenEditor();
  if (!editor) return;
  // Raises when the field refuses the text: the post that asked stops, the
  // editor keeps what was typed.
  if (auto* line = qobject_cast<QLineEdit*>(editor))
    FModel->TakeText(currentIndex(), line->text());
  else
    commitData(editor);
}

void TDBGrid::OnStateChanged() {
  // The record was posted or cancelled elsewhere (a navigator, code): the
  // editor's text belongs to nothing any more.
  const TClientDataSet* ds = DataSet();
  if (QWidget* editor = OpenEditor(); editor && !(ds && IsEditing(ds->State())))
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::keyboardSearch(const QString&) {
  // Typing does not search: a search would read every row of the dataset.
}

bool TDBGrid::Owns(const QWidget* widget) const { return widget && (widget == this || isAncestorOf(widget)); }

void TDBGrid::OnFocusChanged(QWidget* old, QWidget* now) {
  // Leaving for another control of the same window; a window losing the
  // activation (a message box, another program) is no leaving.
  if (!(FOptions & dgCancelOnExit) || !Owns(old) || !now || Owns(now) || now->window() != window()) return;
  const TClientDataSet* ds = DataSet();
  if (ds && ds->State() == TDataSetState::Insert && !ds->Modified()) CancelRecord();
}

void TDBGrid::OnTitleClicked(int section) {
  TDBGridColumn* column = Column(section);
  if (!column || !OnTitleClick) return;
  CallHandler([&] { OnTitleClick(*this, *column); });
  // A new order puts the view back at the current record; the clicked
  // column stays in view.
  ScrollToColumn(section);
}
