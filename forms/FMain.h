#pragma once
// The main window: the documents of a period in a grid, sorted by a clicked
// column, and the buttons of the program's commands. It holds no data: the
// period lives in the pickers, the order in the list's IndexFieldNames and the
// mark of the sorted column in the bold style of its title.

#include "platform/ui/form.h"
#include "ui_FMain.h"

class TClientDataSet;
class TDBGridColumn;

class TFormMain : public TForm {
  Q_OBJECT
 public:
  TFormMain();

  void FormShow();
  void FormClose();
  void bbRefreshClick();
  void DBGridTitleClick(TDBGridColumn& column);
  void MarkSortColumn();
  void BitBtnAddClick();
  void BitBtnEditClick();
  void BitBtnDelClick();
  void BitBtnReportClick();
  void btnCloseClick();

 protected:
  // Enter in the list.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Ui::TFormMain ui;

  // The dataset of the grid's data source, which must be a client dataset.
  TClientDataSet& ListDataSet() const;
};

extern TFormMain* FormMain;
