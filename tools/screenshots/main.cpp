// Pictures of the windows as the user sees them: each window of the table
// below is built offscreen, shown, and saved as <name>.png.
#include "app/createmodules.h"
#include "forms/FClient.h"
#include "forms/FDoc.h"
#include "forms/FInOut.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "modules/DReport.h"
#include "platform/ui/application.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/form.h"
#include "platform/ui/tbitbtn.h"
#include "platform/ui/tbutton.h"
#include "platform/ui/tdatetimepicker.h"
#include "platform/ui/tlabel.h"
#include "platform/ui/tpanel.h"
#include "server/ServerSettings.h"
#include "server/Tavrel_TLB.h"
#include "tests/forms/seed.h"
#include "tests/support/controls.h"
#include "tests/support/tavrel_process.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <span>

namespace {

// The platform's controls on one window, at their designed pixel positions
// scaled to the window's font as a loaded window's are.
TForm* SampleControls() {
  auto* form = new TForm;
  form->SetCaption("Элементы окна");
  form->resize(468, 120);
  auto* label = new TLabel("Период с", form);
  label->setGeometry(25, 13, 47, 13);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* from = new TDateTimePicker(form);
  from->setGeometry(76, 9, 85, 21);
  from->setDate(QDate(2024, 3, 8));
  auto* to = new TLabel("по", form);
  to->setGeometry(176, 13, 12, 13);
  auto* till = new TDateTimePicker(form);
  till->setGeometry(193, 9, 81, 21);
  till->setDate(QDate(2024, 3, 15));
  auto* refresh = new TBitBtn(form);
  refresh->SetCaption("&Обновить");
  refresh->setGeometry(281, 9, 96, 22);
  auto* pick = new TBitBtn(form);
  pick->SetStockGlyph(TBitBtn::sgRedTick);
  pick->setGeometry(436, 40, 29, 22);
  auto* pickDisabled = new TBitBtn(form);
  pickDisabled->SetStockGlyph(TBitBtn::sgRedTick);
  pickDisabled->setGeometry(400, 40, 29, 22);
  pickDisabled->setEnabled(false);
  auto* panel = new TPanel(form);
  panel->setGeometry(0, 85, 468, 35);
  auto* ok = new TBitBtn(panel);
  ok->SetCaption("OK");
  ok->SetStockGlyph(TBitBtn::sgGreenTick);
  ok->setGeometry(231, 4, 75, 25);
  auto* cancel = new TBitBtn(panel);
  cancel->SetKind(TBitBtn::bkCancel);
  cancel->setGeometry(311, 4, 75, 25);
  auto* close = new TBitBtn(panel);
  close->SetKind(TBitBtn::bkClose);
  close->setGeometry(390, 4, 75, 25);
  auto* plain = new TButton(panel);
  plain->SetCaption("Закрыть");
  plain->setGeometry(4, 4, 75, 25);
  form->ScaleToFont();
  return form;
}

// The real server with its demonstration data, for windows that show documents.
TavrelProcess& DemoServer() {
  static TavrelProcess server(TestStorage::Sqlite, {"--demo"});
  static const bool started = server.Start();
  if (!started) qFatal("tavrel: %s", qPrintable(server.Log()));
  return server;
}

// A server with the largest figures a clerk meets: 40 documents of the last
// seven days, each of 1 000 000 000,00, so that the list needs its scrollbar.
TavrelProcess& BigFiguresServer() {
  static TavrelProcess server(TestStorage::Sqlite);
  static const bool started = [] {
    if (!server.Start()) return false;
    Seeder seed(server.Port());
    const int from = seed.AddClient("ООО «Лесопром»");
    const int to = seed.AddClient("АО «Торговый дом»");
    const QDate today = QDate::currentDate();
    for (int i = 1; i <= 40; ++i)
      seed.AddDocument(QStringLiteral("ТН-%1").arg(i, 4, 10, QLatin1Char('0')), today.addDays(-(i % 8)), from, to,
                       {{1, "Станок токарный", Currency::FromUnits(8), Currency::Parse("123456789.5")},
                        {2, "Пусконаладка", Currency::FromUnits(1), Currency::FromUnits(12345684)}});
    return true;
  }();
  if (!started) qFatal("tavrel: %s", qPrintable(server.Log()));
  return server;
}

// The server the windows show: the demonstration data, or the big figures.
TavrelProcess& (*Server)() = DemoServer;

// The program's modules and main window, against the server.
TForm* MainWindow() {
  CreateModules();
  for (TSocketConnection* connection : {&DMCommon->scCommon, &DMDoc->scDoc, &DMReport->scReport})
    connection->SetPort(Server().Port());
  return FormMain;
}

// The client directory over the demo server's clients, as the main window's
// "&Клиенты" opens it (after MainWindow, which creates the modules).
TForm* ClientsDialog() {
  Application->CreateForm(FormClients);
  QObject::connect(FormClients, &QObject::destroyed, [] { FormClients = nullptr; });
  return FormClients;
}

// The document dialog over the first document of the main window's list, as
// "&Изменить" opens it (after MainWindow): the document current on the
// server, its header and lines open, its total read.
TForm* DocumentDialog() {
  TClientDataSet& list = DMCommon->cdsDocList;
  if (!list.Active() || list.IsEmpty()) qFatal("the demonstration data has no document in the list");
  list.First();
  constexpr const char* kDocId = RemoteModules::ColumnName(RemoteModules::rdmCommon::dspDocList, "DOC_ID");
  IrdmDocDisp(DMDoc->scDoc.AppServer()).SetDocID(list.FieldByName(QLatin1StringView(kDocId))->AsInteger());
  DMDoc->cdsTitle.Open();
  DMDoc->cdsBody.Open();
  DMDoc->UpdateSumma();
  Application->CreateForm(FormDoc);
  QObject::connect(FormDoc, &QObject::destroyed, [] {
    FormDoc = nullptr;
    DMDoc->cdsTitle.Close();
    DMDoc->cdsBody.Close();
    IrdmDocDisp(DMDoc->scDoc.AppServer()).SetDocID(0);
  });
  return FormDoc;
}

// The report window for the main window's period, loaded as it opens (after MainWindow).
TForm* ReportWindow() {
  TDateTime first = TDateTime(TDateTime::Today().Days() - 7), last = TDateTime::Today();
  if (DMCommon->cdsDocList.Active()) {
    first = DMCommon->cdsDocList.Params().ParamByName(ServerSettings::paramFromDate).Value().AsDateTime();
    last = DMCommon->cdsDocList.Params().ParamByName(ServerSettings::paramToDate).Value().AsDateTime();
  }
  Application->CreateForm(FormInOut);
  FormInOut->SetPeriod(first, last);
  QObject::connect(FormInOut, &QObject::destroyed, [] {
    FormInOut = nullptr;
    DMReport->cdsInOutRes.Close();
  });
  return FormInOut;
}

struct Shot {
  const char* name;
  std::function<QWidget*()> build;  // the caller owns the window
};

// One line per window, e.g.
//   {"FMain", [] { Application->CreateForm(FormMain); return FormMain; }},
const Shot kShots[] = {
    {"sample_controls", SampleControls},
    {"FMain", MainWindow},
    {"FClient", ClientsDialog},
    {"FDoc", DocumentDialog},
    {"FInOut", ReportWindow},
};

// A box raised while a window is built or shown (a load that cannot reach the
// server, say) is reported and closed, so that the window is pictured anyway.
void CloseBoxesAsTheyAppear() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    std::fprintf(stderr, "box closed: %s\n", qPrintable(box->text()));
    if (QAbstractButton* button = box->escapeButton())
      button->click();
    else
      box->reject();
  });
  timer->start(20);
}

// At 1.5 times the designed size, as on a screen at 150 %, over the big figures.
const Shot kScaledShots[] = {
    {"FMain_150", MainWindow},
    {"FDoc_150",
     [] {
       TForm* dialog = DocumentDialog();
       // The lines' figures, right of the long description.
       QTimer::singleShot(0, dialog, [dialog] {  // once shown, with the grid's size
         Control<TDBGrid>(*dialog, "dbgBody").ScrollToColumn(DMDoc->cdsBodyRowSum->Index());
       });
       return dialog;
     }},
    {"FInOut_150", ReportWindow},
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // "screenshots FOLDER LOCALE 1.5": the scaled pictures only.
  const bool scaled = argc > 3 && QByteArray(argv[3]) == "1.5";
  if (scaled) {
    qputenv("QT_SCALE_FACTOR", "1.5");
    Server = BigFiguresServer;
  }
  // The pictures show what a Russian user sees, whatever this machine's
  // locale, unless another locale is named; its pictures are <name>_<locale>.png.
  const QByteArray locale = argc > 2 ? QByteArray(argv[2]) : QByteArray("ru_RU.UTF-8");
  const QString suffix = locale == "ru_RU.UTF-8" ? QString() : "_" + QString::fromLatin1(locale).section('.', 0, 0);
  qputenv("LC_ALL", locale);
  QApplication qt(argc, argv);
  QLocale::setDefault(QLocale::system());
  TApplication application;
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(SCREENSHOT_DIR);
  QDir().mkpath(folder);
  CloseBoxesAsTheyAppear();
  int failures = 0;
  const auto shots = scaled ? std::span<const Shot>(kScaledShots) : std::span<const Shot>(kShots);
  for (const Shot& shot : shots) {
    QWidget* window = shot.build();
    window->show();
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(QString::fromLatin1(shot.name) + suffix + ".png");
    const bool saved = window->grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
    failures += saved ? 0 : 1;
    delete window;
  }
  application.DestroyComponents();
  Server().Stop();
  return failures == 0 ? 0 : 1;
}
