#include "forms/FDoc.h"

#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "platform/ui/messagebox.h"

#include <QShortcut>

TFormDoc* FormDoc = nullptr;

namespace {

// The boxes that show what the server holds: in the colour of the window,
// and never typed in.
void MakeGrey(TDBEdit* box) {
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  box->setPalette(palette);
  box->SetReadOnly(true);
}

}  // namespace

TFormDoc::TFormDoc() {
  ui.setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(size());
  SetPosition(TFormPosition::ScreenCenter);
  for (TDBEdit* box : {ui.DBEdit3, ui.DBEdit4, ui.DBEdit5}) MakeGrey(box);

  // Enter moves on as Tab does: a line is typed in without reaching for Tab.
  ui.dbgBody->SetOptions(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgTabs | dgConfirmDelete |
                         dgCancelOnExit | dgEnterMovesToNextCell);
  ui.dbgBody->SetTitleFont(font());
  ui.dbgBody->SetColumnSizing(TDBGridColumnSizing::DisplayWidth);  // the design gives the widths
  ui.DBNavigator1->SetVisibleButtons(nbInsert | nbDelete | nbEdit | nbPost | nbCancel);
  ui.DBNavigator1->SetFlat(true);
  // Enter in the boxes must not end the dialog.
  ui.BitBtnOK->setAutoDefault(false);
  ui.BitBtnOK->setDefault(false);

  ui.BitBtnFrom->OnClick = [this] { BitBtnFromClick(); };
  ui.BitBtnTo->OnClick = [this] { BitBtnToClick(); };
  ui.BitBtnOK->OnClick = [this] { BitBtnOKClick(); };
  OnShow = [this] { FormShow(); };
  // "OK" from any control, without a way through the tab order.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
    connect(new QShortcut(keys, this), &QShortcut::activated, this, [this] { PressOK(); });
  ui.DBEdit1->setFocus();
}

void TFormDoc::FormShow() { RefreshParties(); }

void TFormDoc::RefreshParties() {
  // Hands the ids already in the header back through the same setters a pick uses, so a document
  // opened for editing shows its parties at once.
  DMDoc->SetFromClient(DMDoc->cdsTitleFROM_ID->AsInteger());
  DMDoc->SetToClient(DMDoc->cdsTitleTO_ID->AsInteger());
}

void TFormDoc::BitBtnFromClick() {
  if (const int client = DMCommon->SelectClient(TClientChoice::Supplier); client != 0) DMDoc->SetFromClient(client);
}

void TFormDoc::BitBtnToClick() {
  if (const int client = DMCommon->SelectClient(TClientChoice::Recipient); client != 0) DMDoc->SetToClient(client);
}

// The focus goes to "OK" first, as a click would take it: a box or a cell
// being edited hands its text over to the dataset as it loses the focus.
void TFormDoc::PressOK() {
  ui.BitBtnOK->setFocus(Qt::ShortcutFocusReason);
  ui.BitBtnOK->Click();
}

void TFormDoc::BitBtnOKClick() {
  // When the save returns false the dialog stays open with the entered data still in it.
  if (DMDoc->SaveDoc()) SetModalResult(mrOk);
}
