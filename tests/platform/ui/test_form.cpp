// Windows: modal showing and its endings, OnShow/OnClose errors, deferred
// release, ending the program while a dialog is shown, data bindings, the
// names labels give their controls, the first focus, and the designed layout
// scaled to the window's font.
#include "platform/data/datasource.h"
#include "platform/data/errors.h"
#include "platform/ui/application.h"
#include "platform/ui/datamodule.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/fontscale.h"
#include "platform/ui/form.h"
#include "platform/ui/handler.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/taction.h"
#include "platform/ui/tbitbtn.h"
#include "platform/ui/tbutton.h"
#include "platform/ui/tlabel.h"
#include "platform/ui/tpanel.h"
#include "platform/ui/windowlayout.h"
#include "tests/support/event_wait.h"
#include "tests/support/modal_answer.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A dialog with every way of ending it.
class TFormModal : public TForm {
 public:
  // Each ending has its own button, and the results mostly differ, so a wrong button shows up as a
  // wrong number: btnOk gives mrOk, btnHandler mrYes, btnDefault mrNo. The two TBitBtn buttons get
  // no explicit result here; what they end with follows from their kind, and the cases expect
  // mrCancel from both.
  TFormModal() {
    auto* layout = new QVBoxLayout(this);
    edit = new QLineEdit(this);
    btnOk = new TButton(this);
    btnOk->SetCaption("OK");
    btnOk->SetModalResult(mrOk);
    btnHandler = new TButton(this);
    // No result is set on this button itself. The handler writes it to the form, which exercises
    // the other route by which a click can end the showing.
    btnHandler->OnClick = [this] { SetModalResult(mrYes); };
    btnDefault = new TButton(this);
    btnDefault->SetModalResult(mrNo);
    btnDefault->SetDefault(true);
    bbCancel = new TBitBtn(this);
    bbCancel->SetKind(TBitBtn::bkCancel);
    bbClose = new TBitBtn(this);
    bbClose->SetKind(TBitBtn::bkClose);
    for (QWidget* w :
         {static_cast<QWidget*>(edit), static_cast<QWidget*>(btnOk), static_cast<QWidget*>(btnHandler),
          static_cast<QWidget*>(btnDefault), static_cast<QWidget*>(bbCancel), static_cast<QWidget*>(bbClose)})
      layout->addWidget(w);
    // The focus starts on a control that is not a button, so Enter and Esc sent to the edit have
    // to reach the default and cancel buttons through the form.
    edit->setFocus();
  }
  QLineEdit* edit;
  TButton* btnOk;
  TButton* btnHandler;
  TButton* btnDefault;
  TBitBtn* bbCancel;
  TBitBtn* bbClose;
};

// Shows "form" modally; "act" runs once it is the active modal window. A
// watchdog ends a showing that "act" failed to end, with -1.
int ShowAndAct(TForm& form, const std::function<void(TForm&)>& act, ModalAnswerer& answerer) {
  // The step is queued before ShowModal because that call blocks until the dialog ends. It holds
  // form and act by reference, so it has to run during this call: callers pass act as a temporary
  // that is gone once their statement finishes.
  answerer.Then([&](QWidget* modal) {
    EXPECT_EQ(modal, &form);
    act(form);
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // The value -1 matches no expected result, so a stuck dialog becomes a failed comparison after 5
  // seconds instead of a hung run. The timer is a local, so it is destroyed on return and cannot
  // fire into a later showing.
  QObject::connect(&watchdog, &QTimer::timeout, &form, [&] { form.EndModal(-1); });
  watchdog.start(5000);
  return form.ShowModal();
}

// Every row is one way of ending the dialog, with the result ShowModal should return. The same
// value must still be readable from ModalResult() afterwards, since callers may ask the form
// instead of keeping the return value.
TEST(ShowModal, EndsWithTheResultOfEachWayOfEnding) {
  TApplication app;
  const struct {
    const char* how;
    std::function<void(TFormModal&)> act;
    int result;
  } cases[] = {
      {"button with a result", [](TFormModal& f) { QTest::mouseClick(f.btnOk, Qt::LeftButton); }, mrOk},
      {"handler sets the result", [](TFormModal& f) { f.btnHandler->Click(); }, mrYes},
      {"Esc presses the cancel button", [](TFormModal& f) { QTest::keyClick(f.edit, Qt::Key_Escape); }, mrCancel},
      {"Enter presses the default button", [](TFormModal& f) { QTest::keyClick(f.edit, Qt::Key_Return); }, mrNo},
      {"Enter on a focused button presses that button",
       [](TFormModal& f) { QTest::keyClick(f.btnOk, Qt::Key_Enter, Qt::KeypadModifier); }, mrOk},
      {"Enter after the focus passed through the default button",
       [](TFormModal& f) {
         // Keyboard focus is real only in an active window, so the activation is awaited before
         // focus is moved. The row then checks that btnDefault is still the default after gaining
         // and losing focus: Enter in the edit must give mrNo.
         f.activateWindow();
         EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
         f.btnDefault->setFocus();
         f.edit->setFocus();
         EXPECT_TRUE(f.edit->hasFocus());
         QTest::keyClick(f.edit, Qt::Key_Return);
       },
       mrNo},
      {"close box", [](TFormModal& f) { f.close(); }, mrCancel},
      {"close-kind button", [](TFormModal& f) { QTest::mouseClick(f.bbClose, Qt::LeftButton); }, mrCancel},
      {"Close()", [](TFormModal& f) { f.Close(); }, mrCancel},
  };
  for (const auto& c : cases) {
    // A new form and answerer for each row keep a result or a leftover step of one ending from
    // deciding the next.
    TFormModal form;
    ModalAnswerer answerer;
    const int result = ShowAndAct(
        form, [&](TForm& f) { c.act(static_cast<TFormModal&>(f)); }, answerer);
    EXPECT_EQ(result, c.result) << c.how;
    EXPECT_EQ(form.ModalResult(), c.result) << c.how;
    EXPECT_FALSE(form.isVisible()) << c.how;  // hidden, not destroyed
    EXPECT_FALSE(form.Modal());
  }
}

TEST(ShowModal, EnterAndEscDoNothingWithoutDefaultOrCancelButton) {
  TApplication app;
  TFormModal form;
  // Only the default and cancel roles are taken away; both buttons stay on the form and can still
  // be clicked. Esc and Enter then have nothing to press.
  form.btnDefault->SetDefault(false);
  form.bbCancel->SetCancel(false);
  int clicks = 0;
  form.btnOk->OnClick = [&] { ++clicks; };
  ModalAnswerer answerer;
  const int result = ShowAndAct(
      form,
      [&](TForm&) {
        QTest::keyClick(form.edit, Qt::Key_Escape);
        QTest::keyClick(form.edit, Qt::Key_Return);
        DrainEvents();  // an ending is carried out from the event loop: it would have happened
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.ModalResult(), mrNone);
        // Ends the showing in the regular way, so the watchdog is not needed. The count of one
        // click afterwards proves that neither key had pressed btnOk earlier.
        form.btnOk->Click();
      },
      answerer);
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(clicks, 1);
}

// Setting the result inside a handler must not hide the form under the running code. The handler
// logs visibility right after SetModalResult, and mrOk is still what ShowModal returns once the
// handler is done.
TEST(ShowModal, ResultIsTakenOnlyAfterTheHandlerReturned) {
  TApplication app;
  TFormModal form;
  QStringList log;
  form.btnHandler->OnClick = [&] {
    form.SetModalResult(mrOk);
    log << (form.isVisible() ? "visible inside the handler" : "hidden inside the handler");
  };
  ModalAnswerer answerer;
  EXPECT_EQ(ShowAndAct(
                form, [&](TForm&) { form.btnHandler->Click(); }, answerer),
            mrOk);
  EXPECT_EQ(log, QStringList{"visible inside the handler"});
}

TEST(ShowModal, AnErrorInOnCloseIsShownAndKeepsTheDialogOpen) {
  TApplication app;
  TFormModal form;
  int closes = 0;
  // Throws on the first close only. The second attempt has to succeed, or the dialog could not be
  // left at all.
  form.OnClose = [&] {
    if (++closes == 1) throw Exception("Поле 'NAME' должно быть введено");
  };
  ModalAnswerer answerer;
  BoxSeen error;
  // The steps run in the order they are queued: the OK click makes OnClose throw, the error box is
  // answered, then the same dialog is the active modal window again. By then its result must be
  // back to mrNone, otherwise the refused mrOk would still be pending. Esc then closes it through
  // the second, quiet OnClose.
  answerer.Then([&](QWidget*) { form.btnOk->Click(); });
  answerer.Press("OK", &error);
  answerer.Then([&](QWidget* modal) {
    EXPECT_EQ(modal, &form);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.ModalResult(), mrNone);
    QTest::keyClick(form.edit, Qt::Key_Escape);
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(closes, 2);
  // The exception text has no full stop, but the box shows one: the display of the error adds it,
  // not the code that throws.
  EXPECT_EQ(error.text, "Поле 'NAME' должно быть введено.");
}

TEST(ShowModal, AnErrorInOnShowIsShownAndTheWindowShownAllTheSame) {
  TApplication app;
  TFormModal form;
  form.OnShow = [] { throw ESocketError("Connection refused"); };
  ModalAnswerer answerer;
  BoxSeen error;
  // The box is answered before the dialog because OnShow fails while the form is being shown, so
  // the error is the first modal window to appear. Swapping the two steps would hand the dialog's
  // step the message box.
  answerer.Press("OK", &error);
  bool shown = false;
  answerer.Then([&](QWidget* modal) {
    shown = modal == &form && form.isVisible();
    form.bbCancel->Click();
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_TRUE(shown);
  EXPECT_EQ(error.text, "Connection refused.");
}

// A dialog created afresh for each showing, with state a showing may change.
class TFormPick;
// CreateForm fills this reference and ReleaseForm empties it at once, even though the form object
// itself lives on for a while. Code that runs after the release must not go through this pointer.
TFormPick* FormPick = nullptr;

class TFormPick : public TForm {
 public:
  TFormPick() {
    label = new TLabel("как описано", this);
    bbCancel = new TBitBtn(this);
    bbCancel->SetKind(TBitBtn::bkCancel);
  }
  // Starts at 0 and is set to 7 by each showing. If the second showing logged 7, or the changed
  // label text, an old form would have been reused.
  int chosen = 0;
  TLabel* label;
  TBitBtn* bbCancel;
};

TEST(FormLifetime, ReleasedOnlyAfterTheShowingOperationReturnedAndShownAfreshNextTime) {
  TApplication app;
  // A QPointer turns null when its object is destroyed, while FormPick is cleared already on
  // release. Keeping both lets the test tell a released form from a destroyed one.
  QList<QPointer<TFormPick>> showings;
  QStringList log;
  ModalAnswerer answerer;
  // A showing operation in the shape every module uses: create, show, and
  // whatever happens release; the first showing fails after the dialog ended.
  auto showOnce = [&](bool fail) {
    app.CreateForm(FormPick);
    showings << FormPick;
    try {
      // Logged before the state is changed, so the line records what a newly created form looks
      // like.
      log << QString("fresh: %1 '%2'").arg(FormPick->chosen).arg(FormPick->label->text());
      FormPick->chosen = 7;
      FormPick->label->setText("изменено");
      FormPick->ShowModal();
      if (fail) throw Exception("after the showing");
    } catch (...) {
      // The form is released before the exception travels on, so the error box opens with the
      // release already requested. The log then shows that the object is nevertheless still alive
      // while that box is up, although the box runs an event loop of its own.
      ReleaseForm(FormPick);
      throw;
    }
    ReleaseForm(FormPick);
  };
  // Three steps for the three modal windows in order: the first dialog, the error box of its
  // operation, and the dialog of the second operation.
  answerer.Then([](QWidget*) { FormPick->bbCancel->Click(); });
  answerer.Then([&](QWidget*) {  // the error box of the failed operation
    log << (showings[0] ? "alive while the error is shown" : "destroyed while the error is shown");
    BoxButton(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), "OK")->click();
  });
  answerer.Then([](QWidget*) { FormPick->bbCancel->Click(); });

  // A local loop stands in for the program's main loop. Destruction is deferred until control is
  // back in that loop, so the operations must start from inside it for the timing to mean
  // anything.
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    // CallHandler takes the exception and shows it as an error box, so control comes back here
    // normally. At this point the form must be released but not yet destroyed.
    CallHandler([&] { showOnce(true); });
    log << (showings[0] ? "alive when the handler returned" : "destroyed in the handler");
    EXPECT_EQ(FormPick, nullptr);
    // Started from here so that it cannot run inside the first showing's loops.
    QTimer::singleShot(20, [&] {
      log << (showings[0] ? "alive back in the loop" : "destroyed back in the loop");
      CallHandler([&] { showOnce(false); });
      loop.quit();
    });
  });
  loop.exec();
  EXPECT_EQ(log,
            (QStringList{"fresh: 0 'как описано'", "alive while the error is shown", "alive when the handler returned",
                         "destroyed back in the loop", "fresh: 0 'как описано'"}));
  ASSERT_EQ(showings.size(), 2);
  // The loop was quit right after the second operation, perhaps before the second form was
  // destroyed, so its end is awaited here with events still being processed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return showings[1].isNull(); }));
}

// These are globals because CreateForm writes to the variable it is given, and because the
// captureless lambdas in the cases table need to reach the main window.
TForm* FormMainT = nullptr;
TFormModal* FormDialog = nullptr;

// Both ways of ending must unwind in the same order: the dialog closes, the operation that showed
// it runs to its end, and only then does Run return.
TEST(FormLifetime, EndingTheProgramWhileADialogIsShownEndsTheDialogWithCancelFirst) {
  const struct {
    const char* how;
    std::function<void()> end;
  } cases[] = {
      {"Terminate", [] { Application->Terminate(); }},
      {"main window closed", [] { FormMainT->Close(); }},
  };
  for (const auto& c : cases) {
    // Declared outside the inner block so that it outlives the application, which is destroyed at
    // the end of the block in every pass.
    QStringList log;
    {
      TApplication app;
      app.CreateForm(FormMainT);
      ASSERT_EQ(app.MainForm(), FormMainT);
      FormMainT->OnShow = [&] {
        // The zero timer moves the operation out of OnShow and into the running main loop, so the
        // dialog is opened as a user's action would open it, not in the middle of showing the main
        // window.
        QTimer::singleShot(0, FormMainT, [&] {
          CallHandler([&] {
            app.CreateForm(FormDialog);
            FormDialog->OnClose = [&] { log << "dialog OnClose"; };
            const int result = FormDialog->ShowModal();
            log << QString("dialog ended with %1").arg(result);
            ShowMessage("after the dialog");  // boxes still work on the way out
            log << "showing operation finished";
            ReleaseForm(FormDialog);
          });
        });
      };
      ModalAnswerer answerer;
      answerer.Then([&](QWidget* modal) {
        EXPECT_EQ(modal, FormDialog);
        // The expected log has "dialog OnClose" before "asked to end": the request closes the
        // dialog before it returns, whereas ShowModal returns to its caller only later, with the
        // cancel result that is logged as 2.
        c.end();
        log << "asked to end";
      });
      // Answers the ShowMessage box that the operation opens after the dialog. Without this step
      // the box would wait for an answer and Run would not return.
      answerer.Press("OK");
      app.Run();
      log << "loop ended";
      EXPECT_TRUE(app.Terminated());
    }
    EXPECT_EQ(log, (QStringList{"dialog OnClose", "asked to end", "dialog ended with 2", "showing operation finished",
                                "loop ended"}))
        << c.how;
  }
}

// A stand-in for a data-aware control.
class TFakeAware : public QWidget, public IDataAware {
 public:
  // Just remembers the source it is given, without owning it, so a test can read back what the
  // binding step handed over.
  explicit TFakeAware(QWidget* parent) : QWidget(parent) {}
  void SetDataSource(TDataSource* source) override { FSource = source; }
  TDataSource* DataSource() const override { return FSource; }

 private:
  TDataSource* FSource = nullptr;
};

class TDMBind : public TDataModule {
 public:
  // Bindings find these objects by the strings passed here, not by the C++ member names. actGo
  // sits inside the action list, yet its path is "DMBind.actGo": the list is not part of the path.
  TDMBind() : TDataModule("DMBind") {
    dsList = new TDataSource("dsList", this);
    auto* actions = new TActionList("ActionList1", this);
    actGo = new TAction("actGo", actions);
    actGo->SetCaption("&Клиенты");
  }
  TDataSource* dsList;
  TAction* actGo;
};

TDMBind* DMBind = nullptr;

class TFormBound : public TForm {
 public:
  // Properties hold only the paths as text; the pointers are set when ResolveBindings runs. The
  // object names matter too, because an error has to say which control had the bad path.
  TFormBound() {
    grid = new TFakeAware(this);
    grid->setObjectName("DBGrid");
    grid->setProperty("dataSource", "DMBind.dsList");
    bbClients = new TBitBtn(this);
    bbClients->setObjectName("bbClients");
    bbClients->setProperty("action", "DMBind.actGo");
  }
  TFakeAware* grid;
  TBitBtn* bbClients;
};

TFormBound* FormBound = nullptr;

TEST(ResolveBindings, BindsByInstanceAndComponentName) {
  TApplication app;
  // The data module comes first, since creating the form already looks up both paths in it.
  app.CreateForm(DMBind);
  app.CreateForm(FormBound);  // resolves as the last step of building
  EXPECT_EQ(FormBound->grid->DataSource(), DMBind->dsList);
  EXPECT_EQ(FormBound->bbClients->Action(), DMBind->actGo);
  EXPECT_EQ(FormBound->bbClients->text(), "&Клиенты");
}

TEST(ResolveBindings, ANameThatDoesNotResolveIsAnErrorNamingIt) {
  TApplication app;
  app.CreateForm(DMBind);
  // The rows cover a missing component, an unknown module, a path without a module, a component of
  // the wrong type in both directions, and a path that ends after the dot.
  const struct {
    const char* property;
    const char* path;
  } cases[] = {
      {"dataSource", "DMBind.dsMissing"},
      {"dataSource", "DMOther.dsList"},
      {"dataSource", "dsList"},
      {"dataSource", "DMBind.actGo"},  // not a data source
      {"action", "DMBind.dsList"},     // not an action
      {"action", "DMBind."},
  };
  for (const auto& c : cases) {
    // Each pass starts from a form whose two paths are good and spoils one of them, so the error
    // can only come from that path. ResolveBindings is called directly because this form is not
    // built by CreateForm.
    TFormBound form;
    QWidget* control = QString(c.property) == "action" ? static_cast<QWidget*>(form.bbClients) : form.grid;
    control->setProperty(c.property, c.path);
    try {
      form.ResolveBindings();
      ADD_FAILURE() << c.path << " resolved";
    } catch (const Exception& error) {
      EXPECT_TRUE(error.Message().contains(QString("'%1'").arg(c.path))) << error.Message().toStdString();
      EXPECT_TRUE(error.Message().contains(control->objectName())) << error.Message().toStdString();
    }
  }
  // Through CreateForm the failed window leaves its reference empty.
  DMBind->dsList->setObjectName("renamed");
  // The form's own path "DMBind.dsList" no longer matches after the renaming, which also shows
  // that the lookup uses the object name of the moment.
  EXPECT_THROW(app.CreateForm(FormBound), Exception);
  EXPECT_EQ(FormBound, nullptr);
}

}  // namespace

// ---------------------------------------------------------------- names and first focus

// Two panels: a label in the upper one names an edit in the lower one, which
// Qt's own lookup (the label among the control's siblings) would not find.
class TFormLabelled : public TForm {
 public:
  TFormLabelled() {
    auto* layout = new QVBoxLayout(this);
    auto* upper = new QWidget(this);
    auto* lower = new QWidget(this);
    layout->addWidget(upper);
    layout->addWidget(lower);
    label = new TLabel(upper);
    edit = new QLineEdit(lower);
    // The buddy link alone does not name the edit; the name is given when the form's Loaded()
    // runs.
    label->setBuddy(edit);
  }
  TLabel* label;
  QLineEdit* edit;
};

// Asks through the accessibility interface, as a screen reader would, not through the widget's
// property. A control without an interface yields a readable placeholder in place of a null
// dereference.
QString AccessibleName(QWidget* control) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
  return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// A single mark is dropped, a doubled one stands for a real ampersand, and one at the very end
// disappears. "&&&Да" is read from the left: the first two give "&", the third marks the letter
// after it, so "&Да" remains.
TEST(NameControls, ALabelNamesItsBuddyWithoutTheAcceleratorMarks) {
  const struct {
    const char* caption;
    const char* name;
  } cases[] = {
      {"Период &с", "Период с"}, {"&Поставщик", "Поставщик"}, {"Рога && копыта", "Рога & копыта"},
      {"&&&Да", "&Да"},          {"Итог&", "Итог"},           {"№", "№"},
  };
  for (const auto& c : cases) {
    TFormLabelled form;
    form.label->setText(QString::fromUtf8(c.caption));
    form.Loaded();
    EXPECT_EQ(AccessibleName(form.edit), QString::fromUtf8(c.name)) << c.caption;
    EXPECT_EQ(TLabel::PlainCaption(QString::fromUtf8(c.caption)), QString::fromUtf8(c.name)) << c.caption;
  }
}

// A name present before Loaded() belongs to the design and must survive later caption changes. A
// name that the label gave follows the label: "Дата" after loading, then "День" once SetCaption
// has run.
TEST(NameControls, ANameOfItsOwnIsKeptAndANewCaptionRenamesOnlyWhatTheLabelNamed) {
  TFormLabelled own;
  own.label->setText("&Дата");
  own.edit->setAccessibleName("Дата документа");
  own.Loaded();
  own.label->SetCaption("День");
  EXPECT_EQ(AccessibleName(own.edit), "Дата документа");

  TFormLabelled named;
  named.label->setText("&Дата");
  named.Loaded();
  named.label->SetCaption("&День");
  EXPECT_EQ(AccessibleName(named.edit), "День");
}

// Three buttons built in the order a, b, c.
class TFormThree : public TForm {
 public:
  explicit TFormThree(bool nameOne = false) {
    auto* layout = new QVBoxLayout(this);
    // The list is evaluated before the loop variable comes into scope, so &b in it is the member;
    // within the body, b is the pointer to whichever member is being filled.
    for (TButton** b : {&a, &b, &c}) {
      *b = new TButton(this);
      layout->addWidget(*b);
    }
    a->setObjectName("a");
    b->setObjectName("b");
    c->setObjectName("c");
    if (nameOne) c->setFocus();  // as a window whose design names its first control
  }
  TButton* a;
  TButton* b;
  TButton* c;
};

// Most rows use the order b, c, a, which differs from the build order a, b, c. An answer of "b"
// therefore proves that the given order was used, and "a" in the row without an order proves the
// fallback.
TEST(FirstFocus, TheFirstControlOfTheTabOrderUnlessTheDesignNamesOne) {
  TApplication app;
  const struct {
    const char* how;
    bool nameOne;
    std::function<void(TFormThree&)> prepare;
    const char* first;
  } cases[] = {
      {"the first of the tab order", false,
       [](TFormThree& f) {
         f.SetTabOrder({f.b, f.c, f.a});
       },
       "b"},
      {"a disabled first is passed over", false,
       [](TFormThree& f) {
         f.SetTabOrder({f.b, f.c, f.a});
         f.b->setEnabled(false);
       },
       "c"},
      {"a hidden first is passed over", false,
       [](TFormThree& f) {
         f.SetTabOrder({f.b, f.c, f.a});
         f.b->hide();
       },
       "c"},
      {"no tab order given: the focus chain's first", false, [](TFormThree&) {}, "a"},
      {"the named control", true,
       [](TFormThree& f) {
         // The order would give b, but the constructor has already put the focus on c, and that
         // choice must win.
         f.SetTabOrder({f.b, f.c, f.a});
       },
       "c"},
      {"OnShow moves it on", false,
       [](TFormThree& f) {
         f.SetTabOrder({f.b, f.c, f.a});
         // OnShow has the last word: the focus it sets must not be overwritten by the automatic
         // choice of b.
         f.OnShow = [&f] { f.a->setFocus(); };
       },
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TFormThree form(c.nameOne);
    c.prepare(form);
    form.show();
    // Qt reports no focus widget for the application until the window is active, so the wait comes
    // before the checks.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), c.first);
    // Tab runs through the given order and back to its start.
    if (QString(c.how) == "the first of the tab order") {
      // Starting from b, three Tab presses visit c, a and then b again, which shows that the order
      // wraps round.
      QStringList visited;
      for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
      }
      EXPECT_EQ(visited, QStringList({"c", "a", "b"}));
    }
  }
}

namespace {

QFont SizedFont(int points) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(points);
  return font;
}

// The average of the 52 letters measured another way: the whole run's
// advance in whole pixels, letter by letter.
double AverageLetter(const QFont& font) {
  const QFontMetrics metrics(font);
  // Every letter's advance is rounded to whole pixels before it is added, so the average can be
  // slightly off. That is why the tests compare the horizontal factor with a tolerance of 0.1, but
  // the height almost exactly.
  int sum = 0;
  for (const QChar c : QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))
    sum += metrics.horizontalAdvance(c);
  return sum / 52.0;
}

}  // namespace

// The designed font is "MS Sans Serif" 8 points: an average letter of 5.7
// pixels and a height of 13.
TEST(LayoutScale, TheFontsAverageLetterAndHeightOverTheDesignedFontsNeverBelowOne) {
  for (const int points : {8, 12, 16, 24}) {
    const QFont font = SizedFont(points);
    const TLayoutScale scale = LayoutScaleFor(font);
    // The floor of one is applied to the expected value as well. An average letter of 11.4 pixels
    // would give 11.4 / 5.7 = 2, while one of 4 pixels would give 0.7 and is raised to 1.
    EXPECT_NEAR(qMax(1.0, AverageLetter(font) / 5.7), scale.X, 0.1) << points;
    EXPECT_NEAR(qMax(1.0, QFontMetrics(font).height() / 13.0), scale.Y, 1e-9) << points;
  }
  // Twice the size, twice the factor.
  EXPECT_NEAR(2 * LayoutScaleFor(SizedFont(12)).X, LayoutScaleFor(SizedFont(24)).X, 0.1);
  // A font smaller than the design's keeps the designed pixels.
  const TLayoutScale small = LayoutScaleFor(SizedFont(5));
  EXPECT_EQ(1.0, small.X);
  EXPECT_EQ(1.0, small.Y);
  EXPECT_TRUE(small.IsIdentity());
}

namespace {

// Built as a window's description builds it: a panel of fixed height in a
// layout with two buttons placed by pixel, one of them anchored to the right,
// and a grid the layout places below.
class TFormDesigned : public TForm {
 public:
  // All numbers below are designed pixels for a form 300 by 200. Nothing is scaled here; that
  // waits for Loaded(), which the tests call themselves.
  explicit TFormDesigned(const QFont& font) {
    setFont(font);
    resize(300, 200);
    auto* layout = new QVBoxLayout(this);
    // Without margins or spacing the panel spans the form's full width, so positions inside it can
    // be compared directly with the form's edges.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    panel = new TPanel(this);
    panel->setMinimumHeight(41);
    panel->setMaximumHeight(41);
    left = new TBitBtn(panel);
    left->setGeometry(10, 8, 75, 23);
    right = new TBitBtn(panel);
    right->setGeometry(215, 8, 75, 23);
    // The distance from the button's right edge to the form's: the button ends at 215 + 75 = 290,
    // which leaves 10 designed pixels.
    AnchorRight(right, 300 - 290);
    grid = new TDBGrid(this);
    layout->addWidget(panel);
    layout->addWidget(grid);
  }
  TPanel* panel;
  TBitBtn* left;
  TBitBtn* right;
  TDBGrid* grid;
};

}  // namespace

TEST(ScaleToFont, TheDesignedPixelsAreScaledOnceByTheWindowsFont) {
  TFormDesigned form(SizedFont(16));
  EXPECT_TRUE(form.Scale().IsIdentity());  // not yet loaded
  form.Loaded();
  const TLayoutScale scale = form.Scale();
  ASSERT_TRUE(scale == LayoutScaleFor(form.font()));
  // Guards the test itself: with a factor near one, scaled and unscaled sizes would hardly differ
  // and the checks below would prove little.
  ASSERT_GT(scale.X, 1.5);
  ASSERT_GT(scale.Y, 1.5);
  const auto x = [&](int designed) { return qRound(designed * scale.X); };
  const auto y = [&](int designed) { return qRound(designed * scale.Y); };
  const auto designed = [&](int l, int t, int w, int h) {
    // The edges are scaled and rounded, not the width, so neighbours that touch in the design
    // still touch. With a factor of 1.57, left 10 becomes 16 and right 85 becomes 133, a width of
    // 117, whereas 75 scaled alone would give 118. The -1 is there because QRect takes its bottom
    // right corner as inclusive.
    return QRect(QPoint(x(l), y(t)), QPoint(x(l + w) - 1, y(t + h) - 1));
  };
  EXPECT_EQ(QSize(x(300), y(200)), form.size());
  EXPECT_EQ(y(41), form.panel->minimumHeight());
  EXPECT_EQ(y(41), form.panel->maximumHeight());
  EXPECT_EQ(designed(10, 8, 75, 23), form.left->geometry());
  EXPECT_EQ(designed(215, 8, 75, 23), form.right->geometry());
  EXPECT_EQ(scale.X, form.grid->DesignScale());

  // Loading again scales nothing more.
  form.ScaleToFont();
  EXPECT_EQ(QSize(x(300), y(200)), form.size());
  EXPECT_EQ(designed(10, 8, 75, 23), form.left->geometry());

  // Shown, the anchored button ends where designed; resized, it keeps its
  // scaled distance to the right edge, and the minimum width keeps it clear
  // of its row.
  form.show();
  // The layout does its work through events, so they are processed before positions are read, here
  // and again after the resize.
  DrainEvents();
  EXPECT_EQ(designed(215, 8, 75, 23), form.right->geometry());
  form.resize(x(300) + 100, form.height());
  DrainEvents();
  // From the button's left side to the form's right edge is x(300) - x(215), and that distance
  // stays the same when the form grows by 100.
  EXPECT_EQ(x(300) + 100 - (x(300) - x(215)), form.right->x());
  // The narrowest form holds the left button up to its right edge at 10 + 75 = 85, the gap
  // kControlsApart, and the anchored button with its distance to the edge.
  EXPECT_EQ(x(85) + kControlsApart + (x(300) - x(215)), form.minimumWidth());
}

TEST(ScaleToFont, AFixedSizeStaysFixedAndASmallFontKeepsTheDesignedPixels) {
  TFormDesigned fixed(SizedFont(16));
  // setFixedSize makes the minimum and maximum equal to the size. Both limits have to be scaled
  // along with the size, or the old maximum would hold the form at 300 by 200.
  fixed.setFixedSize(300, 200);
  fixed.Loaded();
  const TLayoutScale scale = fixed.Scale();
  const QSize scaled(qRound(300 * scale.X), qRound(200 * scale.Y));
  EXPECT_EQ(scaled, fixed.size());
  EXPECT_EQ(scaled, fixed.minimumSize());
  EXPECT_EQ(scaled, fixed.maximumSize());

  // At 5 points the factor is held at one, so loading must leave every designed number as it was,
  // the panel's fixed height included.
  TFormDesigned small(SizedFont(5));
  small.Loaded();
  EXPECT_TRUE(small.Scale().IsIdentity());
  EXPECT_EQ(QSize(300, 200), small.size());
  EXPECT_EQ(QRect(215, 8, 75, 23), small.right->geometry());
  EXPECT_EQ(41, small.panel->maximumHeight());
}
