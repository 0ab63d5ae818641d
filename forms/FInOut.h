#pragma once
// The in/out report window: the report of a period in a grid, reloaded for the
// period of its own pickers with "Обновить". It holds no data: the result lives
// in DMReport->cdsInOutRes. Shown by DMReport->ShowInOut, which owns its one
// showing.

#include "modules/dialoginterfaces.h"
#include "ui_FInOut.h"

class TFormInOut : public TInOutDialog {
  Q_OBJECT
 public:
  TFormInOut();

  void SetPeriod(TDateTime firstDay, TDateTime lastDay) override;
  void FormShow();
  void BitBtnRefreshClick();

 private:
  Ui::TFormInOut ui;
};

// The window while DMReport->ShowInOut shows it, else nullptr.
extern TFormInOut* FormInOut;
