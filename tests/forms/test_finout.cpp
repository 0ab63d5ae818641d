// The in/out report end to end: the real tavrel on a free port (or a stand-in
// server where the real one cannot produce a fault), the real main window and
// report window offscreen.
#include "forms/FInOut.h"
#include "forms/FMain.h"
#include "modules/DReport.h"
#include "platform/ui/application.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/tbitbtn.h"
#include "platform/ui/tdatetimepicker.h"
#include "platform/ui/tlabel.h"
#include "platform/ui/tpanel.h"
#include "tests/forms/dialog_script.h"
#include "tests/forms/program_fixture.h"
#include "tests/forms/seed.h"
#include "tests/support/controls.h"
#include "tests/support/event_wait.h"
#include "tests/support/fakepeer.h"
#include "tests/support/modal_answer.h"
#include "tests/support/qt_printers.h"

#include <QHeaderView>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

const QDate kToday = QDate::currentDate();

Currency C(const char* text) { return Currency::Parse(QString::fromLatin1(text), QLocale::c()); }

using TScript = WhenDialogActive<TFormInOut>::TScript;

// One client's line of the report.
struct Turnover {
  int OutDocs = 0;
  int64_t OutRaw = 0;  // sums in ten-thousandths
  int InDocs = 0;
  int64_t InRaw = 0;
  bool operator==(const Turnover&) const = default;
};

class ReportTest : public ProgramTest {
 protected:
  struct Doc {
    const char* number;
    int daysAgo;
    int from, to;  // indices into FClients
    std::vector<SeedLine> lines;
  };

  void Seed(Seeder& seed) override {
    for (const char* name : {"Яблоко", "ООО «Альфа»", "АО «Бета»", "ИП Вектор"})
      FClients.push_back(seed.AddClient(name));
    FNames = {"Яблоко", "ООО «Альфа»", "АО «Бета»", "ИП Вектор"};
    FDocs = {
        {"Д-1", 2, 1, 2, {{1, "Бумага", C("2"), C("10.5")}, {2, "Краска", C("1"), C("3")}}},
        {"Д-2", 1, 2, 3, {{1, "Клей", C("3"), C("2.5")}}},
        {"Д-3", 0, 1, 3, {{1, "Папка", C("1"), C("100.01")}}},
        {"Д-4", 5, 0, 1, {}},
        {"Д-5", 10, 3, 1, {{1, "Стол", C("1"), C("1000")}}},  // before the main window's period
    };
    for (const Doc& d : FDocs)
      seed.AddDocument(d.number, kToday.addDays(-d.daysAgo), FClients[size_t(d.from)], FClients[size_t(d.to)], d.lines);
  }

  // The report of the documents from "first" to "last" days ago, summed here
  // line by line in plain integers (every product is exact in ten-thousandths).
  std::map<QString, Turnover> Expected(int firstDaysAgo, int lastDaysAgo) const {
    std::map<QString, Turnover> report;
    for (const Doc& d : FDocs) {
      if (d.daysAgo > firstDaysAgo || d.daysAgo < lastDaysAgo) continue;
      int64_t raw = 0;
      for (const SeedLine& l : d.lines) raw += l.Count.Raw() * l.Price.Raw() / 10000;
      Turnover& from = report[FNames[size_t(d.from)]];
      ++from.OutDocs, from.OutRaw += raw;
      Turnover& to = report[FNames[size_t(d.to)]];
      ++to.InDocs, to.InRaw += raw;
    }
    return report;
  }

  // What the report window's dataset holds, in its order.
  static std::vector<std::pair<QString, Turnover>> Shown() {
    std::vector<std::pair<QString, Turnover>> rows;
    TClientDataSet& result = DMReport->cdsInOutRes;
    if (!result.Active()) return rows;
    for (result.First(); !result.Eof(); result.Next())
      rows.emplace_back(
          result.FieldByName("SenderName")->AsString(),
          Turnover{result.FieldByName("OUT_DOCS")->AsInteger(), result.FieldByName("OUT_SUM")->AsCurrency().Raw(),
                   result.FieldByName("IN_DOCS")->AsInteger(), result.FieldByName("IN_SUM")->AsCurrency().Raw()});
    return rows;
  }
  static std::vector<std::pair<QString, Turnover>> Ordered(const std::map<QString, Turnover>& report) {
    return {report.begin(), report.end()};  // QString's order is the dataset's
  }

  void ShowMain() {
    FormMain->show();
    DrainEvents();
  }
  // Opens the report from the main window and runs "script" in it; the script ends it.
  void InReport(TScript script) {
    WhenDialogActive<TFormInOut> when(FormInOut, std::move(script));
    QTest::mouseClick(&Control<TBitBtn>(*FormMain, "BitBtnReport"), Qt::LeftButton);
    EXPECT_TRUE(when.Ran()) << "the report window never became the active window";
    DrainEvents();
    EXPECT_EQ(nullptr, FormInOut);
    EXPECT_FALSE(DMReport->cdsInOutRes.Active());  // the result goes with the window
  }
  static void Close(TFormInOut& window) { QTest::mouseClick(&Control<TBitBtn>(window, "BitBtn1"), Qt::LeftButton); }
  static void Refresh(TFormInOut& window) {
    QTest::mouseClick(&Control<TBitBtn>(window, "BitBtnRefresh"), Qt::LeftButton);
    DrainEvents();
  }
  int ReportConnections() const { return int(FServer.Log().count("bound to Tavrel.rdmReport")); }

  ModalAnswerer FBoxes{TModalKinds::MessageBoxesOnly};
  std::vector<int> FClients;
  std::vector<QString> FNames;
  std::vector<Doc> FDocs;
};

TEST_F(ReportTest, TheWindowAsDesigned) {
  ShowMain();
  InReport([](TFormInOut& window) {
    EXPECT_EQ("Отчет", window.windowTitle());
    // The designed pixels, scaled to the window's font; its place on the
    // screen is where designed.
    const TLayoutScale scale = window.Scale();
    EXPECT_TRUE(scale == LayoutScaleFor(window.font())) << scale.X << " x " << scale.Y;
    const auto x = [&](int designed) { return qRound(designed * scale.X); };
    const auto y = [&](int designed) { return qRound(designed * scale.Y); };
    EXPECT_EQ(QSize(x(462), y(286)), window.size());
    EXPECT_EQ(QPoint(198, 103), window.frameGeometry().topLeft());
    EXPECT_EQ(y(34), Control<TPanel>(window, "Panel1").height());
    // The label fits its text and keeps its right edge, next to the picker.
    EXPECT_EQ(QPoint(x(29 + 47), y(9)), Control<TLabel>(window, "Label1").geometry().topRight() + QPoint(1, 0));
    EXPECT_EQ(x(80), Control<TDateTimePicker>(window, "dtpFrom").x());
    EXPECT_NE(window.minimumSize(), window.maximumSize());  // sizeable
    EXPECT_EQ("Период c", Control<TLabel>(window, "Label1").text());
    EXPECT_EQ("Обновить", Control<TBitBtn>(window, "BitBtnRefresh").text());
    EXPECT_TRUE(Control<TBitBtn>(window, "BitBtnRefresh").icon().isNull());
    EXPECT_EQ(TBitBtn::bkClose, Control<TBitBtn>(window, "BitBtn1").Kind());
    EXPECT_EQ("&Закрыть", Control<TBitBtn>(window, "BitBtn1").text());
    EXPECT_FALSE(Control<TBitBtn>(window, "BitBtn1").isDefault());
    EXPECT_FALSE(Control<TBitBtn>(window, "BitBtn1").Cancel());
    TDBGrid& grid = Control<TDBGrid>(window, "DBGrid1");
    EXPECT_EQ(dgTitles | dgColumnResize | dgColLines | dgRowLines | dgAlwaysShowSelection | dgCancelOnExit,
              grid.Options());
    QStringList titles;
    for (int i = 0; i < grid.ColumnCount(); ++i)
      titles << grid.model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ((QStringList{"Клиент", "Отгружено док.", "Сумма отгрузок", "Получено док.", "Сумма получений"}), titles);

    // The close button keeps its distance from the right edge.
    window.resize(600, 400);
    DrainEvents();
    EXPECT_EQ(600 - (x(462) - x(386)), Control<TBitBtn>(window, "BitBtn1").x());
    // The focus chain as Tab follows it: the grid, the pickers, "Обновить", "&Закрыть".
    QStringList cycle;
    QWidget* const first = &Control<TDBGrid>(window, "DBGrid1");
    QWidget* w = first;
    do {
      if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&window) && !w->objectName().startsWith("qt_"))
        cycle << w->objectName();
      w = w->nextInFocusChain();
    } while (w != first && cycle.size() < 20);
    EXPECT_EQ((QStringList{"DBGrid1", "dtpFrom", "dtpTo", "BitBtnRefresh", "BitBtn1"}), cycle);
    Close(window);
  });
  EXPECT_EQ(0, FBoxes.Seen());
}

TEST_F(ReportTest, OpensWithTheMainWindowsPeriodAndReloadsForItsOwn) {
  ShowMain();
  const QDate mainFrom = Control<TDateTimePicker>(*FormMain, "dtpFrom").date(),
              mainTo = Control<TDateTimePicker>(*FormMain, "dtpTo").date();
  ASSERT_EQ(kToday.addDays(-7), mainFrom);
  InReport([&](TFormInOut& window) {
    // Loaded as it opened, for the main window's period.
    EXPECT_EQ(mainFrom, Control<TDateTimePicker>(window, "dtpFrom").date());
    EXPECT_EQ(mainTo, Control<TDateTimePicker>(window, "dtpTo").date());
    EXPECT_EQ(Ordered(Expected(7, 0)), Shown());
    EXPECT_EQ(int(Expected(7, 0).size()), Control<TDBGrid>(window, "DBGrid1").model()->rowCount());

    Control<TDateTimePicker>(window, "dtpFrom").setDate(kToday.addDays(-12));
    Control<TDateTimePicker>(window, "dtpTo").setDate(kToday.addDays(-1));
    Refresh(window);
    EXPECT_EQ(Ordered(Expected(12, 1)), Shown());
    // The main window keeps its own period and list.
    EXPECT_EQ(mainFrom, Control<TDateTimePicker>(*FormMain, "dtpFrom").date());
    EXPECT_EQ(4, DMCommon->cdsDocList.RecordCount());

    // A first day after the last goes to the server as it is.
    Control<TDateTimePicker>(window, "dtpFrom").setDate(kToday);
    Control<TDateTimePicker>(window, "dtpTo").setDate(kToday.addDays(-2));
    Refresh(window);
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(0, Control<TDBGrid>(window, "DBGrid1").model()->rowCount());
    Close(window);
  });

  // Opened again: fetched again, for the main window's period again.
  Seeder(FServer.Port()).AddDocument("Д-6", kToday, FClients[0], FClients[2], {{1, "Лампа", C("2"), C("7")}});
  FDocs.push_back({"Д-6", 0, 0, 2, {{1, "Лампа", C("2"), C("7")}}});
  InReport([&](TFormInOut& window) {
    EXPECT_EQ(mainFrom, Control<TDateTimePicker>(window, "dtpFrom").date());
    EXPECT_EQ(Ordered(Expected(7, 0)), Shown());
    Refresh(window);
    Refresh(window);
    Close(window);
  });
  EXPECT_EQ(0, FBoxes.Seen());
  // One connection, bound once (its server object taken then), for the five loads of both openings.
  EXPECT_EQ(1, ReportConnections());
}

TEST_F(ReportTest, TheTimeOfDayIsDroppedFromTheMainWindowsDays) {
  ShowMain();
  WhenDialogActive<TFormInOut> when(FormInOut, [](TFormInOut& window) {
    EXPECT_EQ(kToday.addDays(-2), Control<TDateTimePicker>(window, "dtpFrom").date());
    EXPECT_EQ(kToday.addDays(-1), Control<TDateTimePicker>(window, "dtpTo").date());
    Close(window);
  });
  // Late in the evening of both days: a whole day each.
  DMReport->ShowInOut(TDateTime(TDateTime::FromDate(kToday.addDays(-2)).Days() + 0.9),
                      TDateTime(TDateTime::FromDate(kToday.addDays(-1)).Days() + 0.99));
  EXPECT_TRUE(when.Ran());
}

// A document whose total is the largest money among ordinary ones: the sums
// that pass the top show the mark in their own cells, every other cell its
// exact figure, from the first load and from every reload.
class ReportOutOfRangeTest : public ReportTest {
 protected:
  void Seed(Seeder& seed) override {
    const int a = seed.AddClient("Альфа"), b = seed.AddClient("Бета"), c = seed.AddClient("Вега");
    seed.AddDocument("верх", kToday, a, b, {{1, "Станок", C("1"), C("922337203685477.5807")}});
    seed.AddDocument("Д-2", kToday.addDays(-1), a, c, {{1, "Клей", C("3"), C("2.5")}});
    seed.AddDocument("Д-3", kToday, c, a, {{1, "Папка", C("1"), C("100.01")}});
  }
  static QString Money(const char* text) { return C(text).ToCurrencyString(); }
  static std::vector<QStringList> Cells(TFormInOut& window) {
    const QAbstractItemModel& cells = *Control<TDBGrid>(window, "DBGrid1").model();
    std::vector<QStringList> rows;
    for (int row = 0; row < cells.rowCount(); ++row) {
      QStringList texts;
      for (int column = 0; column < cells.columnCount(); ++column) texts << cells.index(row, column).data().toString();
      rows.push_back(texts);
    }
    return rows;
  }
};

TEST_F(ReportOutOfRangeTest, ASumBeyondTheMoneyRangeShowsTheMarkAndTheRestStands) {
  const std::vector<QStringList> expected = {
      {"Альфа", "2", "переполнение", "1", Money("100.01")},
      {"Бета", "0", Money("0"), "1", Money("922337203685477.5807")},
      {"Вега", "1", Money("100.01"), "1", Money("7.5")},
  };
  ShowMain();
  InReport([&](TFormInOut& window) {
    EXPECT_EQ(expected, Cells(window));
    TClientDataSet& result = DMReport->cdsInOutRes;
    ASSERT_TRUE(result.Locate("SenderName", {Variant(QStringLiteral("Альфа"))}));
    EXPECT_EQ("переполнение", result.FieldByName("OUT_SUM")->DisplayText());
    EXPECT_EQ(Money("100.01"), result.FieldByName("IN_SUM")->DisplayText());
    // The fields are built anew with each load: the mark comes again.
    Refresh(window);
    EXPECT_EQ(expected, Cells(window));
    Close(window);
  });
  EXPECT_EQ(0, FBoxes.Seen());
}

// A stand-in rdmReport: binds, then answers GetInOut with "result".
Variant PacketOf(std::vector<TFieldDef> fields, std::vector<TRow> rows) {
  auto p = std::make_shared<TDataPacket>();
  p->Fields = QVector<TFieldDef>(fields.begin(), fields.end());
  p->Rows = std::move(rows);
  return Variant(std::shared_ptr<const TDataPacket>(p));
}

class ReportFaultTest : public ReportTest {
 public:
  // Points the report's connection at a stand-in answering GetInOut with "result".
  void ServeReport(const Variant& result) {
    FPeer = std::make_unique<TFakePeer>([result](const TRequest& q, int) {
      return q.Op == TRequestOp::Invoke ? TFakePeer::Ok(q, result) : TFakePeer::Ok(q);
    });
    DMReport->scReport.SetPort(FPeer->Start());
  }

 protected:
  std::unique_ptr<TFakePeer> FPeer;
};

TEST_F(ReportFaultTest, RowsStandInAscendingSenderNameWhateverTheServersOrder) {
  const TFieldDef name{.Name = "SenderName", .DataType = TFieldType::String, .Size = 100};
  const TFieldDef sum{.Name = "OUT_SUM", .DataType = TFieldType::Currency};
  ServeReport(PacketOf({name, sum}, {{Variant(QStringLiteral("Яблоко")), Variant(C("1"))},
                                     {Variant(QStringLiteral("Ёлка")), Variant(C("2"))},
                                     {Variant(QStringLiteral("АО «Бета»")), Variant(C("3"))},
                                     {Variant(QStringLiteral("ООО «Альфа»")), Variant(C("4"))}}));
  ShowMain();
  InReport([](TFormInOut& window) {
    const QAbstractItemModel& cells = *Control<TDBGrid>(window, "DBGrid1").model();
    QStringList names;
    for (int row = 0; row < cells.rowCount(); ++row) names << cells.index(row, 0).data().toString();
    EXPECT_EQ((QStringList{"Ёлка", "АО «Бета»", "ООО «Альфа»", "Яблоко"}), names);
    Close(window);
  });
}

TEST_F(ReportFaultTest, EachFailureIsShownWithItsTextAndAnEmptyGrid) {
  const TFieldDef name{.Name = "Name", .DataType = TFieldType::String, .Size = 100};
  struct Case {
    const char* what;
    std::function<void(ReportFaultTest&)> arrange;  // before the window opens
    bool atReload;                                  // the fault comes with "Обновить"
    QString text;
  };
  const Case cases[] = {
      {"the server down at opening", [](ReportFaultTest&) { DMReport->scReport.SetPort(ClosedPort()); }, false,
       "Не удается подключиться к серверу приложений 127.0.0.1:"},
      {"the server down at reload", [](ReportFaultTest&) {}, true, "Не удается подключиться к серверу приложений"},
      {"a null result", [](ReportFaultTest& t) { t.ServeReport(Variant()); }, false,
       "cdsInOutRes: Missing data provider or data packet."},
      {"a value that is not a packet", [](ReportFaultTest& t) { t.ServeReport(Variant(QStringLiteral("отчет"))); },
       false, "Invalid data packet."},
      {"a packet without SenderName",
       [&](ReportFaultTest& t) { t.ServeReport(PacketOf({name}, {{Variant(QStringLiteral("Альфа"))}})); }, false,
       "cdsInOutRes: Поле 'SenderName' не найдено."},
  };
  ShowMain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointAtServer();
    c.arrange(*this);
    BoxSeen failure;
    FBoxes.Press("OK", &failure);
    const int before = FBoxes.Seen();
    InReport([&](TFormInOut& window) {
      if (c.atReload) {
        EXPECT_FALSE(Shown().empty());  // loaded, then the server goes
        FServer.Stop();
        Refresh(window);
      }
      EXPECT_EQ(before + 1, FBoxes.Seen());
      EXPECT_FALSE(DMReport->cdsInOutRes.Active());
      EXPECT_EQ(0, Control<TDBGrid>(window, "DBGrid1").model()->rowCount());
      EXPECT_TRUE(window.isVisible());
      Close(window);
    });
    EXPECT_TRUE(failure.text.startsWith(c.text)) << failure.text.toStdString();
    EXPECT_EQ(QMessageBox::Critical, failure.icon);
    if (c.atReload) {
      ASSERT_TRUE(FServer.Start()) << FServer.Log().toStdString();
    }
  }
}

}  // namespace
