#pragma once
// A data grid: a table view over the dataset of a data source (TDBGridModel),
// whose current row and the dataset's current record follow each other.
//
// Keys: Insert starts a new record and Down past the last row appends one
// (editing option only); Ctrl+Del deletes the current record (after
// "Удалить запись?" with the confirmation option); Esc cancels the record's
// edit or insert; F2 opens the editor on the current cell. Tab moves between
// cells only with the tabs option (in an editing grid stepping over cells of
// calculated or read-only fields): past a row's last cell to the next row's
// first, past the last row's last cell it posts and appends a record (editing
// option) or leaves the grid (Shift+Tab mirrors it); Ctrl+Tab and
// Ctrl+Shift+Tab always move the focus to the next and previous control.
// Everything a key, a click or an edit does to the dataset runs through
// CallHandler.

#include "platform/ui/dataaware.h"
#include "platform/ui/dbgridmodel.h"

#include <QElapsedTimer>
#include <QFlags>
#include <QTableView>
#include <functional>

enum TDBGridOption {
  dgEditing = 0x1,                // cells edited in place; Insert and Down past the end add rows
  dgTitles = 0x2,                 // column titles
  dgIndicator = 0x4,              // a column at the left marking the current row
  dgColumnResize = 0x8,           // columns resizable by dragging their titles
  dgColLines = 0x10,              // lines between columns
  dgRowLines = 0x20,              // lines between rows
  dgTabs = 0x40,                  // Tab moves between cells instead of leaving the grid
  dgRowSelect = 0x80,             // the whole row is selected
  dgAlwaysShowSelection = 0x100,  // the selection shows without the focus too
  dgConfirmDelete = 0x200,        // Ctrl+Del asks "Удалить запись?"
  dgCancelOnExit = 0x400,         // an untouched new row is dropped when the focus leaves the grid
  // Enter moves on to the next cell as Tab does (editing only); without it
  // Enter in a cell nobody edits is left to the window (its default button).
  dgEnterMovesToNextCell = 0x800,
  // Typing while no cell is edited goes to the first row whose value starts
  // with what was typed within the last second (SearchFieldName).
  dgIncrementalSearch = 0x1000,
};
Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridOptions)

// How the columns get their widths each time they are made (at each open of
// the dataset); the user may resize them afterwards. Either way a number or an
// amount column is never narrower than its widest loaded value (also one
// posted later) and its title.
enum class TDBGridColumnSizing {
  // As wide as the title (in bold too, the mark of a sorted column) and the
  // widest value of the rows on screen need; a text column never wider than
  // its field's display width unless the title needs it, a number, date or
  // amount as wide as its widest value. The columns follow the grid's height
  // until the user resizes one. Columns that fit the grid but for its
  // vertical scrollbar make room for it: text columns give way, down to
  // their title or ten digits, so that the figures at the right show whole.
  Contents,
  // The field's display width in digits of the grid's font plus a margin
  // (scaled with the window's design, SetDesignScale), never narrower than the
  // title.
  DisplayWidth,
};

inline constexpr TDBGridOptions kDefaultDBGridOptions{dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines |
                                                      dgRowLines | dgTabs | dgConfirmDelete | dgCancelOnExit};

class TDBGrid : public QTableView, public IDataAware {
  Q_OBJECT
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  // "*source" must outlive the grid while it is set.
  void SetDataSource(TDataSource* source) override;
  TDataSource* DataSource() const override;
  TDBGridModel* Model() const { return FModel; }

  TDBGridOptions Options() const { return FOptions; }
  void SetOptions(TDBGridOptions options);

  // The columns of the current open of the dataset; remade at each open.
  int ColumnCount() const { return FModel->ColumnCount(); }
  TDBGridColumn* Column(int index) const { return FModel->Column(index); }
  // The font that titles start with when the columns are made; the grid's own
  // font until one is set.
  const QFont& TitleFont() const { return FTitleFont; }
  void SetTitleFont(const QFont& font);

  TDBGridColumnSizing ColumnSizing() const { return FColumnSizing; }
  void SetColumnSizing(TDBGridColumnSizing sizing);
  // The factor by which the window's designed pixels were scaled to its font
  // (TForm::Scale): the margin beside a display width's digits grows by it;
  // the digits are the grid's own font's already.
  double DesignScale() const { return FDesignScaleX; }
  void SetDesignScale(double x);
  // The room a cell and a title keep beside their text.
  int CellMargin() const;
  int TitleMargin() const;

  // Scrolls sideways, if needed, so that the whole column shows (its left
  // edge when the column is wider than the grid).
  void ScrollToColumn(int index);

  // Whether an in-place editor is open on the current cell.
  bool EditorMode() const { return OpenEditor() != nullptr; }

  // The field whose column dgIncrementalSearch searches; empty (or a field
  // not shown): the current cell's column.
  const QString& SearchFieldName() const { return FSearchFieldName; }
  void SetSearchFieldName(const QString& name) { FSearchFieldName = name; }

  // Runs when the user clicks a column title.
  std::function<void(TDBGrid&, TDBGridColumn&)> OnTitleClick;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void keyboardSearch(const QString& search) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Delegate;
  void ApplyOptions();
  void ApplyColumnWidths();
  void FitColumnsToContents();
  // The width the widest value of the rows [firstRow, lastRow) of a number
  // column needs; 0 for other columns.
  int NumberWidth(int column, int firstRow, int lastRow) const;
  void WidenNumberColumns(int firstRow, int lastRow);
  int ColumnsRoom(int* scrollBar) const;
  void FitIntoViewport();
  void SaveColumnWidths();
  void RestoreColumnWidths();
  TClientDataSet* DataSet() const { return FModel->DataSet(); }
  void SyncToDataSet();
  void MoveDataSetTo(int row);
  void LeaveRecord(int* targetRow);
  void AppendRecord();
  void DeleteRecord();
  void CancelRecord();
  void CommitEditor();
  // Tab's move from the current cell (see the header comment); "fromEditor"
  // opens the editor again on a cell of the same row.
  void MoveToNextCell(bool next, bool fromEditor);
  // Whether Tab stops at the column: in an editing grid not at a cell the
  // user cannot type into (a calculated or read-only field).
  bool TabStop(int column) const;
  // The next (or previous) column Tab stops at after "column"; -1 past the end.
  int NextTabStop(int column, bool next) const;
  // Ctrl+Tab: the focus goes to the next or previous control of the window.
  void LeaveGrid(bool next);
  // dgIncrementalSearch: adds "text" to what was typed within the last second
  // and goes to the first row whose search column starts with it.
  void IncrementalSearch(const QString& text);
  void OnFocusChanged(QWidget* old, QWidget* now);
  void OnStateChanged();
  void OnTitleClicked(int section);
  QWidget* OpenEditor() const;
  bool Owns(const QWidget* widget) const;

  TDBGridModel* FModel;
  Delegate* FDelegate;
  TDBGridOptions FOptions = kDefaultDBGridOptions;
  QFont FTitleFont;
  bool FTitleFontSet = false;
  TDBGridColumnSizing FColumnSizing = TDBGridColumnSizing::Contents;
  double FDesignScaleX = 1.0;
  // The columns follow the rows on screen until the user resizes one.
  bool FFitting = false;
  int FSizingColumns = 0;  // above 0 while the grid itself sets widths
  // Kept over a reset of the rows (a new order), which makes the header
  // forget its sections.
  std::vector<int> FSavedWidths;
  int FSavedScroll = -1;
  QMetaObject::Connection FFocusConnection;
  std::vector<QMetaObject::Connection> FSourceConnections;
  // Above 0 while the view follows the dataset (its notifications, its
  // scrolling): a current row changed then is not sent back to the dataset.
  int FFollowing = 0;
  QString FSearchFieldName;
  // What was typed for the incremental search, and since when.
  QString FSearchText;
  QElapsedTimer FSearchTyped;
};
