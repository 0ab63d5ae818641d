// Runs StartUp the way the client's entry does, with modules chosen by the
// first argument:
//   fail     the second data module raises EDatabaseError while it is built
//   failstd  the second data module raises std::out_of_range
//   run      two data modules and a main window that closes itself once shown
// Every modal box is answered with its first button and reported on stdout
// as "box: <caption> | <text>"; destructors report "~<name>".
#include "app/startup.h"
#include "platform/data/errors.h"
#include "platform/ui/application.h"
#include "platform/ui/datamodule.h"
#include "platform/ui/form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

namespace {

void Say(const QString& line) {
  std::fputs((line + u'\n').toUtf8().constData(), stdout);
  std::fflush(stdout);
}

QString Mode;

class TDMOne : public TDataModule {
 public:
  TDMOne() : TDataModule("DMOne") {}
  ~TDMOne() override { Say("~DMOne"); }
};

class TDMTwo : public TDataModule {
 public:
  TDMTwo() : TDataModule("DMTwo") {
    if (Mode == "fail") throw EDatabaseError("Нет связи с базой");
    if (Mode == "failstd") throw std::out_of_range("index out of range");
  }
  ~TDMTwo() override { Say("~DMTwo"); }
};

class TFormMain : public TForm {
 public:
  TFormMain() {
    OnShow = [this] {
      Say("FormMain shown");
      QTimer::singleShot(0, this, [this] { Close(); });
    };
  }
  ~TFormMain() override { Say("~FormMain"); }
};

TDMOne* DMOne = nullptr;
TDMTwo* DMTwo = nullptr;
TFormMain* FormMain = nullptr;

// Answers every box with its first button.
void AnswerBoxes() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    Say("box: " + box->windowTitle() + " | " + box->text());
    box->buttons().value(0)->click();
  });
  timer->start(10);
}

}  // namespace

int main(int argc, char** argv) {
  Mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
  return StartUp(argc, argv, [] {
    AnswerBoxes();
    Application->CreateForm(DMOne);
    Application->CreateForm(DMTwo);
    Application->CreateForm(FormMain);
  });
}
