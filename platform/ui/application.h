#pragma once
// The application object: the title, the message loop, the default error box,
// and the ownership of every data module and window the program creates.
//
// Ownership: CreateForm makes the application the owner of what it builds. At
// the end (destructor) everything still owned is destroyed, newest first; a
// window released earlier is simply gone from the list. A QApplication must
// exist for the whole life of this object.
//
// A close request of the window system for a window that modal windows block
// (Qt drops those) is carried out all the same; see CloseBlocked.
//
// While it exists, the cursor is the wait cursor whenever a call to the
// application server is outstanding (TWaitCursor), an Alt chord presses an
// accelerator of either keyboard layout and never types (TAltChords), and Qt's
// own texts (the boxes' context menus) are in the language of the program's
// locale, QLocale(), where Qt has a translation for it.

#include "platform/ui/altchords.h"
#include "platform/ui/closerequests.h"
#include "platform/ui/form.h"
#include "platform/ui/waitcursor.h"

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTranslator>
#include <exception>
#include <new>
#include <type_traits>

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Derived from the executable's file name (see TitleFromFileName).
  const QString& Title() const { return FTitle; }
  // The name without its folder, cut at the first ".", the first character
  // in upper case and all others in lower case: "C:/MYAPP.EXE" gives "Myapp",
  // "/usr/bin/docreg" gives "Docreg".
  static QString TitleFromFileName(const QString& path);

  // Allocates a T, stores it into "reference" first, so that the reference
  // designates the instance while its constructor builds it, then builds it.
  // Windows are Loaded (bindings, control names) as the last step of building. If
  // building raises, "reference" is set back to nullptr and the error goes on.
  // The first window created becomes the main window.
  template <class T>
  void CreateForm(T*& reference);

  TForm* MainForm() const { return FMainForm; }
  // Shows the main window (its OnShow runs) and runs the message loop until
  // Terminate. Returns at once when Terminate came before.
  void Run();
  // Ends every modal window with the cancel result (each showing operation
  // finishes as after a cancel), then ends the message loop of Run once
  // control is back in it.
  void Terminate();
  bool Terminated() const { return FTerminated; }

  // The default error box: caption Title(), error icon, one "OK" button, the
  // message with a full stop appended by DisplayText. EAbort shows nothing.
  void HandleException(const std::exception& error);
  // The text the default error box shows for "message".
  static QString DisplayText(const QString& message);

  // Destroys everything owned, newest first. The destructor calls it.
  void DestroyComponents();

  // Called by TForm only: the modal windows currently shown, innermost last.
  void PushModal(TForm* form);
  void PopModal(TForm* form);

  // Called by TCloseRequests only: the window system asked to close "form"
  // while modal windows block it. The main window ends the program as
  // Terminate does; another window first ends the modal windows shown after it
  // (all of them when it is not modal) with the cancel result, innermost
  // first, then closes as its close box would (Close).
  void CloseBlocked(TForm* form);

 private:
  void Adopt(QObject* object, TForm* asForm);

  QString FTitle;
  QList<QPointer<QObject>> FOwned;  // in creation order
  QPointer<TForm> FMainForm;
  QList<TForm*> FModal;
  QEventLoop* FLoop = nullptr;
  bool FTerminated = false;
  TCloseRequests FCloseRequests{*this};  // installed for this object's lifetime
  TWaitCursor FWaitCursor;               // likewise
  TAltChords FAltChords;                 // likewise
  QTranslator FQtTexts;                  // installed while it holds a translation
};

// The one application object while it exists, else nullptr.
extern TApplication* Application;

// The title of the boxes when no application object exists: derived from the
// executable's file name the same way.
QString ApplicationTitle();

template <class T>
void TApplication::CreateForm(T*& reference) {
  static_assert(std::is_base_of_v<QObject, T>, "CreateForm builds QObject-based modules and windows");
  void* memory = ::operator new(sizeof(T));
  reference = static_cast<T*>(memory);
  T* object = nullptr;
  try {
    object = new (memory) T();
  } catch (...) {
    reference = nullptr;
    ::operator delete(memory);
    throw;
  }
  TForm* form = nullptr;
  if constexpr (std::is_base_of_v<TForm, T>) {
    form = object;
    try {
      form->Loaded();
    } catch (...) {
      reference = nullptr;
      delete object;
      throw;
    }
  }
  Adopt(object, form);
}
