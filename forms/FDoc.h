#pragma once
// The document dialog: number and date, supplier and recipient picked from the
// client directory, the lines in an editable grid and the server's total.
// It holds nothing of its own: every box is bound to DMDoc's header or lines,
// and "OK" ends it only when DMDoc->SaveDoc got everything onto the server.
// Shown by DMDoc->ShowDocForm, which owns its one showing.

#include "platform/ui/form.h"
#include "ui_FDoc.h"

class TFormDoc : public TForm {
  Q_OBJECT
 public:
  TFormDoc();

  void FormShow();
  // The names of the supplier and the recipient the header holds.
  void RefreshParties();
  void BitBtnFromClick();
  void BitBtnToClick();
  void BitBtnOKClick();

 private:
  // Ctrl+Enter.
  void PressOK();

  Ui::TFormDoc ui;
};

// The dialog while DMDoc->ShowDocForm shows it, else nullptr.
extern TFormDoc* FormDoc;
