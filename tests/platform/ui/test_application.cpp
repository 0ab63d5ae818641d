// The application object: title, default error display, CallHandler, and the
// creation and destruction of modules and windows.
#include "platform/data/errors.h"
#include "platform/ui/application.h"
#include "platform/ui/datamodule.h"
#include "platform/ui/form.h"
#include "platform/ui/handler.h"
#include "tests/support/event_wait.h"
#include "tests/support/modal_answer.h"

#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Tests how the application object names itself, reports errors and owns modules and windows.
// Tests that need an application create it as a local, so it is gone at the end of the scope, and
// one test relies on finding Application null. Error tests queue an answer first, then throw
// inside CallHandler and compare what the box showed. For creation and destruction, the modules, a
// form and their children append to the shared events list, which is compared after the
// application is destroyed.
TEST(ApplicationTitle, DerivedFromTheExecutableFileName) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"docreg", "Docreg"},
      {"/usr/local/bin/docreg", "Docreg"},
      {"C:/Program Files/MYAPP.EXE", "Myapp"},
      {"/opt/DocReg.tar.gz", "Docreg"},  // cut at the first dot
      {"/opt/x", "X"},
      {"/opt/aBC", "Abc"},
      {"/opt/.hidden", ""},
      {"/opt/ДокРег", "Докрег"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TApplication::TitleFromFileName(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
  TApplication app;
  EXPECT_EQ(app.Title(), "Test_platform_ui");
  EXPECT_EQ(Application, &app);
}

TEST(DefaultErrorDisplay, AppendsAFullStopAfterCharactersAboveIt) {
  TApplication app;
  // The last character decides: codes above '.' (46) gain a full stop, so '2' (50) does, while '!'
  // (33) and '.' itself do not.
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Неправильный идентификатор документа", "Неправильный идентификатор документа."},
      {"Already stopped.", "Already stopped."},
      {"Stop!", "Stop!"},
      {"Code 42", "Code 42."},   // '2' is above '.'
      {"(closed)", "(closed)"},  // ')' is below '.'
      {"a/", "a/."},             // '/' is 47, just above
      {"a-", "a-"},              // '-' is 45, just below
      {"", ""},
  };
  for (const auto& c : cases) {
    ModalAnswerer answerer;
    BoxSeen seen;
    // Queued before the throw, because the box is shown and answered inside CallHandler.
    answerer.Press("OK", &seen);
    const bool ok = CallHandler([&] { throw EDatabaseError(QString::fromUtf8(c.message)); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(answerer.Seen(), 1) << c.message;
    EXPECT_EQ(seen.text, QString::fromUtf8(c.shown));
    EXPECT_EQ(seen.caption, "Test_platform_ui");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
  }
}

TEST(DefaultErrorDisplay, SilentAbortShowsNothing) {
  TApplication app;
  ModalAnswerer answerer;
  // No box is expected; the queued answer lets a wrongly shown one be closed and counted.
  answerer.Press("OK");
  bool after = false;
  EXPECT_FALSE(CallHandler([&] {
    throw EAbort();
    after = true;
  }));
  DrainEvents();  // a box put off to the event loop would have been answered by now
  EXPECT_FALSE(after);
  EXPECT_EQ(answerer.Seen(), 0);
}

TEST(CallHandler, CatchesEveryKindOfExceptionAndReportsSuccess) {
  TApplication app;
  EXPECT_TRUE(CallHandler([] {}));
  EXPECT_TRUE(CallHandler(nullptr));

  ModalAnswerer answerer;
  BoxSeen fromStd, fromUnknown;
  // Answers are used in order: the first box fills fromStd, the second fromUnknown.
  answerer.Press("OK", &fromStd);
  answerer.Press("OK", &fromUnknown);
  EXPECT_FALSE(CallHandler([] { throw std::runtime_error("disk full"); }));
  // An int carries no message, so the box falls back to a fixed text.
  EXPECT_FALSE(CallHandler([] { throw 42; }));
  EXPECT_EQ(fromStd.text, "disk full.");
  EXPECT_EQ(fromUnknown.text, "Неизвестная ошибка.");
  EXPECT_EQ(fromUnknown.icon, QMessageBox::Critical);
}

TEST(CallHandler, WorksWithoutAnApplicationObject) {
  ASSERT_EQ(Application, nullptr);
  ModalAnswerer answerer;
  BoxSeen seen;
  answerer.Press("OK", &seen);
  EXPECT_FALSE(CallHandler([] { throw Exception("Нет связи"); }));
  EXPECT_EQ(seen.text, "Нет связи.");
  EXPECT_EQ(seen.caption, "Test_platform_ui");
}

// Modules that record their construction and destruction.
QStringList events;

// Declared ahead so that the pointers exist before the constructors that compare them with this.
class TDMFirst;
class TDMSecond;
class TFormFirst;
TDMFirst* DMFirst = nullptr;
TDMSecond* DMSecond = nullptr;
TFormFirst* FormFirst = nullptr;

// A named child owned by its parent; its destructor logs the name, which shows when the parent
// deletes it.
class TRecorder : public QObject {
 public:
  TRecorder(const QString& name, QObject* parent) : QObject(parent) { setObjectName(name); }
  ~TRecorder() override { events << "~" + objectName(); }
};

class TDMFirst : public TDataModule {
 public:
  TDMFirst() : TDataModule("DMFirst") {
    // True only if CreateForm stored the new address in DMFirst before the constructor body ran.
    events << (DMFirst == this ? "DMFirst designated while built" : "DMFirst not designated");
    new TRecorder("scFirst", this);
    new TRecorder("cdsFirst", this);
    new TRecorder("dsFirst", this);
  }
  // Logged ahead of the children, since a derived destructor body runs before the base destructors
  // that delete them.
  ~TDMFirst() override { events << "~DMFirst"; }
};

class TDMSecond : public TDataModule {
 public:
  TDMSecond() : TDataModule("DMSecond") {}
  ~TDMSecond() override { events << "~DMSecond"; }
};

class TFormFirst : public TForm {
 public:
  TFormFirst() {
    events << (FormFirst == this ? "FormFirst designated while built" : "FormFirst not designated");
    new TRecorder("Panel1", this);
    new TRecorder("DBGrid", this);
  }
  ~TFormFirst() override { events << "~FormFirst"; }
};

class TFormFailing : public TForm {
 public:
  TFormFailing() { throw EConvertError("cannot build"); }
};

TEST(CreateForm, ReferenceFirstFirstWindowIsMainAndDestructionNewestFirst) {
  events.clear();
  {
    // The inner block destroys the application, and with it the modules and windows, before events
    // is compared.
    TApplication app;
    app.CreateForm(DMFirst);
    app.CreateForm(DMSecond);
    app.CreateForm(FormFirst);
    TForm* second = nullptr;
    app.CreateForm(second);
    EXPECT_EQ(app.MainForm(), FormFirst);
    EXPECT_EQ(TDataModule::Find("DMSecond"), DMSecond);
    EXPECT_FALSE(FormFirst->isVisible());  // hidden until Run
    // Separates the entries made while building from those made by the application's destruction.
    events << "end";
  }
  // Owners go in reverse order of creation, and so do the children of each. A plain QObject
  // deletes its children oldest first, so this order depends on the platform's base classes.
  EXPECT_EQ(events,
            (QStringList{"DMFirst designated while built", "FormFirst designated while built", "end", "~FormFirst",
                         "~DBGrid", "~Panel1", "~DMSecond", "~DMFirst", "~dsFirst", "~cdsFirst", "~scFirst"}));
  EXPECT_EQ(TDataModule::Find("DMFirst"), nullptr);
}

TEST(CreateForm, AFailedBuildClearsTheReferenceAndRaises) {
  TApplication app;
  // Starts non-null so that the null check below proves CreateForm cleared it; the pointer must
  // not be dereferenced.
  TFormFailing* failing = reinterpret_cast<TFormFailing*>(&app);  // any non-null value
  try {
    app.CreateForm(failing);
    FAIL() << "no exception";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "cannot build");
  }
  EXPECT_EQ(failing, nullptr);
  EXPECT_EQ(app.MainForm(), nullptr);  // the failed window never became main
}

}  // namespace
