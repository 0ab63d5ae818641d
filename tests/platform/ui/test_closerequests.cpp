// Close requests of the window system (delivered as a platform plugin does)
// while modal windows are shown: for the main window, a blocked dialog, a
// blocked non-modal window, and the innermost dialog, which nothing blocks.
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/handler.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/tbutton.h"
#include "tests/support/modal_answer.h"

#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

namespace {

// What the window system does for a window's close box or the taskbar's "close".
void RequestClose(QWidget* window) {
  ASSERT_NE(window->windowHandle(), nullptr);
  QWindowSystemInterface::handleCloseEvent(window->windowHandle());
  QWindowSystemInterface::flushWindowSystemEvents();
}

class TFormAsk : public TForm {
 public:
  TFormAsk() {
    auto* layout = new QVBoxLayout(this);
    btnOk = new TButton(this);
    btnOk->SetCaption("OK");
    btnOk->SetModalResult(mrOk);
    layout->addWidget(btnOk);
  }
  TButton* btnOk;
};

TForm* FormMain = nullptr;
TForm* FormTool = nullptr;
TFormAsk* FormOuter = nullptr;
TFormAsk* FormInner = nullptr;

enum class TTarget { Main, Tool, Outer, Inner };

QWidget* TargetWindow(TTarget target) {
  switch (target) {
    case TTarget::Main: return FormMain;
    case TTarget::Tool: return FormTool;
    case TTarget::Outer: return FormOuter;
    case TTarget::Inner: return FormInner;
  }
  return nullptr;
}

// The main window with a non-modal tool window beside it; a handler of the
// main window shows the dialog "outer", a handler of "outer" shows "inner"
// over it, and while "inner" is shown the window system asks to close
// "target". The program is ended by Terminate once the outer showing returned,
// if still running; a watchdog ends a run that hangs, leaving "watchdog".
QStringList CloseWhileDialogsAreShown(TTarget target) {
  QStringList log;
  TApplication app;
  app.CreateForm(FormMain);
  app.CreateForm(FormTool);
  FormMain->OnClose = [&] { log << "main OnClose"; };
  FormTool->OnClose = [&] { log << "tool OnClose"; };
  auto state = [&] { return QString(app.Terminated() ? "terminated" : "running"); };
  auto showing = [&](TFormAsk*& form, const char* name) {
    CallHandler([&form, name, &app, &log] {
      app.CreateForm(form);
      form->OnClose = [&log, name] { log << QString("%1 OnClose").arg(name); };
      const int result = form->ShowModal();
      log << QString("%1 ended with %2").arg(name).arg(result);
      ReleaseForm(form);
    });
  };
  FormMain->OnShow = [&] {
    QTimer::singleShot(0, FormMain, [&] {
      FormTool->show();
      showing(FormOuter, "outer");
      log << state();
      app.Terminate();
    });
  };
  ModalAnswerer answerer;
  answerer.Then([&](QWidget* modal) {
    EXPECT_EQ(modal, FormOuter);
    // From the loop, so that the answerer keeps polling while "inner" is shown.
    QTimer::singleShot(0, FormOuter, [&] { showing(FormInner, "inner"); });
  });
  answerer.Then([&](QWidget* modal) {
    EXPECT_EQ(modal, FormInner);
    RequestClose(TargetWindow(target));
    log << "close request delivered";
  });
  // Only the innermost dialog's own close leaves "outer" shown; in the other
  // cases an answer to it would hide a request that did not end it.
  if (target == TTarget::Inner)
    answerer.Then([&](QWidget* modal) {
      EXPECT_EQ(modal, FormOuter);
      log << "outer still shown";
      FormOuter->btnOk->Click();
    });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    log << "watchdog";
    app.Terminate();
  });
  watchdog.start(5000);
  app.Run();
  log << "loop ended";
  if (FormTool->isVisible()) log << "tool shown";
  return log;
}

TEST(CloseRequest, WhileModalWindowsAreShown) {
  const struct {
    const char* how;
    TTarget target;
    const char* log;
  } cases[] = {
      {"main window: the program ends as by Terminate, the dialogs with cancel innermost first", TTarget::Main,
       "inner OnClose; outer OnClose; close request delivered; inner ended with 2; outer ended with 2; terminated; "
       "loop ended; tool shown"},
      {"blocked dialog: the one above it ends first, then it ends with cancel through its OnClose", TTarget::Outer,
       "inner OnClose; close request delivered; inner ended with 2; outer OnClose; outer ended with 2; running; "
       "loop ended; tool shown"},
      {"blocked non-modal window: every dialog ends with cancel, then it closes", TTarget::Tool,
       "inner OnClose; outer OnClose; tool OnClose; close request delivered; inner ended with 2; outer ended with 2; "
       "running; loop ended"},
      {"innermost dialog, not blocked: only it ends, with cancel, as before", TTarget::Inner,
       "close request delivered; inner OnClose; inner ended with 2; outer still shown; outer OnClose; "
       "outer ended with 1; running; loop ended; tool shown"},
  };
  for (const auto& c : cases) EXPECT_EQ(CloseWhileDialogsAreShown(c.target).join("; ").toStdString(), c.log) << c.how;
}

TEST(CloseRequest, OfTheMainWindowWithNothingModalClosesItAsBefore) {
  QStringList log;
  TApplication app;
  app.CreateForm(FormMain);
  FormMain->OnClose = [&] { log << "main OnClose"; };
  FormMain->OnShow = [&] { QTimer::singleShot(0, FormMain, [&] { RequestClose(FormMain); }); };
  app.Run();
  EXPECT_EQ(log, QStringList{"main OnClose"});
  EXPECT_TRUE(app.Terminated());
  EXPECT_FALSE(FormMain->isVisible());
}

}  // namespace
