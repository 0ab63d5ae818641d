// The main window end to end: the real tavrel on a free port, the real data
// modules and window offscreen, boxes answered through their own buttons.
#include "forms/FDoc.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "modules/DReport.h"
#include "platform/data/errors.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/handler.h"
#include "platform/ui/tbitbtn.h"
#include "platform/ui/tbutton.h"
#include "platform/ui/tdatetimepicker.h"
#include "platform/ui/tlabel.h"
#include "platform/ui/tpanel.h"
#include "tests/forms/dialog_script.h"
#include "tests/forms/program_fixture.h"
#include "tests/forms/seed.h"
#include "tests/support/controls.h"
#include "tests/support/event_wait.h"
#include "tests/support/modal_answer.h"
#include "tests/support/qt_printers.h"
#include "tests/support/sanitizer.h"

#include <QHeaderView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>
#include <initializer_list>
#include <set>

namespace {

// Seeds a fresh server with a handful of documents dated around today, shows the window, works it
// with simulated mouse and keys, then compares three views of the result: the grid's cells, the
// client dataset's state and change log, and the documents the server itself holds. Dates are
// counted from the one kToday, so expected periods and seeded days shift together. Answers to
// message boxes are queued before the action that raises them, because a modal box holds up the
// code that opened it. Events are drained after each click, so the checks that follow see the
// finished state.
const QDate kToday = QDate::currentDate();

class MainWindowTest : public ProgramTest {
 protected:
  void Seed(Seeder& seed) override {
    const int a = seed.AddClient("ООО «Альфа»"), b = seed.AddClient("АО «Бета»"), c = seed.AddClient("ИП Вектор");
    FClients = {a, b};
    const Currency one = Currency::FromUnits(1);
    FDocs["Д-003"] = seed.AddDocument("Д-003", kToday.addDays(-1), a, b, {{1, "Бумага", one, Currency::Parse("10.5")}});
    FDocs["Д-001"] = seed.AddDocument("Д-001", kToday.addDays(-3), b, c, {{1, "Краска", one, Currency::FromUnits(3)}});
    FDocs["Д-002"] = seed.AddDocument("Д-002", kToday.addDays(-7), c, a, {{1, "Клей", one, Currency::FromUnits(2)}});
    seed.AddDocument("Д-000", kToday.addDays(-8), a, c, {});
    seed.AddDocument("Д-004", kToday.addDays(1), b, a, {});
  }

  void ShowMain() {
    FormMain->show();
    Settle();
  }
  // Lets every queued event run, the answerer's among them.
  void Settle() { DrainEvents(); }

  TDBGrid& Grid() { return Control<TDBGrid>(*FormMain, "DBGrid"); }
  TClientDataSet& List() { return DMCommon->cdsDocList; }
  int ColumnOf(const QString& fieldName) {
    for (int i = 0; i < Grid().ColumnCount(); ++i)
      if (Grid().Column(i)->Field()->FieldName() == fieldName) return i;
    return -1;
  }
  // What the grid shows in a column, top to bottom.
  QStringList Shown(const QString& fieldName) {
    QStringList cells;
    const int column = ColumnOf(fieldName);
    for (int row = 0; row < Grid().model()->rowCount(); ++row)
      cells << Grid().model()->index(row, column).data().toString();
    return cells;
  }
  // The columns whose titles the header shows in bold.
  QStringList BoldTitles() {
    QStringList bold;
    for (int i = 0; i < Grid().ColumnCount(); ++i)
      if (Grid().model()->headerData(i, Qt::Horizontal, Qt::FontRole).value<QFont>().bold())
        bold << Grid().Column(i)->Field()->FieldName();
    return bold;
  }
  void ClickTitle(int column) {
    QHeaderView* header = Grid().horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    Settle();
  }
  void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
  }
  // Fields declared for the list before it opens, in this order; DOC_ID hidden.
  struct TListField {
    const char* Name;
    TFieldType Type;
    int Size;
    const char* Label;
    TFieldKind Kind;
  };
  void DeclareList(std::initializer_list<TListField> fields) {
    for (const TListField& f : fields) {
      TFieldDef def;
      def.Name = f.Name;
      def.DataType = f.Type;
      def.Size = f.Size;
      def.DisplayLabel = QString::fromUtf8(f.Label);
      List().AddField(def, f.Kind);
    }
    List().FindField("DOC_ID")->SetVisible(false);
  }
  void SelectDocument(const QString& number) { ASSERT_TRUE(List().Locate("DOC_NUM", {Variant(number)})); }
  // "&Удалить" on that document, answering its question with "&Да".
  void DeleteConfirmed(const QString& number) {
    SelectDocument(number);
    FBoxes.Press("&Да");
    Click(&Control<TBitBtn>(*FormMain, "BitBtnDel"));
  }
  int ServerDocuments() { return int(Seeder(FServer.Port()).Documents(kToday.addDays(-7), kToday).size()); }

  std::map<QString, int> FDocs;
  std::pair<int, int> FClients;
  ModalAnswerer FBoxes;
};

const QStringList kByNumber{"Д-001", "Д-002", "Д-003"};

TEST_F(MainWindowTest, OpensWithTheLastSevenDaysByNumberAndMarksTheSortedTitle) {
  ShowMain();
  EXPECT_EQ(0, FBoxes.Seen());
  EXPECT_EQ(kToday.addDays(-7), Control<TDateTimePicker>(*FormMain, "dtpFrom").date());
  EXPECT_EQ(kToday, Control<TDateTimePicker>(*FormMain, "dtpTo").date());
  // Both parameters went out as whole days, typed as dates.
  for (const char* name : {"FromDate", "ToDate"}) {
    const Variant value = List().Params().ParamByName(name).Value();
    EXPECT_EQ(TVarType::Date, value.Type()) << name;
  }
  EXPECT_EQ(kToday.addDays(-7), List().Params().ParamByName("FromDate").Value().AsDate());
  EXPECT_EQ(kToday, List().Params().ParamByName("ToDate").Value().AsDate());

  EXPECT_EQ(kByNumber, Shown("DOC_NUM"));  // the 8th day back and tomorrow are outside
  EXPECT_EQ(QStringList{"DOC_NUM"}, BoldTitles());
  EXPECT_EQ(1, List().RecNo());
  EXPECT_EQ("Документы", FormMain->windowTitle());
}

// The designed pixels scaled to the window's font: its size, the strips'
// heights, the controls' places, and the right-anchored buttons' distances
// to the right edge.
TEST_F(MainWindowTest, TheDesignedLayoutInTheWindowsFont) {
  ShowMain();
  TFormMain& window = *FormMain;
  const TLayoutScale scale = window.Scale();
  EXPECT_TRUE(scale == LayoutScaleFor(window.font())) << scale.X << " x " << scale.Y;
  const auto x = [&](int designed) { return qRound(designed * scale.X); };
  const auto y = [&](int designed) { return qRound(designed * scale.Y); };
  EXPECT_EQ(QSize(x(594), y(373)), window.size());
  EXPECT_EQ(y(41), Control<TPanel>(window, "Panel2").height());
  EXPECT_EQ(y(33), Control<TPanel>(window, "Panel1").height());
  EXPECT_EQ(QPoint(x(76), y(9)), Control<TDateTimePicker>(window, "dtpFrom").pos());
  EXPECT_EQ(QPoint(x(-4), y(4)), Control<TBitBtn>(window, "BitBtnAdd").pos());
  EXPECT_EQ(QSize(x(71) - x(-4), y(29) - y(4)), Control<TBitBtn>(window, "BitBtnAdd").size());
  // The label fits its text and keeps its right edge, next to its picker.
  EXPECT_EQ(x(25 + 47), Control<TLabel>(window, "Label1").geometry().right() + 1);

  window.resize(x(594) + 150, window.height());
  DrainEvents();
  const int right = window.width();
  EXPECT_EQ(right - (x(594) - x(427)), Control<TBitBtn>(window, "bbClients").x());
  EXPECT_EQ(right - (x(594) - x(517)), Control<TBitBtn>(window, "BitBtnReport").x());
  EXPECT_EQ(right - (x(594) - x(520)), Control<TButton>(window, "btnClose").x());
}

TEST_F(MainWindowTest, ATimeOfDayInThePickersNeverReachesTheServer) {
  ShowMain();
  Control<TDateTimePicker>(*FormMain, "dtpFrom")
      .SetDate(TDateTime(TDateTime::FromDate(kToday.addDays(-3)).Days() + 0.75));
  Click(&Control<TBitBtn>(*FormMain, "bbRefresh"));
  EXPECT_EQ(Variant(kToday.addDays(-3)), List().Params().ParamByName("FromDate").Value());
  EXPECT_EQ((QStringList{"Д-001", "Д-003"}), Shown("DOC_NUM"));
}

TEST_F(MainWindowTest, ATitleClickReordersMarksAndSurvivesAReload) {
  ShowMain();
  ClickTitle(ColumnOf("DOC_DATE"));
  EXPECT_EQ("DOC_DATE", List().IndexFieldNames());
  EXPECT_EQ((QStringList{"Д-002", "Д-001", "Д-003"}), Shown("DOC_NUM"));
  EXPECT_EQ(QStringList{"DOC_DATE"}, BoldTitles());

  // The same title again sets the same ascending order.
  ClickTitle(ColumnOf("DOC_DATE"));
  EXPECT_EQ((QStringList{"Д-002", "Д-001", "Д-003"}), Shown("DOC_NUM"));

  Click(&Control<TBitBtn>(*FormMain, "bbRefresh"));
  EXPECT_EQ((QStringList{"Д-002", "Д-001", "Д-003"}), Shown("DOC_NUM"));
  EXPECT_EQ(QStringList{"DOC_DATE"}, BoldTitles());
  EXPECT_EQ(0, FBoxes.Seen());
}

TEST_F(MainWindowTest, AFirstDayAfterTheLastIsSentAsItIs) {
  ShowMain();
  Control<TDateTimePicker>(*FormMain, "dtpFrom").SetDate(TDateTime::FromDate(kToday));
  Control<TDateTimePicker>(*FormMain, "dtpTo").SetDate(TDateTime::FromDate(kToday.addDays(-7)));
  Click(&Control<TBitBtn>(*FormMain, "bbRefresh"));
  EXPECT_EQ(0, FBoxes.Seen());
  EXPECT_TRUE(List().Active());
  EXPECT_EQ(0, Grid().model()->rowCount());
}

TEST_F(MainWindowTest, CalculatedTitlesChangeNothingAndTheFirstOfTwoEqualTitlesWins) {
  // Declared fields, so that the list carries a calculated column and two
  // columns with the same title.
  DeclareList({
      {"DOC_ID", TFieldType::Integer, 0, "", TFieldKind::Data},
      {"DOC_NUM", TFieldType::String, 40, "№", TFieldKind::Data},
      {"DOC_DATE", TFieldType::Date, 0, "Дата", TFieldKind::Data},
      {"FROM_NAME", TFieldType::String, 100, "Сторона", TFieldKind::Data},
      {"TO_NAME", TFieldType::String, 100, "Сторона", TFieldKind::Data},
      {"Marker", TFieldType::String, 10, "Метка", TFieldKind::InternalCalc},
  });
  ShowMain();
  ASSERT_EQ(5, Grid().ColumnCount());

  ClickTitle(ColumnOf("Marker"));
  EXPECT_EQ("DOC_NUM", List().IndexFieldNames());
  EXPECT_EQ(QStringList{"DOC_NUM"}, BoldTitles());

  ClickTitle(ColumnOf("TO_NAME"));
  EXPECT_EQ("FROM_NAME", List().IndexFieldNames());
  EXPECT_EQ(QStringList{"FROM_NAME"}, BoldTitles());
  EXPECT_EQ((QStringList{"АО «Бета»", "ИП Вектор", "ООО «Альфа»"}), Shown("FROM_NAME"));
  EXPECT_EQ(0, FBoxes.Seen());
}

// A column the list cannot be ordered by: the dataset refuses the index, and
// the click changes nothing and says nothing.
TEST_F(MainWindowTest, ATitleTheListCannotSortByChangesNothingAndSaysNothing) {
  DeclareList({
      {"DOC_ID", TFieldType::Integer, 0, "", TFieldKind::Data},
      {"DOC_NUM", TFieldType::String, 40, "№", TFieldKind::Data},
      {"DOC_DATE", TFieldType::Date, 0, "Дата", TFieldKind::Data},
      {"FROM_NAME", TFieldType::Memo, 0, "Отправитель", TFieldKind::Data},
      {"TO_NAME", TFieldType::String, 100, "Получатель", TFieldKind::Data},
  });
  ShowMain();
  ASSERT_EQ(4, Grid().ColumnCount());
  const QStringList before = Shown("DOC_NUM");
  FBoxes.Press("OK");  // a box, were one shown, fails the test instead of waiting for an answer

  ClickTitle(ColumnOf("FROM_NAME"));
  EXPECT_EQ("DOC_NUM", List().IndexFieldNames());
  EXPECT_EQ(QStringList{"DOC_NUM"}, BoldTitles());
  EXPECT_EQ(before, Shown("DOC_NUM"));
  EXPECT_EQ(0, FBoxes.Seen());
  // The click was refused by the dataset, not passed over on the way there.
  EXPECT_THROW(List().SetIndexFieldNames("FROM_NAME"), EDatabaseError);
}

// Only the refused index is kept quiet: any other failure on the way to the
// sort reaches the user as every handler's does. The program never edits the
// list, so the test lifts that refusal and makes the edit's post fail as the
// sort begins.
TEST_F(MainWindowTest, AnyOtherFailureOfATitleClickIsShown) {
  ShowMain();
  List().BeforeEdit = nullptr;
  List().BeforePost = [](TClientDataSet&) { throw Exception("Запись не сохранена"); };
  List().Edit();
  BoxSeen failure;
  FBoxes.Press("OK", &failure);
  ClickTitle(ColumnOf("DOC_DATE"));
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ(TApplication::DisplayText("Запись не сохранена"), failure.text);
  EXPECT_EQ(QMessageBox::Critical, failure.icon);
  EXPECT_EQ("DOC_NUM", List().IndexFieldNames());
  EXPECT_EQ(QStringList{"DOC_NUM"}, BoldTitles());
  List().Cancel();
}

TEST_F(MainWindowTest, StartsWithTheServerDownThenRefreshFillsTheList) {
  FServer.Stop();
  BoxSeen error;
  FBoxes.Press("OK", &error);
  ShowMain();
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ(FApp->Title(), error.caption);
  EXPECT_EQ(QMessageBox::Critical, error.icon);
  EXPECT_TRUE(error.text.startsWith("Не удается подключиться к серверу приложений 127.0.0.1:"))
      << error.text.toStdString();
  EXPECT_TRUE(FormMain->isVisible());
  EXPECT_FALSE(List().Active());
  EXPECT_EQ(0, Grid().model()->rowCount());
  EXPECT_TRUE(BoldTitles().isEmpty());

  // Deleting before the list could ever be opened.
  BoxSeen closed;
  FBoxes.Press("OK", &closed);
  Click(&Control<TBitBtn>(*FormMain, "BitBtnDel"));
  EXPECT_EQ(2, FBoxes.Seen());
  EXPECT_EQ("cdsDocList: Не могу произвести эту операцию - таблица закрыта.", closed.text);

  ASSERT_TRUE(FServer.Start()) << FServer.Log().toStdString();
  DMCommon->scCommon.SetPort(FServer.Port());
  Click(&Control<TBitBtn>(*FormMain, "bbRefresh"));
  EXPECT_EQ(2, FBoxes.Seen());
  EXPECT_EQ(kByNumber, Shown("DOC_NUM"));
  EXPECT_EQ(QStringList{"DOC_NUM"}, BoldTitles());
}

TEST_F(MainWindowTest, DeclinedDeletionChangesNothingAndSaysNothing) {
  ShowMain();
  ClickTitle(ColumnOf("DOC_DATE"));
  for (const char* answer : {"&Нет", "Esc", "close box"}) {
    SelectDocument("Д-001");
    const int recNo = List().RecNo();
    BoxSeen question;
    FBoxes.Then([&question, answer](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      question = Describe(box);
      if (QString(answer) == "Esc")
        QTest::keyClick(box, Qt::Key_Escape);
      else if (QString(answer) == "close box")
        box->close();
      else
        BoxButton(box, answer)->click();
    });
    const int seenBefore = FBoxes.Seen();
    Click(&Control<TBitBtn>(*FormMain, "BitBtnDel"));
    EXPECT_EQ(seenBefore + 1, FBoxes.Seen()) << answer;
    EXPECT_EQ("Подтверждение", question.caption);
    EXPECT_EQ("Вы действительно хотите удалить документ?", question.text);
    EXPECT_EQ(QMessageBox::Question, question.icon);
    EXPECT_EQ((QStringList{"&Да", "&Нет"}), question.buttons);
    EXPECT_EQ("&Да", question.defaultButton);
    EXPECT_EQ("&Нет", question.escapeButton);
    EXPECT_EQ(3, List().RecordCount()) << answer;
    EXPECT_EQ(recNo, List().RecNo());
    EXPECT_EQ(0, List().ChangeCount());
    EXPECT_EQ(QStringList{"DOC_DATE"}, BoldTitles());
  }
  EXPECT_EQ(3, ServerDocuments());
}

TEST_F(MainWindowTest, ConfirmedDeletionIsStoredAtOnce) {
  ShowMain();
  DeleteConfirmed("Д-002");
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ((QStringList{"Д-001", "Д-003"}), Shown("DOC_NUM"));
  EXPECT_EQ(0, List().ChangeCount());
  EXPECT_EQ(2, ServerDocuments());
  EXPECT_EQ(QStringList{"DOC_NUM"}, BoldTitles());
}

TEST_F(MainWindowTest, ADeletionTheServerRefusesShowsOnePlainBoxAndTheRowComesBack) {
  ShowMain();
  Seeder(FServer.Port()).DeleteDocument(FDocs["Д-002"]);  // someone else was quicker
  SelectDocument("Д-002");
  BoxSeen refusal;
  FBoxes.Press("&Да");
  FBoxes.Press("OK", &refusal);
  Click(&Control<TBitBtn>(*FormMain, "BitBtnDel"));
  EXPECT_EQ(2, FBoxes.Seen());
  EXPECT_EQ(FApp->Title(), refusal.caption);
  EXPECT_EQ(QMessageBox::NoIcon, refusal.icon);
  EXPECT_EQ(QStringList{"OK"}, refusal.buttons);
  EXPECT_EQ("Запись изменена другим пользователем", refusal.text);
  EXPECT_EQ(kByNumber, Shown("DOC_NUM"));
  EXPECT_EQ(0, List().ChangeCount());
}

TEST_F(MainWindowTest, DeletingFromAnEmptyListAsksNothing) {
  ShowMain();
  Control<TDateTimePicker>(*FormMain, "dtpFrom").SetDate(TDateTime::FromDate(QDate(2001, 1, 1)));
  Control<TDateTimePicker>(*FormMain, "dtpTo").SetDate(TDateTime::FromDate(QDate(2001, 1, 31)));
  Click(&Control<TBitBtn>(*FormMain, "bbRefresh"));
  BoxSeen empty;
  FBoxes.Press("OK", &empty);
  Click(&Control<TBitBtn>(*FormMain, "BitBtnDel"));
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ("cdsDocList: Не могу произвести эту операцию - таблица пустая.", empty.text);
  EXPECT_EQ(QMessageBox::Critical, empty.icon);
}

TEST_F(MainWindowTest, CtrlDelOnlyLogsTheDeletionUntilTheNextConfirmedOne) {
  ShowMain();
  Grid().setFocus();
  SelectDocument("Д-001");
  FBoxes.Press("&Да");
  QTest::keyClick(&Grid(), Qt::Key_Delete, Qt::ControlModifier);
  Settle();
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ((QStringList{"Д-002", "Д-003"}), Shown("DOC_NUM"));
  EXPECT_EQ(1, List().ChangeCount());
  EXPECT_EQ(3, ServerDocuments());

  // A reload discards it.
  Click(&Control<TBitBtn>(*FormMain, "bbRefresh"));
  EXPECT_EQ(kByNumber, Shown("DOC_NUM"));
  EXPECT_EQ(3, ServerDocuments());

  // Logged again, then sent with the next deletion confirmed through the button.
  SelectDocument("Д-001");
  FBoxes.Press("&Да");
  QTest::keyClick(&Grid(), Qt::Key_Delete, Qt::ControlModifier);
  Settle();
  DeleteConfirmed("Д-003");
  EXPECT_EQ(3, FBoxes.Seen());
  EXPECT_EQ(QStringList{"Д-002"}, Shown("DOC_NUM"));
  EXPECT_EQ(0, List().ChangeCount());
  EXPECT_EQ(1, ServerDocuments());
}

TEST_F(MainWindowTest, ADeletionThatCannotBeSentStaysLoggedForTheNextOne) {
  ShowMain();
  FServer.Stop();
  SelectDocument("Д-001");
  BoxSeen failure;
  FBoxes.Press("&Да");
  FBoxes.Press("OK", &failure);
  Click(&Control<TBitBtn>(*FormMain, "BitBtnDel"));
  EXPECT_EQ(2, FBoxes.Seen());
  EXPECT_EQ(QMessageBox::Critical, failure.icon);
  EXPECT_TRUE(failure.text.contains("127.0.0.1:")) << failure.text.toStdString();
  EXPECT_EQ((QStringList{"Д-002", "Д-003"}), Shown("DOC_NUM"));
  EXPECT_EQ(1, List().ChangeCount());

  ASSERT_TRUE(FServer.Start()) << FServer.Log().toStdString();
  DMCommon->scCommon.SetPort(FServer.Port());
  DeleteConfirmed("Д-003");
  EXPECT_EQ(3, FBoxes.Seen());
  EXPECT_EQ(QStringList{"Д-002"}, Shown("DOC_NUM"));
  EXPECT_EQ(0, List().ChangeCount());
  EXPECT_EQ(1, ServerDocuments());
}

TEST_F(MainWindowTest, TheListIsNeverChangedInPlace) {
  ShowMain();
  SelectDocument("Д-002");
  const QString before = List().Dump();
  Grid().setFocus();
  QTest::keyClick(&Grid(), Qt::Key_Insert);
  Settle();
  // Each way into editing is expected to fail, and the check below that no box was seen means it
  // does so silently.
  for (auto attempt : {&TClientDataSet::Edit, &TClientDataSet::Insert, &TClientDataSet::Append})
    EXPECT_FALSE(CallHandler([&] { (List().*attempt)(); }));
  Settle();
  EXPECT_EQ(0, FBoxes.Seen());
  EXPECT_EQ(before, List().Dump());
  EXPECT_EQ("Д-002", List().FieldByName("DOC_NUM")->AsString());
}

TEST_F(MainWindowTest, TabCyclesThroughTheControlsInTheirOrderAndAcceleratorsPress) {
  ShowMain();
  FormMain->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FormMain));
  // The focus chain as Tab follows it (the grid itself keeps Tab for its cells).
  QStringList cycle;
  QWidget* const first = &Control<TBitBtn>(*FormMain, "BitBtnAdd");
  QWidget* w = first;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(FormMain) && !w->objectName().startsWith("qt_"))
      cycle << w->objectName();
    w = w->nextInFocusChain();
  } while (w != first && cycle.size() < 20);
  EXPECT_EQ((QStringList{"BitBtnAdd", "BitBtnDel", "BitBtnEdit", "btnClose", "DBGrid", "bbRefresh", "dtpFrom", "dtpTo",
                         "bbClients", "BitBtnReport"}),
            cycle);
  // Tab from a button goes to the next one.
  Control<TBitBtn>(*FormMain, "BitBtnEdit").setFocus();
  QTest::keyClick(&Control<TBitBtn>(*FormMain, "BitBtnEdit"), Qt::Key_Tab);
  EXPECT_EQ(&Control<TButton>(*FormMain, "btnClose"), QApplication::focusWidget());

  // Alt+О presses "&Обновить": a reload for the pickers' period.
  Control<TDateTimePicker>(*FormMain, "dtpFrom").SetDate(TDateTime::FromDate(kToday.addDays(-3)));
  QTest::sendKeyEvent(QTest::Click, FormMain, Qt::Key(0x41E), QStringLiteral("о"), Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Shown("DOC_NUM") == QStringList{"Д-001", "Д-003"}; }, 2000));
  EXPECT_EQ("&Клиенты", Control<TBitBtn>(*FormMain, "bbClients").text());
}

TEST_F(MainWindowTest, TheStartFocusOnAddShowsItsFocusFrame) {
  ShowMain();
  FormMain->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FormMain));
  TBitBtn& add = Control<TBitBtn>(*FormMain, "BitBtnAdd");
  EXPECT_EQ(&add, QApplication::focusWidget());
  // What the style draws the button from: a focus frame is drawn for a
  // keyboard focus only.
  QStyleOptionButton option;
  option.initFrom(&add);
  EXPECT_TRUE(option.state & QStyle::State_HasFocus);
  EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange);
}

TEST_F(MainWindowTest, EnterAndADoubleClickOnARowOpenItAsChangeDoesAndF5Reloads) {
  ShowMain();
  FormMain->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FormMain));
  const struct {
    const char* way;
    const char* number;
  } ways[] = {{"Enter", "Д-001"}, {"Return", "Д-002"}, {"double click", "Д-003"}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    SelectDocument(w.number);
    QString opened;
    WhenDialogActive<TFormDoc> when(FormDoc, [&](TFormDoc& dialog) {
      opened = DMDoc->cdsTitleDOC_NUM->AsString();
      dialog.SetModalResult(mrCancel);
    });
    Grid().setFocus();
    const QString way = w.way;
    if (way == "Enter") {
      QTest::keyClick(&Grid(), Qt::Key_Enter, Qt::KeypadModifier);
    } else if (way == "Return") {
      QTest::keyClick(&Grid(), Qt::Key_Return);
    } else {
      const QRect cell = Grid().visualRect(Grid().model()->index(List().CurrentRow(), ColumnOf("DOC_NUM")));
      // As the window system sends one: a click, then the second press as the double click.
      QTest::mouseClick(Grid().viewport(), Qt::LeftButton, {}, cell.center());
      QTest::mouseDClick(Grid().viewport(), Qt::LeftButton, {}, cell.center());
    }
    Settle();
    EXPECT_TRUE(when.Ran());
    EXPECT_EQ(w.number, opened);
    EXPECT_EQ(nullptr, FormDoc);
  }

  // Another user adds a document; F5 shows it, wherever the focus is.
  Seeder(FServer.Port()).AddDocument("Д-005", kToday, FClients.first, FClients.second, {});
  FormMain->activateWindow();  // no window manager gives it back after the dialogs
  ASSERT_TRUE(QTest::qWaitForWindowActive(FormMain));
  for (const char* focus : {"DBGrid", "BitBtnAdd", "dtpTo"}) {
    SCOPED_TRACE(focus);
    Control<QWidget>(*FormMain, focus).setFocus();
    List().Close();
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    Settle();
    EXPECT_EQ((QStringList{"Д-001", "Д-002", "Д-003", "Д-005"}), Shown("DOC_NUM"));
  }
}

TEST_F(MainWindowTest, CloseEndsTheProgramHavingConnectedOnlyTheListsConnection) {
  ShowMain();
  EXPECT_TRUE(DMCommon->scCommon.Connected());
  Click(&Control<TButton>(*FormMain, "btnClose"));
  EXPECT_TRUE(FApp->Terminated());
  EXPECT_FALSE(DMDoc->scDoc.Connected());
  EXPECT_FALSE(DMReport->scReport.Connected());
  // The list's connection closes as its module is destroyed at the end.
  bool disconnected = false;
  DMCommon->scCommon.BeforeDisconnect = [&](TSocketConnection&) { disconnected = true; };
  FApp.reset();
  EXPECT_TRUE(disconnected);
}

// A period of many documents, put straight into the server's database by the
// database itself (a recursive statement), numbered out of the order the
// server reads them in, so that each part of the list merges into the rows
// before it.
class LongListTest : public ProgramTest {
 protected:
  static constexpr int kDocuments = 40'000;

  void Seed(Seeder& seed) override {
    FFrom = seed.AddClient("ООО «Альфа»");
    FTo = seed.AddClient("АО «Бета»");
    AddDocuments(kDocuments);
  }
  // Documents 1..count dated yesterday, numbered "Н-" and a permutation of
  // 0..count-1, each with a stored total of its number in roubles.
  void AddDocuments(int count) {
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bulk");
      db.setDatabaseName(FServer.DatabaseArg());
      ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
      QSqlQuery q(db);
      ASSERT_TRUE(q.exec("BEGIN IMMEDIATE"));
      ASSERT_TRUE(
          q.prepare("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) "
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                    "SELECT i, printf('Н-%08d', (i * 7919) % ?), ?, ?, ? FROM n"));
      for (const QVariant& value : {QVariant(count), QVariant(count),
                                    QVariant(kToday.addDays(-1).toString(Qt::ISODate)), QVariant(FFrom), QVariant(FTo)})
        q.addBindValue(value);
      ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
      ASSERT_TRUE(q.exec("INSERT INTO doc_totals (DOC_ID, TOTAL) SELECT DOC_ID, DOC_ID * 10000 FROM documents"));
      ASSERT_TRUE(q.exec("COMMIT"));
    }
    QSqlDatabase::removeDatabase("bulk");
  }

  TClientDataSet& List() { return DMCommon->cdsDocList; }
  TListLoader& Loader() { return DMCommon->DocListLoader; }
  TBitBtn& Refresh() { return Control<TBitBtn>(*FormMain, "bbRefresh"); }
  TDBGrid& Grid() { return Control<TDBGrid>(*FormMain, "DBGrid"); }
  // Shows the window, whose first load takes the period's list, and lets the list come whole.
  void ShowMain() {
    FormMain->show();
    WaitForTheWholeList();
  }
  void WaitForTheWholeList() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Loader().Loading(); }, 120'000));
  }
  // Every document once, in ascending order of the number, each with its total.
  void ExpectWholeAndSorted(int documents) {
    ASSERT_EQ(documents, List().RecordCount());
    const int id = List().FieldByName("DOC_ID")->Index(), num = List().FieldByName("DOC_NUM")->Index();
    const int sum = List().FieldByName("DOC_SUM")->Index();
    std::set<int> ids;
    QString previous;
    for (int row = 0; row < documents; ++row) {
      const int docId = List().ValueAt(row, id).AsInteger();
      ids.insert(docId);
      const QString number = List().ValueAt(row, num).AsString();
      ASSERT_LT(previous, number) << "row " << row;
      previous = number;
      ASSERT_EQ(Variant(Currency::FromUnits(docId)), List().ValueAt(row, sum)) << "row " << row;
    }
    EXPECT_EQ(size_t(documents), ids.size());
    EXPECT_EQ(1, *ids.begin());
    EXPECT_EQ(documents, *ids.rbegin());
  }
  // "&Обновить" pressed, without letting the event loop run afterwards.
  void PressRefresh() { QTest::mouseClick(&Refresh(), Qt::LeftButton); }

  int FFrom = 0, FTo = 0;
  ModalAnswerer FBoxes;
};

TEST_F(LongListTest, TheFirstPartIsShownAtOnceAndTheRestArrivesWholeInTheOrderChosen) {
  FormMain->show();  // its first load, left to itself
  ASSERT_TRUE(Loader().Loading());
  const int first = List().RecordCount();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, kDocuments);
  EXPECT_EQ(first, Grid().model()->rowCount());
  EXPECT_EQ(1, List().RecNo());
  WaitForTheWholeList();
  ExpectWholeAndSorted(kDocuments);
  EXPECT_EQ(kDocuments, Grid().model()->rowCount());
  EXPECT_EQ(0, FBoxes.Seen());

  // An order set while the list arrives sorts what has come, and the rest
  // comes in that order; the current record stays current meanwhile.
  PressRefresh();
  ASSERT_TRUE(Loader().Loading());
  List().SetRecNo(3);
  const int current = List().FieldByName("DOC_ID")->AsInteger();
  List().SetIndexFieldNames("DOC_ID");
  WaitForTheWholeList();
  ASSERT_EQ(kDocuments, List().RecordCount());
  const int id = List().FieldByName("DOC_ID")->Index();
  for (int row = 0; row < kDocuments; ++row) ASSERT_EQ(row + 1, List().ValueAt(row, id).AsInteger()) << "row " << row;
  EXPECT_EQ(current, List().FieldByName("DOC_ID")->AsInteger());
  List().SetIndexFieldNames("DOC_NUM");
}

TEST_F(LongListTest, ARefreshDuringTheLoadStartsAfreshAndTheNextListIsWhole) {
  ShowMain();
  PressRefresh();
  const int first = List().RecordCount();
  ASSERT_TRUE(QTest::qWaitFor([&] { return List().RecordCount() > first; }, 60'000));  // some parts came
  ASSERT_TRUE(Loader().Loading());
  PressRefresh();
  EXPECT_EQ(first, List().RecordCount());  // the earlier rows went with the list they came in
  WaitForTheWholeList();
  ExpectWholeAndSorted(kDocuments);
  EXPECT_EQ(0, FBoxes.Seen());
}

TEST_F(LongListTest, ClosingTheWindowDuringTheLoadStopsItAndTheConnectionServesTheNextRequest) {
  ShowMain();
  PressRefresh();
  ASSERT_TRUE(Loader().Loading());
  const int first = List().RecordCount();
  Control<TButton>(*FormMain, "btnClose").click();
  EXPECT_TRUE(FApp->Terminated());
  EXPECT_FALSE(Loader().Loading());
  EXPECT_FALSE(DMCommon->scCommon.ListArriving());
  DrainEvents();
  EXPECT_EQ(first, List().RecordCount());  // nothing more came
  EXPECT_EQ("АО «Бета»", DMCommon->GetClientName(FTo));
  PressRefresh();
  WaitForTheWholeList();
  ExpectWholeAndSorted(kDocuments);
}

// The confirmation's box lets parts arrive; the deletion's request takes the
// rest of the list first, which then comes into the list from the event loop.
TEST_F(LongListTest, ADeletionDuringTheLoadReachesTheServerAndTheRestStillComes) {
  ShowMain();
  PressRefresh();
  ASSERT_TRUE(Loader().Loading());
  List().SetRecNo(2);
  const int docId = List().FieldByName("DOC_ID")->AsInteger();
  const QString number = List().FieldByName("DOC_NUM")->AsString();
  FBoxes.Press("&Да");
  QTest::mouseClick(&Control<TBitBtn>(*FormMain, "BitBtnDel"), Qt::LeftButton);
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ(0, List().ChangeCount());
  WaitForTheWholeList();
  EXPECT_EQ(kDocuments - 1, List().RecordCount());
  EXPECT_FALSE(List().Locate("DOC_ID", {Variant(docId)}));
  EXPECT_EQ(kDocuments - 1, int(Seeder(FServer.Port()).Documents(kToday.addDays(-7), kToday).size()));
  EXPECT_FALSE(List().Locate("DOC_NUM", {Variant(number)}));
  EXPECT_EQ(1, FBoxes.Seen());
}

TEST_F(LongListTest, AListBeyondTheClientsMemoryBoundIsRefusedNamingItAndThePeriodGoes) {
  DMCommon->scCommon.SetMaxListBytes(1024 * 1024);
  BoxSeen seen;
  FBoxes.Press("OK", &seen);
  FormMain->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBoxes.Idle() && !Loader().Loading(); }, 60'000));
  DrainEvents();
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ(QStringLiteral("Список слишком велик: в памяти клиента он занял бы больше 1 МБ, допустимых для одного "
                           "списка. Выберите период короче."),
            seen.text);
  EXPECT_FALSE(List().Active());
  EXPECT_EQ(0, Grid().model()->rowCount());

  // With room enough, the same period comes whole over the same connection.
  DMCommon->scCommon.SetMaxListBytes(TSocketConnection::DefaultMaxListBytes());
  PressRefresh();
  WaitForTheWholeList();
  ExpectWholeAndSorted(kDocuments);
}

// More rows than a frame may hold together (256 MiB at 115 bytes a row): the
// list was refused as a reply beyond the frame bound.
class ListBeyondTheFrameBoundTest : public LongListTest {
 protected:
  static constexpr int kBeyond = 2'400'000;
  void Seed(Seeder& seed) override {
    FFrom = seed.AddClient(QString("ООО «%1»").arg(QString(30, QChar(u'А'))));
    FTo = seed.AddClient(QString("АО «%1»").arg(QString(30, QChar(u'Б'))));
    AddDocuments(kBeyond);
  }
};

TEST_F(ListBeyondTheFrameBoundTest, ArrivesWhole) {
#ifdef DOCREG_ASAN
  GTEST_SKIP() << "2.4 million rows take minutes under the sanitizer; the parts' logic is the 40,000 rows' above";
#endif
  ShowMain();
  EXPECT_EQ(0, FBoxes.Seen());
  ExpectWholeAndSorted(kBeyond);
}

}  // namespace
