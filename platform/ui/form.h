#pragma once
// The window: a top-level widget built from its Designer description
// (Ui::X::setupUi(this); the .ui file's top-level class is QWidget), shown
// either as the main window or modally.
//
// Modal showing: ShowModal returns once a modal result is set, by a button
// that carries one, by a handler (SetModalResult), by Esc through the cancel
// button, or by the close box or Close() (both cancel). Before it ends OnClose
// runs; an error there is shown and keeps the window open. The ended window is
// hidden, not destroyed: Release() asks for the destruction, which happens
// only once the current handler and everything that called it have returned.
//
// Focus: a control given the focus while the window is being built
// (setFocus in its constructor) is the one the design names to take it first;
// when none is, the first control of the tab order takes it as the window is
// first shown.
//
// Scale: the description gives pixels for the designed font ("MS Sans Serif"
// 8 points at 96 pixels per inch); once built (Loaded), the window's size, its
// controls' geometry, the right anchors' distances and the grids' designed
// widths are scaled by the window's own font (platform/ui/fontscale.h), so that
// a wider or taller font keeps the room the design gave its texts.
//
// Names for assistive technology: once built (Loaded), every control a label
// names (the label's buddy) carries the label's text without its "&" as its
// accessible name, unless it was given a name of its own.

#include "platform/ui/fontscale.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <initializer_list>

class QEventLoop;
class TButton;

// Where a window appears when it is shown: where its description puts it, or
// centred on the screen it is on.
enum class TFormPosition { Designed, ScreenCenter };

class TForm : public QWidget {
  Q_OBJECT
 public:
  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }

  TFormPosition Position() const { return FPosition; }
  void SetPosition(TFormPosition position) { FPosition = position; }

  int ModalResult() const { return FModalResult; }
  // A non-zero result ends a modal showing once control is back in its loop.
  void SetModalResult(int result);
  // Shows the window modally and returns its modal result.
  int ShowModal();
  bool Modal() const { return FLoop != nullptr; }

  // Run through CallHandler. An OnShow error is shown and the window is shown
  // all the same; an OnClose error is shown and keeps the window open.
  std::function<void()> OnShow;
  std::function<void()> OnClose;

  // A modal window ends with cancel; any other window runs OnClose and hides;
  // the main window then ends the program.
  void Close();
  // Deferred destruction (see above).
  void Release();

  // What CreateForm calls once the window's constructor has built it:
  // ScaleToFont, ResolveBindings, then NameControls. Throws as
  // ResolveBindings does.
  void Loaded();

  // Scales the designed layout by the window's font (see above); only the
  // first call scales. Scale() gives the factors used, 1 × 1 before.
  void ScaleToFont();
  const TLayoutScale& Scale() const { return FScale; }

  // Binds the children that carry the dynamic property "dataSource" (an
  // IDataAware control) or "action" (an IActionLink control); the values read
  // "DMCommon.dsDocList": a data module's instance name and its component's
  // name. Throws Exception naming the first name that does not resolve.
  void ResolveBindings();
  // Gives each label's buddy the label's text as its accessible name (see above).
  void NameControls();

  // The tab cycle, from its first control: Tab goes from each to the next and
  // from the last back to the first. Qt keeps only the cycle, not where it
  // begins, so a window whose first control matters says so here.
  void SetTabOrder(std::initializer_list<QWidget*> controls);
  // The control that takes the focus first when the design names none: the
  // first of SetTabOrder's controls that can take the focus by Tab, else the
  // first such control in the window's focus chain; nullptr when there is none.
  QWidget* FirstTabControl() const;

  // Called by TApplication::Terminate: ends a modal showing with "result"
  // without letting OnClose keep it open.
  void EndModal(int result);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void TryEndModal();
  bool RunOnClose();
  TButton* FindButton(bool (*match)(const TButton*)) const;

  void PlaceOnScreen();

  QList<QPointer<QWidget>> FTabOrder;
  TFormPosition FPosition = TFormPosition::Designed;
  TLayoutScale FScale;
  bool FScaled = false;
  int FModalResult = 0;
  QEventLoop* FLoop = nullptr;  // set while shown modally
  bool FEnded = false;          // the modal showing has its result
};

// Releases the window and sets its instance reference back to nothing.
template <class T>
void ReleaseForm(T*& reference) {
  T* form = reference;
  reference = nullptr;
  if (form) form->Release();
}
