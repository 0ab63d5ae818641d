#include "forms/FInOut.h"

#include "forms/anchors.h"
#include "modules/DReport.h"

TFormInOut* FormInOut = nullptr;

namespace {
constexpr int kDesignedWidth = 462;
// The outer top-left corner of the window on the screen, as designed.
constexpr QPoint kDesignedPosition{198, 103};
}  // namespace

TFormInOut::TFormInOut() {
  ui.setupUi(this);
  // The design names no control to take the focus first: the first of this cycle takes it.
  SetTabOrder({ui.DBGrid1, ui.dtpFrom, ui.dtpTo, ui.BitBtnRefresh, ui.BitBtn1});
  move(kDesignedPosition);
  AnchorTopRight(ui.BitBtn1, kDesignedWidth);
  ui.DBGrid1->SetOptions(dgTitles | dgColumnResize | dgColLines | dgRowLines | dgAlwaysShowSelection | dgCancelOnExit);
  ui.DBGrid1->SetTitleFont(font());
  ui.BitBtnRefresh->OnClick = [this] { BitBtnRefreshClick(); };
  OnShow = [this] { FormShow(); };
}

void TFormInOut::SetPeriod(TDateTime firstDay, TDateTime lastDay) {
  ui.dtpFrom->SetDate(firstDay);
  ui.dtpTo->SetDate(lastDay);
}

void TFormInOut::FormShow() { ui.BitBtnRefresh->Click(); }

void TFormInOut::BitBtnRefreshClick() { DMReport->LoadInOut(ui.dtpFrom->Date(), ui.dtpTo->Date()); }
