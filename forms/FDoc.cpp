/*
 * Wires the document dialog to DMDoc. The buttons and the show event only pass client ids to
 * DMDoc's setters or ask it to save, so the state stays in DMDoc and the bound controls display
 * it. Picking a party goes through DMCommon's client directory.
 */
#include "forms/FDoc.h"

#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "platform/ui/messagebox.h"

TFormDoc* FormDoc = nullptr;

namespace {

// The boxes the program writes and never reads: in the colour of the window.
void MakeGrey(QLineEdit* box) {
  // Works on a copy of the box's own palette, so only the background changes and the text colours
  // stay.
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  box->setPalette(palette);
}

}  // namespace

TFormDoc::TFormDoc() {
  ui.setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(size());
  SetPosition(TFormPosition::ScreenCenter);
  for (QLineEdit* box :
       {static_cast<QLineEdit*>(ui.DBEdit3), static_cast<QLineEdit*>(ui.DBEdit4), static_cast<QLineEdit*>(ui.DBEdit5)})
    MakeGrey(box);

  ui.dbgBody->SetOptions(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgTabs | dgConfirmDelete |
                         dgCancelOnExit);
  ui.dbgBody->SetTitleFont(font());
  ui.dbgBody->SetColumnSizing(TDBGridColumnSizing::DisplayWidth);  // the design gives the widths
  ui.DBNavigator1->SetVisibleButtons(nbInsert | nbDelete | nbEdit | nbPost | nbCancel);
  ui.DBNavigator1->SetFlat(true);
  // Enter in the boxes must not end the dialog.
  ui.BitBtnOK->setAutoDefault(false);
  // A button can be the default without being an automatic one, so both properties are cleared.
  ui.BitBtnOK->setDefault(false);

  ui.BitBtnFrom->OnClick = [this] { BitBtnFromClick(); };
  ui.BitBtnTo->OnClick = [this] { BitBtnToClick(); };
  ui.BitBtnOK->OnClick = [this] { BitBtnOKClick(); };
  OnShow = [this] { FormShow(); };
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
  // An id of 0 means that no client was chosen, and the supplier in the header then stays as it
  // was.
  if (const int client = DMCommon->SelectClient(); client != 0) DMDoc->SetFromClient(client);
}

void TFormDoc::BitBtnToClick() {
  if (const int client = DMCommon->SelectClient(); client != 0) DMDoc->SetToClient(client);
}

void TFormDoc::BitBtnOKClick() {
  // When the save returns false the dialog stays open with the entered data still in it.
  if (DMDoc->SaveDoc()) SetModalResult(mrOk);
}
