#include "forms/FMain.h"

#include "forms/anchors.h"
#include "modules/DCommon.h"
#include "modules/DReport.h"
#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/data/errors.h"
#include "server/ServerSettings.h"

#include <QKeyEvent>
#include <QShortcut>

TFormMain* FormMain = nullptr;

namespace {
constexpr int kDesignedWidth = 594;

void SetBold(TDBGridColumn& column, bool bold) {
  QFont font = column.TitleFont();
  font.setBold(bold);
  column.SetTitleFont(font);
}
}  // namespace

TFormMain::TFormMain() {
  ui.setupUi(this);
  // The design names no control to take the focus first: the first of this cycle takes it.
  SetTabOrder({ui.BitBtnAdd, ui.BitBtnDel, ui.BitBtnEdit, ui.btnClose, ui.DBGrid, ui.bbRefresh, ui.dtpFrom, ui.dtpTo,
               ui.bbClients, ui.BitBtnReport});
  for (QWidget* control : {static_cast<QWidget*>(ui.bbClients), static_cast<QWidget*>(ui.BitBtnReport),
                           static_cast<QWidget*>(ui.btnClose)})
    AnchorTopRight(control, kDesignedWidth);

  ui.DBGrid->SetOptions(dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgTabs | dgRowSelect |
                        dgAlwaysShowSelection | dgCancelOnExit);
  ui.DBGrid->OnTitleClick = [this](TDBGrid&, TDBGridColumn& column) { DBGridTitleClick(column); };
  ui.bbRefresh->OnClick = [this] { bbRefreshClick(); };
  ui.BitBtnAdd->OnClick = [this] { BitBtnAddClick(); };
  ui.BitBtnEdit->OnClick = [this] { BitBtnEditClick(); };
  ui.BitBtnDel->OnClick = [this] { BitBtnDelClick(); };
  ui.BitBtnReport->OnClick = [this] { BitBtnReportClick(); };
  ui.btnClose->OnClick = [this] { btnCloseClick(); };
  OnShow = [this] { FormShow(); };
  OnClose = [this] { FormClose(); };

  // A row opens as "&Изменить" opens it: by Enter or a double click; F5 reloads.
  ui.DBGrid->installEventFilter(this);
  connect(ui.DBGrid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& row) {
    if (row.isValid()) ui.BitBtnEdit->Click();
  });
  connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this,
          [this] { ui.bbRefresh->Click(); });
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui.DBGrid && event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    const bool plain = (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)) {
      ui.BitBtnEdit->Click();
      return true;
    }
  }
  return TForm::eventFilter(watched, event);
}

TClientDataSet& TFormMain::ListDataSet() const {
  TDataSource* source = ui.DBGrid->DataSource();
  // Raises instead of dereferencing null when the grid has no source or the source has no dataset.
  // In a title click the surrounding catch swallows this.
  if (!source || !source->DataSet()) throw EInvalidCast(QStringLiteral("Недопустимое приведение типа"));
  return *source->DataSet();
}

void TFormMain::FormShow() {
  const TDateTime today = TDateTime::Today();
  // One week back: if today is the 15th, the pickers read the 8th and the 15th.
  ui.dtpFrom->SetDate(TDateTime(today.Days() - 7));
  ui.dtpTo->SetDate(today);
  ui.bbRefresh->Click();
}

void TFormMain::bbRefreshClick() {
  TClientDataSet& list = ListDataSet();
  list.Close();
  list.Params().ParamByName(ServerSettings::paramFromDate).SetAsDate(ui.dtpFrom->Date().DateOnly());
  list.Params().ParamByName(ServerSettings::paramToDate).SetAsDate(ui.dtpTo->Date().DateOnly());
  // A long list: the first part is shown now, the rest comes while the window
  // goes on (closing the list, as the next refresh does, stops it).
  DMCommon->OpenDocList();
  MarkSortColumn();
}

void TFormMain::DBGridTitleClick(TDBGridColumn& column) {
  const QString displayName = column.Field()->DisplayName();
  TDBGrid& grid = *ui.DBGrid;
  int sorted = -1;
  for (int i = 0; i < grid.ColumnCount() && sorted < 0; ++i)
    if (grid.Column(i)->Field()->DisplayName() == displayName) sorted = i;
  if (sorted < 0) return;
  TField* field = grid.Column(sorted)->Field();
  if (field->FieldKind() != TFieldKind::Data) return;
  // A title that cannot sort (a type without an index, say) changes nothing and
  // says nothing: the dataset refuses such an index with EDatabaseError. Any
  // other failure goes to the user as every handler's does.
  try {
    ListDataSet().SetIndexFieldNames(field->FieldName());
  } catch (const EDatabaseError&) {
    return;
  }
  for (int i = 0; i < grid.ColumnCount(); ++i) SetBold(*grid.Column(i), i == sorted);
}

void TFormMain::MarkSortColumn() {
  const QString index = ListDataSet().IndexFieldNames();
  TDBGrid& grid = *ui.DBGrid;
  for (int i = 0; i < grid.ColumnCount(); ++i) {
    const QString name = grid.Column(i)->Field()->FieldName();
    // Matching the start of the index marks its leading field: "NUM;DAY" makes NUM bold and not
    // DAY. Every string starts with an empty one, so a column without a field name is excluded
    // explicitly. With no index set, no title is bold.
    SetBold(*grid.Column(i), !name.isEmpty() && index.startsWith(name));
  }
}

void TFormMain::BitBtnAddClick() {
  DMCommon->actNewDoc.Execute();
  // The titles are marked from the index the list has after the command, whatever the command did
  // to it.
  MarkSortColumn();
}

void TFormMain::BitBtnEditClick() {
  DMCommon->actEditDoc.Execute();
  MarkSortColumn();
}

void TFormMain::BitBtnDelClick() {
  DMCommon->actDelDoc.Execute();
  MarkSortColumn();
}

void TFormMain::BitBtnReportClick() { DMReport->ShowInOut(ui.dtpFrom->Date(), ui.dtpTo->Date()); }

void TFormMain::btnCloseClick() { Close(); }

// The program ends: a list still arriving is not waited for.
void TFormMain::FormClose() { DMCommon->StopDocList(); }
