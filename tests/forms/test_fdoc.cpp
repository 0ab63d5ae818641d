// Document editing end to end: the real tavrel on a free port, the real data
// modules, main window and document dialog offscreen, typed into as a user
// types; every test checks what the server holds afterwards.
#include "forms/FClient.h"
#include "forms/FDoc.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "platform/net/remotemodules.h"
#include "platform/ui/application.h"
#include "platform/ui/dbedit.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dbnavigator.h"
#include "platform/ui/tbitbtn.h"
#include "platform/ui/tpanel.h"
#include "tests/forms/dialog_script.h"
#include "tests/forms/program_fixture.h"
#include "tests/forms/seed.h"
#include "tests/support/controls.h"
#include "tests/support/event_wait.h"
#include "tests/support/fakepeer.h"
#include "tests/support/modal_answer.h"
#include "tests/support/qt_printers.h"
#include "tests/support/typing.h"

#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Taken once at start-up and shared by seeding, typing and checking, so the tests' own dates agree
// with each other even if a run crosses midnight.
const QDate kToday = QDate::currentDate();
// Expected texts are built with this locale explicitly, so they don't follow whatever default
// locale a test has set.
const QLocale kRussian(QLocale::Russian, QLocale::Russia);

}  // namespace

// Readable failures.
inline void PrintTo(const Currency& value, std::ostream* out) { *out << value.ToString(QLocale::c()).toStdString(); }
// Defined outside the unnamed namespace because gtest finds PrintTo by argument-dependent lookup,
// in the namespace of the printed type. Numbers go out in the C locale, so a failure reads the
// same under any regional settings.
inline void PrintTo(const SeedLine& l, std::ostream* out) {
  *out << "{" << l.LineNum << ", \"" << l.Content.toStdString() << "\", "
       << l.Count.ToString(QLocale::c()).toStdString() << ", " << l.Price.ToString(QLocale::c()).toStdString() << "}";
}

namespace {

// Amounts in the tests are written with a decimal point and parsed in the C locale, whatever the
// user's locale is. Strings that get typed into the dialog must use the user's separator instead.
Currency C(const char* text) { return Currency::Parse(QString::fromLatin1(text), QLocale::c()); }

using TScript = WhenDialogActive<TFormDoc>::TScript;

// The user's regional settings are Russian unless a test says otherwise.
class DocDialogTest : public RussianProgramTest {
 protected:
  void Seed(Seeder& seed) override {
    FAlpha = seed.AddClient("ООО «Альфа»");
    FBeta = seed.AddClient("АО «Бета»");
    FVector = seed.AddClient("ИП Вектор");
    FStored = seed.AddDocument("Д-001", kToday.addDays(-1), FAlpha, FBeta,
                               {{1, "Бумага", C("2"), C("10.5")}, {2, "Краска", C("1"), C("3")}});
  }

  // The list and its buttons are used through the main window, so it has to be visible and its
  // pending events handled before anything is clicked.
  void ShowMain() {
    FormMain->show();
    DrainEvents();
  }
  // Opens the dialog with "open" and runs "script" in it; the script ends it.
  void InDialog(const std::function<void()>& open, TScript script) {
    // The watcher has to be armed before open() is called: the dialog runs inside that call, which
    // comes back once the script has ended it.
    WhenDialogActive<TFormDoc> when(FormDoc, [script = std::move(script)](TFormDoc& dialog) {
      // Keys go to the focus widget of the active window.
      EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
      script(dialog);
    });
    open();
    // Without this check a dialog that failed to open would let the test pass, since none of the
    // expectations inside the script would have run.
    EXPECT_TRUE(when.Ran()) << "the document dialog never became the active window";
    DrainEvents();
    // The global pointer must be null again after the dialog has closed; a leftover would also
    // confuse the next InDialog, which watches the same pointer.
    EXPECT_EQ(nullptr, FormDoc);
  }
  void NewDocument(TScript script) {
    ShowMain();
    InDialog([] { Click(&Control<TBitBtn>(*FormMain, "BitBtnAdd")); }, std::move(script));
  }
  // Moves the list to the row with this number and presses the edit button, which works on the
  // current row. The number must therefore be in the loaded list; a document whose date may leave
  // the list's period is opened by identifier instead.
  void EditDocument(const QString& number, TScript script) {
    ShowMain();
    // A failed ASSERT leaves this helper alone, not the calling test, so the test's later checks
    // still run and report as well.
    ASSERT_TRUE(DMCommon->cdsDocList.Locate("DOC_NUM", {Variant(number)}));
    InDialog([] { Click(&Control<TBitBtn>(*FormMain, "BitBtnEdit")); }, std::move(script));
  }

  // Events are drained after the click so that what it queued, such as repaints and deferred
  // deletions, has happened before the caller looks.
  static void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    DrainEvents();
  }
  // Keys go to the focus widget of the active window. Without a window
  // manager nothing gives the activation back once a box or picker closed.
  static void WaitUntilActive(QWidget* control) {
    control->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(control->window()));
  }
  // Selecting all first makes the typed text replace what the box held. The text stays in the
  // box's editor until focus leaves it or the dialog takes it over.
  static void TypeInto(QLineEdit* box, const QString& text) {
    WaitUntilActive(box);
    box->setFocus();
    box->selectAll();
    Type(box, text);
  }
  // Picks the client of that name through the directory dialog.
  static void PickClient(QAbstractButton* button, const QString& name) {
    // Armed before the click for the same reason as in InDialog: the directory runs modally inside
    // the click. The row is found in the directory's own data set and then confirmed with its OK
    // button.
    WhenDialogActive<TFormClients> when(FormClients, [name](TFormClients& clients) {
      ASSERT_TRUE(DMCommon->cdsClient.Locate("NAME", {Variant(name)}));
      QTest::mouseClick(&Control<TBitBtn>(clients, "bbOK"), Qt::LeftButton);
    });
    Click(button);
    EXPECT_TRUE(when.Ran());
  }
  static TClientDataSet& Lines() { return DMDoc->cdsBody; }
  // A new row at the end of the grid with these cells typed (line number,
  // content, quantity, price), not posted yet.
  static void TypeLine(TFormDoc& dialog, const QStringList& cells) {
    // Leaves the last cell in edit on purpose: Tab is sent between cells, not after the last.
    // Callers use this to test a half-typed row, and an empty list of cells just opens a new row.
    TDBGrid& grid = Control<TDBGrid>(dialog, "dbgBody");
    WaitUntilActive(&grid);
    grid.setFocus();
    // An empty grid has no last row to step down from, so the row is opened with Insert. Otherwise
    // Ctrl+End goes to the last row and Down from there appends a new one.
    if (Lines().RecordCount() == 0) {
      Key(&grid, Qt::Key_Insert);
    } else {
      Key(&grid, Qt::Key_End, Qt::ControlModifier);
      Key(&grid, Qt::Key_Down);
    }
    // The cursor may stand in any column after the previous line, so typing starts from the first
    // one, the line number.
    Key(&grid, Qt::Key_Home);
    for (qsizetype i = 0; i < cells.size(); ++i) {
      if (i > 0) Key(&grid, Qt::Key_Tab);
      Type(&grid, cells[i]);
    }
  }
  // Posting through the navigator also takes the cell still in edit and sends the row to the
  // server. A refusal shows up as a message box during this click, so its answer must be queued
  // beforehand.
  static void PostLine(TFormDoc& dialog) { Click(Control<TDBNavigator>(dialog, "DBNavigator1").Button(nbPost)); }
  static void AddLine(TFormDoc& dialog, const QStringList& cells) {
    TypeLine(dialog, cells);
    PostLine(dialog);
  }
  // The header of a new document, its parties picked through the directory.
  void TypeHeader(TFormDoc& dialog, const QString& number, const QString& from, const QString& to) {
    // The date is typed in the Russian short format, so this helper suits tests that keep the
    // fixture's Russian settings. The parties can't be typed, since their boxes are read-only, and
    // go through the directory.
    TypeInto(&Control<TDBEdit>(dialog, "DBEdit1"), number);
    TypeInto(&Control<TDBEdit>(dialog, "DBEdit2"), kRussian.toString(kToday, QLocale::ShortFormat));
    PickClient(&Control<TBitBtn>(dialog, "BitBtnFrom"), from);
    PickClient(&Control<TBitBtn>(dialog, "BitBtnTo"), to);
  }
  // The text the user sees, rounded to two decimals. Where the fourth decimal matters, tests ask
  // DMDoc->GetDocSumma() instead.
  static QString Total(TFormDoc& dialog) { return Control<TDBEdit>(dialog, "DBEdit5").text(); }
  // The expected display of a total or a line amount: grouped, two decimals, no currency sign. The
  // price column is different and shows the regional money format.
  static QString Money2(const char* value) { return C(value).Format("# ##0.00", kRussian); }

  // A new connection of its own on each call, so what it reads is what the server holds and not
  // what the program has cached or has yet to send.
  Seeder Other() { return Seeder(FServer.Port()); }
  // Gives 0 when no document has the number, which the tests use as "not stored". It looks 30 days
  // either side of today, so a document dated outside that span counts as missing.
  int DocumentNumbered(const QString& number) {
    for (const auto& [num, id] : Other().Documents(kToday.addDays(-30), kToday.addDays(30)))
      if (num == number) return id;
    return 0;
  }
  // The server's current document for the program's own connection, seen
  // through the lines it gives: none for 0.
  int CurrentDocumentLines() {
    // Uses the program's own line data set and closes it afterwards, so call it once the dialog is
    // gone; in an open dialog it would close the grid's data.
    Lines().Open();
    const int count = Lines().RecordCount();
    Lines().Close();
    return count;
  }
  // Changes the database under the running server, as a damaged file would.
  void RunSql(const QString& sql) {
    // Needs the sqlite3 command-line tool on the path. A tool that doesn't start or takes over ten
    // seconds fails the first check, a rejected statement the second.
    QProcess sqlite;
    sqlite.start("sqlite3", {FServer.DatabaseArg(), sql});
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    ASSERT_EQ(0, sqlite.exitCode()) << sqlite.readAllStandardError().toStdString();
  }
  // Counts lines whose document doesn't exist. Such lines can't be seen through any document, so
  // the database itself has to be asked.
  int OrphanLines() {
    QProcess sqlite;
    sqlite.start("sqlite3", {FServer.DatabaseArg(),
                             "SELECT COUNT(*) FROM lines WHERE DOC_ID NOT IN (SELECT DOC_ID FROM documents)"});
    sqlite.waitForFinished(10000);
    return sqlite.readAllStandardOutput().trimmed().toInt();
  }

  // Answers message boxes and leaves other modal windows alone, since the document and client
  // dialogs are driven by scripts. Seen() counts over the whole test, so loops compare it with the
  // count they started from.
  ModalAnswerer FBoxes{TModalKinds::MessageBoxesOnly};
  // Identifiers the server gave in Seed; 0 means not seeded yet.
  int FAlpha = 0, FBeta = 0, FVector = 0, FStored = 0;
};

TEST_F(DocDialogTest, TheWindowAsDesigned) {
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    EXPECT_EQ("Документ", dialog.windowTitle());
    // The designed pixels, scaled to the window's font; the size stays fixed.
    const TLayoutScale scale = dialog.Scale();
    EXPECT_TRUE(scale == LayoutScaleFor(dialog.font())) << scale.X << " x " << scale.Y;
    const auto x = [&](int designed) { return qRound(designed * scale.X); };
    const auto y = [&](int designed) { return qRound(designed * scale.Y); };
    // Scales both edges and takes the difference, instead of scaling the width. At a scale of
    // 1.25, left 390 gives 488 and right 465 gives 581, a width of 93, where 75 scaled alone would
    // give 94. The -1 is there because QRect's corner points are inclusive.
    const auto designed = [&](int left, int top, int width, int height) {
      return QRect(QPoint(x(left), y(top)), QPoint(x(left + width) - 1, y(top + height) - 1));
    };
    EXPECT_EQ(QSize(x(468), y(373)), dialog.size());
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(dialog.size(), dialog.minimumSize());
    EXPECT_EQ(dialog.size(), dialog.maximumSize());
    EXPECT_EQ(designed(4, 136, 461, 197), Control<TDBGrid>(dialog, "dbgBody").geometry());
    EXPECT_EQ(designed(436, 40, 29, 22), Control<TBitBtn>(dialog, "BitBtnFrom").geometry());
    EXPECT_EQ(designed(0, 338, 468, 35), Control<TPanel>(dialog, "Panel1").geometry());
    // Anchored to the right of the panel, which does not grow: where designed.
    EXPECT_EQ(designed(390, 4, 75, 25), Control<TBitBtn>(dialog, "BitBtnCancel").geometry());
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    const QPoint centre = dialog.screen()->availableGeometry().center();
    // Two pixels of slack, as halving odd sizes rounds the centre in each direction.
    EXPECT_LE((dialog.frameGeometry().center() - centre).manhattanLength(), 2);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(&Control<TDBEdit>(dialog, "DBEdit1"), QApplication::focusWidget());

    // Tab goes through the controls in their order; the grey boxes are not on the way.
    QWidget* order[] = {&Control<TDBEdit>(dialog, "DBEdit2"), &Control<TBitBtn>(dialog, "BitBtnFrom"),
                        &Control<TBitBtn>(dialog, "BitBtnTo"), &Control<TDBGrid>(dialog, "dbgBody")};
    // The walk starts from DBEdit1, which was just checked to have the focus, so the first Tab
    // must land on DBEdit2.
    for (QWidget* next : order) {
      Key(&dialog, Qt::Key_Tab);
      EXPECT_EQ(next, QApplication::focusWidget()) << next->objectName().toStdString();
    }
    for (QLineEdit* grey : {&Control<TDBEdit>(dialog, "DBEdit3"), &Control<TDBEdit>(dialog, "DBEdit4"),
                            &Control<TDBEdit>(dialog, "DBEdit5")}) {
      EXPECT_FALSE(grey->focusPolicy() & Qt::TabFocus);
      // The box is filled with the button colour, which is what makes a read-only box look grey.
      EXPECT_EQ(grey->palette().color(QPalette::Button), grey->palette().color(QPalette::Base));
    }

    EXPECT_EQ(TBitBtn::sgGreenTick, Control<TBitBtn>(dialog, "BitBtnOK").StockGlyph());
    // A default button would be pressed by Enter in a header box and end the dialog; the Return
    // key sent further down checks the same from the user's side.
    EXPECT_FALSE(Control<TBitBtn>(dialog, "BitBtnOK").isDefault());
    EXPECT_EQ(TBitBtn::sgRedTick, Control<TBitBtn>(dialog, "BitBtnFrom").StockGlyph());
    EXPECT_EQ(TBitBtn::sgRedTick, Control<TBitBtn>(dialog, "BitBtnTo").StockGlyph());
    EXPECT_TRUE(Control<TBitBtn>(dialog, "BitBtnFrom").text().isEmpty());
    EXPECT_EQ("Выбрать поставщика", Control<TBitBtn>(dialog, "BitBtnFrom").toolTip());
    EXPECT_EQ("Выбрать получателя", Control<TBitBtn>(dialog, "BitBtnTo").toolTip());
    EXPECT_EQ("Отмена", Control<TBitBtn>(dialog, "BitBtnCancel").text());

    TDBGrid& grid = Control<TDBGrid>(dialog, "dbgBody");
    // Compared as a whole set, so an option added by mistake fails the test just as a missing one
    // does.
    EXPECT_EQ(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgTabs | dgConfirmDelete |
                  dgCancelOnExit | dgEnterMovesToNextCell,
              grid.Options());
    QStringList titles;
    for (int i = 0; i < grid.ColumnCount(); ++i)
      titles << grid.model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    // Four columns show their plain field names and the computed amount has a caption of its own.
    // The order matters beyond looks: TypeLine tabs through the columns, and the tests index cells
    // by these positions.
    EXPECT_EQ((QStringList{"LINE_NUM", "CONTENT", "COUNT_NUM", "PRICE", "Сумма"}), titles);
    // The content column is 250 digits wide: the grid scrolls sideways. Its
    // margin of 8 designed pixels is scaled; the digits are the font's own.
    const int digit = grid.fontMetrics().horizontalAdvance('0');
    EXPECT_EQ(250 * digit + x(8), grid.columnWidth(1));
    EXPECT_GT(grid.horizontalHeader()->length(), grid.viewport()->width());

    // The header as stored, the names looked up, the lines with their amounts.
    EXPECT_EQ("Д-001", Control<TDBEdit>(dialog, "DBEdit1").text());
    EXPECT_EQ(kRussian.toString(kToday.addDays(-1), QLocale::ShortFormat), Control<TDBEdit>(dialog, "DBEdit2").text());
    EXPECT_EQ("ООО «Альфа»", Control<TDBEdit>(dialog, "DBEdit3").text());
    EXPECT_EQ("АО «Бета»", Control<TDBEdit>(dialog, "DBEdit4").text());
    // 2 × 10.5 + 1 × 3 = 24.
    EXPECT_EQ(Money2("24"), Total(dialog));
    const QAbstractItemModel& cells = *grid.model();
    EXPECT_EQ(kRussian.toCurrencyString(10.5), cells.index(0, 3).data().toString());  // the regional money format
    EXPECT_EQ("2", cells.index(0, 2).data().toString());                              // a quantity is a number
    EXPECT_EQ(Money2("21"), cells.index(0, 4).data().toString());
    EXPECT_EQ(Money2("3"), cells.index(1, 4).data().toString());

    // Enter in a header box does not end the dialog; Esc ends it with cancel.
    TDBEdit& number = Control<TDBEdit>(dialog, "DBEdit1");
    number.setFocus();
    Key(&number, Qt::Key_Return);
    DrainEvents();
    EXPECT_TRUE(dialog.isVisible());
    Key(&number, Qt::Key_Escape);
  });
  // Cancelling without changes asks nothing, and both data sets are closed again, ready for the
  // next edit to open them.
  EXPECT_EQ(0, FBoxes.Seen());
  EXPECT_FALSE(DMDoc->cdsTitle.Active());
  EXPECT_FALSE(Lines().Active());
}

TEST_F(DocDialogTest, MoneyFollowsTheUsersRegionalFormat) {
  // Replaces the fixture's Russian default before the dialog is opened, so the cells are formatted
  // by the new settings from the start.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    const QAbstractItemModel& cells = *Control<TDBGrid>(dialog, "dbgBody").model();
    EXPECT_EQ("$10.50", cells.index(0, 3).data().toString());
    EXPECT_EQ("2", cells.index(0, 2).data().toString());
    EXPECT_EQ("21.00", cells.index(0, 4).data().toString());
    // Typed in the user's own decimal separator.
    AddLine(dialog, {"3", "Клей", "1.25", "4"});
    // 1.25 × 4 = 5 on top of 24. Had the point been dropped as a foreign separator, the quantity
    // would be 125 and the total far off.
    EXPECT_EQ("29.00", Total(dialog));
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  // The line is on the server although the dialog was cancelled: a posted line of a stored
  // document stays.
  EXPECT_EQ(C("1.25"), Other().Document(FStored).Lines.at(2).Count);
}

TEST_F(DocDialogTest, ANewDocumentTypedLineByLineIsStoredAndListed) {
  ShowMain();
  // Sorted by date first: the reload must keep that order.
  DMCommon->cdsDocList.SetIndexFieldNames("DOC_DATE");
  // The third line holds a character outside the basic plane, two UTF-16 units in a QString, which
  // must survive typing, the wire and the database unbroken.
  const std::vector<SeedLine> typed = {{1, "Бумага А4", C("3"), C("2.5")},
                                       {2, "Скрепки", C("10"), C("0.35")},
                                       {3, "Папка 🗂", C("1"), C("199.99")}};
  NewDocument([&](TFormDoc& dialog) {
    EXPECT_TRUE(Control<TDBEdit>(dialog, "DBEdit1").text().isEmpty());
    EXPECT_TRUE(Control<TDBEdit>(dialog, "DBEdit3").text().isEmpty());
    EXPECT_EQ(Money2("0"), Total(dialog));
    EXPECT_EQ(0, Lines().RecordCount());
    TypeHeader(dialog, "Н-100", "ИП Вектор", "ООО «Альфа»");
    EXPECT_EQ("ИП Вектор", Control<TDBEdit>(dialog, "DBEdit3").text());
    EXPECT_EQ("ООО «Альфа»", Control<TDBEdit>(dialog, "DBEdit4").text());
    EXPECT_EQ(FVector, DMDoc->cdsTitleFROM_ID->AsInteger());
    // Each posted line is on the server at once: the total shown is the server's.
    const char* totals[] = {"7.5", "11", "210.99"};
    for (size_t i = 0; i < typed.size(); ++i) {
      const SeedLine& l = typed[i];
      AddLine(dialog, {QString::number(l.LineNum), l.Content, l.Count.ToString(kRussian), l.Price.ToString(kRussian)});
      EXPECT_EQ(Money2(totals[i]), Total(dialog)) << i;
      // No changes left waiting means the server accepted the row when it was posted, not merely
      // that the client kept it.
      EXPECT_EQ(0, Lines().ChangeCount());
    }
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
  });
  EXPECT_EQ(0, FBoxes.Seen());
  const int id = DocumentNumbered("Н-100");
  ASSERT_NE(0, id);
  const StoredDocument stored = Other().Document(id);
  EXPECT_EQ(kToday, stored.Date);
  EXPECT_EQ(FVector, stored.FromId);
  EXPECT_EQ(FAlpha, stored.ToId);
  EXPECT_EQ(typed, stored.Lines);
  EXPECT_EQ(C("210.99"), stored.Total);
  // The list was loaded again, in the order it had.
  TClientDataSet& list = DMCommon->cdsDocList;
  EXPECT_EQ("DOC_DATE", list.IndexFieldNames());
  EXPECT_TRUE(list.Locate("DOC_NUM", {Variant(QStringLiteral("Н-100"))}));
  // The list is sorted by date and the seeded document is from yesterday, so the new one, dated
  // today, must be last if the order survived the reload.
  list.Last();
  EXPECT_EQ("Н-100", list.FieldByName("DOC_NUM")->AsString());  // the latest date
  // The new document has three lines, so getting none shows that the server's current document was
  // reset when the dialog closed.
  EXPECT_EQ(0, CurrentDocumentLines());
}

TEST_F(DocDialogTest, EditingAnExistingDocumentStoresHeaderAndLines) {
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    TypeInto(&Control<TDBEdit>(dialog, "DBEdit1"), "Д-001/2");
    PickClient(&Control<TBitBtn>(dialog, "BitBtnTo"), "ИП Вектор");
    // The second line's price changes; the header waits for OK.
    TDBGrid& grid = Control<TDBGrid>(dialog, "dbgBody");
    WaitUntilActive(&grid);
    grid.setFocus();
    // Down goes to the second row, Home to the line number, and three steps right reach PRICE, the
    // fourth column. Typing there replaces the old value.
    Key(&grid, Qt::Key_Down);
    Key(&grid, Qt::Key_Home);
    for (int column = 0; column < 3; ++column) Key(&grid, Qt::Key_Right);
    Type(&grid, "4");
    PostLine(dialog);
    // 2 × 10.5 + 1 × 4 = 25, already counted by the server.
    EXPECT_EQ(Money2("25"), Total(dialog));
    // The changed line is stored by now but the header is not: lines go when they are posted, the
    // header goes with OK.
    EXPECT_EQ("Д-001", Other().Document(FStored).Number);
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
  });
  const StoredDocument stored = Other().Document(FStored);
  EXPECT_EQ("Д-001/2", stored.Number);
  EXPECT_EQ(FVector, stored.ToId);
  EXPECT_EQ(C("4"), stored.Lines.at(1).Price);
  EXPECT_EQ(C("25"), stored.Total);
  EXPECT_TRUE(DMCommon->cdsDocList.Locate("DOC_NUM", {Variant(QStringLiteral("Д-001/2"))}));
}

// Cancel treats the two cases differently. Lines are sent as they are posted, so those of a stored
// document remain and just the header's changes are lost. A new document has no stored header for
// its lines to belong to, so they must go with it.
TEST_F(DocDialogTest, CancelKeepsPostedLinesOfAStoredDocumentAndDropsThoseOfANewOne) {
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    TypeInto(&Control<TDBEdit>(dialog, "DBEdit1"), "Не сохранится");
    AddLine(dialog, {"3", "Клей", "2", "5"});
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  StoredDocument stored = Other().Document(FStored);
  EXPECT_EQ("Д-001", stored.Number);
  ASSERT_EQ(3u, stored.Lines.size());
  EXPECT_EQ((SeedLine{3, "Клей", C("2"), C("5")}), stored.Lines[2]);

  NewDocument([&](TFormDoc& dialog) {
    TypeHeader(dialog, "Н-200", "ИП Вектор", "АО «Бета»");
    AddLine(dialog, {"1", "Клей", "2", "5"});
    EXPECT_EQ(Money2("10"), Total(dialog));
    QWidget* box = &Control<TDBEdit>(dialog, "DBEdit1");
    // Esc is sent from a header box because in the grid it first belongs to the row being edited
    // and would not necessarily end the dialog.
    box->setFocus();
    Key(box, Qt::Key_Escape);
  });
  EXPECT_EQ(0, DocumentNumbered("Н-200"));
  // The new document's line did reach the server, as its total showed, so it isn't enough that the
  // document is missing: the line must be gone too.
  EXPECT_EQ(0, OrphanLines());
  EXPECT_EQ(0, FBoxes.Seen());
}

TEST_F(DocDialogTest, OkWithARequiredHeaderFieldMissingNamesTheFirstAndKeepsTheDialog) {
  struct Case {
    bool number, date, from;
    const char* field;
  };
  // Each case fills in one field more than the one before, so the field named in the message must
  // be the first one still empty, in the order number, date, supplier, recipient.
  const Case cases[] = {
      {false, false, false, "DOC_NUM"},
      {true, false, false, "DOC_DATE"},
      {true, true, false, "FROM_ID"},
      {true, true, true, "TO_ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    BoxSeen refusal;
    // The answer is queued before the dialog opens, because the box blocks the click that raises
    // it. What the box showed is copied to refusal for the checks after the dialog.
    FBoxes.Press("OK", &refusal);
    const int boxesBefore = FBoxes.Seen();
    NewDocument([&](TFormDoc& dialog) {
      ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
      if (c.number) TypeInto(&Control<TDBEdit>(dialog, "DBEdit1"), "Н-300");
      if (c.date) TypeInto(&Control<TDBEdit>(dialog, "DBEdit2"), kRussian.toString(kToday, QLocale::ShortFormat));
      if (c.from) PickClient(&Control<TBitBtn>(dialog, "BitBtnFrom"), "АО «Бета»");
      // Focus is moved to the button first, so finding it on a header box afterwards proves that
      // the refusal put it there.
      Control<TBitBtn>(dialog, "BitBtnOK").setFocus();
      Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
      EXPECT_EQ(boxesBefore + 1, FBoxes.Seen());
      EXPECT_TRUE(dialog.isVisible());
      const QString field = QString::fromLatin1(c.field);
      // Just the number and the date have boxes the user can type in, so the focus is checked for
      // those two; for the parties the message is enough.
      if (field == "DOC_NUM") {
        EXPECT_EQ(&Control<TDBEdit>(dialog, "DBEdit1"), dialog.focusWidget());
      } else if (field == "DOC_DATE") {
        EXPECT_EQ(&Control<TDBEdit>(dialog, "DBEdit2"), dialog.focusWidget());
      }
      Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
    });
    EXPECT_EQ(QStringLiteral("Поле '%1' должно быть введено.").arg(c.field), refusal.text);
    EXPECT_EQ(QMessageBox::Critical, refusal.icon);
  }
  EXPECT_EQ(0, DocumentNumbered("Н-300"));
}

TEST_F(DocDialogTest, LineAmountsAreExactAndAgreeWithTheServersTotal) {
  struct Case {
    const char *count, *price;  // typed, in the user's format
    const char* amount;         // the exact amount, four decimals
  };
  // Amounts are rounded to four decimals, halves to even. 0.0001 × 0.5 = 0.00005 lies between 0
  // and 0.0001 and gives 0; 0.0003 × 0.5 = 0.00015 lies between 0.0001 and 0.0002 and gives
  // 0.0002. The last product is 12193263111.2635269 before rounding.
  const Case cases[] = {
      {"3", "2,5", "7.5"},
      {"0,0001", "0,5", "0"},  // the half goes to the even neighbour
      {"0,0003", "0,5", "0.0002"},
      {"123456,789", "98765,4321", "12193263111.2635"},
  };
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    // Incremented before use, so the lines are numbered from 11 and don't collide with the seeded
    // 1 and 2.
    int lineNum = 10;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.count + std::string(" × ") + c.price);
      // Asked from the server before and after each line, because the total box shows two decimals
      // and would hide a difference in the last two.
      const Currency before = DMDoc->GetDocSumma();
      AddLine(dialog, {QString::number(++lineNum), "Строка", c.count, c.price});
      EXPECT_EQ(C(c.amount), DMDoc->cdsBodyRowSum->AsCurrency());
      // To the last of the four decimals, the server's total grew by the client's amount.
      EXPECT_EQ(C(c.amount), DMDoc->GetDocSumma() - before);
    }
    // A null price counts as 0 (the server refuses the line; it is only computed here).
    FBoxes.Press("OK");
    // With the field required, the client would stop the post itself and the row with a null price
    // would not get as far as this test needs. The field belongs to the data module, which
    // outlives the dialog, hence the reset below.
    DMDoc->cdsBodyPRICE->SetRequired(false);
    // Three cells for four columns: the price is left untouched and so stays null, which is not
    // the same as a typed 0.
    TypeLine(dialog, {"99", "Без цены", "5"});
    PostLine(dialog);
    EXPECT_TRUE(DMDoc->cdsBodyPRICE->IsNull());
    EXPECT_EQ(Currency(), DMDoc->cdsBodyRowSum->AsCurrency());
    DMDoc->cdsBodyPRICE->SetRequired(true);
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
}

TEST_F(DocDialogTest, AmountsThatAreNotNumbersAreRefusedAndNothingIsStored) {
  BoxSeen refusal;
  FBoxes.Press("OK", &refusal);
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    TypeLine(dialog, {"3", "Клей", "два"});
    // The text is converted when the cell is left, not while typing, so the box appears on this
    // Tab.
    Key(&Control<TDBGrid>(dialog, "dbgBody"), Qt::Key_Tab);  // leaves the quantity
    EXPECT_EQ(1, FBoxes.Seen());
    // The refused text must not end up in the field as 0 or any other value.
    EXPECT_TRUE(DMDoc->cdsBodyCOUNT_NUM->IsNull());
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  EXPECT_EQ("'два' не является денежным значением.", refusal.text);
  EXPECT_EQ(2u, Other().Document(FStored).Lines.size());
}

TEST_F(DocDialogTest, ALineNumberThatIsNotPositiveIsRefusedAsTheMessageSays) {
  const char* refused[] = {"-1", "0"};
  // Sized once before the addresses of its elements are handed to Press; growing it later would
  // move the elements and leave those addresses dangling.
  std::vector<BoxSeen> refusals(std::size(refused));
  for (BoxSeen& refusal : refusals) FBoxes.Press("OK", &refusal);
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    TDBGrid& grid = Control<TDBGrid>(dialog, "dbgBody");
    for (const char* number : refused) {
      SCOPED_TRACE(number);
      const int boxes = FBoxes.Seen();
      // The cell is still in edit here; the Tab that follows hands the number to the field and
      // brings up the refusal.
      TypeLine(dialog, {number});
      Key(&grid, Qt::Key_Tab);
      EXPECT_EQ(boxes + 1, FBoxes.Seen());
      EXPECT_EQ(3, DMDoc->cdsBodyLINE_NUM->AsInteger());  // the value it had, the next number
      // Drops the open row so that the next pass begins with a fresh one, again numbered 3.
      Lines().Cancel();
    }
    // Numbers needn't be consecutive: 1000 straight after 2 is accepted.
    AddLine(dialog, {"1000", "Клей", "1", "1"});
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
  });
  for (const BoxSeen& refusal : refusals) EXPECT_EQ("Только положительные номера, пожалуйста.", refusal.text);
  EXPECT_EQ(2, FBoxes.Seen());
  const StoredDocument stored = Other().Document(FStored);
  ASSERT_EQ(3u, stored.Lines.size());
  EXPECT_EQ(1000, stored.Lines.at(2).LineNum);
}

TEST_F(DocDialogTest, AConfirmedDeletionIsSentAtOnceAndTheTotalIsTheServers) {
  // Answers are used in the order they are queued: the first deletion is declined, the second
  // confirmed.
  FBoxes.Press("Отмена");  // "Удалить запись?"
  FBoxes.Press("OK");
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    TDBGrid& grid = Control<TDBGrid>(dialog, "dbgBody");
    grid.setFocus();
    Key(&grid, Qt::Key_Delete, Qt::ControlModifier);  // declined
    EXPECT_EQ(2, Lines().RecordCount());
    Key(&grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(1, Lines().RecordCount());
    EXPECT_EQ(0, Lines().ChangeCount());
    // Read while the dialog is still open, so the deletion can't have waited for OK. The remaining
    // line keeps its number 2; lines are not renumbered.
    EXPECT_EQ((std::vector<SeedLine>{{2, "Краска", C("1"), C("3")}}), Other().Document(FStored).Lines);
    EXPECT_EQ(Money2("3"), Total(dialog));
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  EXPECT_EQ(2, FBoxes.Seen());
  // Cancel doesn't bring a deleted line back, just as it doesn't take back a posted one.
  EXPECT_EQ((std::vector<SeedLine>{{2, "Краска", C("1"), C("3")}}), Other().Document(FStored).Lines);
}

TEST_F(DocDialogTest, ALineTheServerRefusesIsShownWhenPostedAndStaysToBeMended) {
  BoxSeen refusal;
  FBoxes.Press("OK", &refusal);
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    AddLine(dialog, {"2", "Клей", "2", "5"});  // the number of the second line
    EXPECT_EQ(1, FBoxes.Seen());
    EXPECT_EQ(QMessageBox::Critical, refusal.icon);
    EXPECT_TRUE(refusal.text.startsWith("Произошли следующие ошибки:\r\n")) << refusal.text.toStdString();
    // The wording of the reason is the server's, so the test asks just that some text follows the
    // heading.
    EXPECT_GT(refusal.text.size(), QString("Произошли следующие ошибки:\r\n").size());
    // Still there, as typed, waiting to be sent.
    EXPECT_EQ(3, Lines().RecordCount());
    // A refused row stays in the client's change log, which is what allows it to be corrected and
    // sent again.
    EXPECT_EQ(1, Lines().ChangeCount());
    EXPECT_EQ("Клей", DMDoc->cdsBodyCONTENT->AsString());
    // Still 24 although the grid shows a third line of 10: the total is the server's, and the
    // server has not taken the line.
    EXPECT_EQ(Money2("24"), Total(dialog));
    // Mended: another number, and the line goes.
    TDBGrid& grid = Control<TDBGrid>(dialog, "dbgBody");
    WaitUntilActive(&grid);
    grid.setFocus();
    Key(&grid, Qt::Key_Home);
    Type(&grid, "3");
    PostLine(dialog);
    EXPECT_EQ(0, Lines().ChangeCount());
    // 24 + 2 × 5 = 34 once the renumbered line is accepted.
    EXPECT_EQ(Money2("34"), Total(dialog));
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
  });
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ((SeedLine{3, "Клей", C("2"), C("5")}), Other().Document(FStored).Lines.at(2));
}

TEST_F(DocDialogTest, APendingLineIsCheckedBeforeAnythingIsSent) {
  // An unfinished line (no description), and a line the server refuses.
  struct Case {
    const char* name;
    QStringList cells;
    const char* message;  // the start of the box's text
  } cases[] = {
      {"unfinished", {"3", "", "1", "1"}, "Поле 'CONTENT' должно быть введено."},
      {"refused", {"1", "Клей", "1", "1"}, "Произошли следующие ошибки:\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxSeen refusal;
    FBoxes.Press("OK", &refusal);
    // The counter runs on through both cases, so each one compares with its own start.
    const int boxes = FBoxes.Seen();
    EditDocument("Д-001", [&](TFormDoc& dialog) {
      TypeInto(&Control<TDBEdit>(dialog, "DBEdit1"), "Д-001/новый");
      TypeLine(dialog, c.cells);
      Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
      EXPECT_EQ(boxes + 1, FBoxes.Seen());
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ("Д-001/новый", Control<TDBEdit>(dialog, "DBEdit1").text());  // kept for the user to mend
      EXPECT_EQ("Д-001", Other().Document(FStored).Number);
      Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
    });
    EXPECT_TRUE(refusal.text.startsWith(c.message)) << refusal.text.toStdString();
    const StoredDocument stored = Other().Document(FStored);
    EXPECT_EQ("Д-001", stored.Number);  // "Отмена" undid everything
    // Both cases edit the same stored document, so the first must leave it exactly as seeded for
    // the second to find it.
    EXPECT_EQ(2u, stored.Lines.size());
  }
}

TEST_F(DocDialogTest, TheGreyBoxesShowTheServersValuesAndTakeNoTyping) {
  FBoxes.Press("OK");  // what a refused text would raise
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    for (const char* name : {"DBEdit3", "DBEdit4", "DBEdit5"}) {
      SCOPED_TRACE(name);
      TDBEdit& box = Control<TDBEdit>(dialog, name);
      const QString shown = box.text();
      TypeInto(&box, "XYZ");
      Key(&box, Qt::Key_Backspace);
      // Moving the focus away is when an edit box would hand its text to the field, so a box that
      // merely looked unchanged would be caught here.
      Control<TDBEdit>(dialog, "DBEdit1").setFocus();  // leaving the box takes nothing
      EXPECT_EQ(shown, box.text());
      EXPECT_TRUE(box.isReadOnly());
    }
    EXPECT_EQ("ООО «Альфа»", DMDoc->cdsTitleFromName->AsString());
    EXPECT_EQ(C("24"), DMDoc->cdsTitleSumma->AsCurrency());
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
  });
  // The queued answer stays unused: the read-only boxes swallow the keys without raising anything,
  // and OK goes through.
  EXPECT_EQ(0, FBoxes.Seen());
  EXPECT_EQ(FAlpha, Other().Document(FStored).FromId);
}

TEST_F(DocDialogTest, AQuantityShowsTheDecimalsItHasWithoutACurrencySign) {
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    AddLine(dialog, {"3", "Винты", "0,0001", "12345678"});
    AddLine(dialog, {"4", "Гайки", "1234,5", "0,5"});
    const QAbstractItemModel& cells = *Control<TDBGrid>(dialog, "dbgBody").model();
    EXPECT_EQ("0,0001", cells.index(2, 2).data().toString());
    // Russian formatting groups thousands with a no-break space, U+00A0, so a plain space in the
    // expected text would not match.
    EXPECT_EQ("1\u00A0234,5", cells.index(3, 2).data().toString());
    EXPECT_EQ(Currency::FromUnits(12345678).ToCurrencyString(kRussian), cells.index(2, 3).data().toString());
    EXPECT_TRUE(cells.index(2, 3).data().toString().contains("₽"));
    // The editor starts from the plain number.
    EXPECT_EQ("1234,5", DMDoc->cdsBodyCOUNT_NUM->EditText());
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
}

TEST_F(DocDialogTest, ANewLineIsNumberedAfterTheLastAndTheNumberCanBeTypedOver) {
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    TDBGrid& grid = Control<TDBGrid>(dialog, "dbgBody");
    WaitUntilActive(&grid);
    grid.setFocus();
    Key(&grid, Qt::Key_Insert);
    // One more than the highest number in use, 2.
    EXPECT_EQ(3, DMDoc->cdsBodyLINE_NUM->AsInteger());
    EXPECT_EQ("3", grid.model()->index(Lines().CurrentRow(), 0).data().toString());
    EXPECT_FALSE(Lines().Modified());  // untouched: leaving the grid drops it
    Key(&grid, Qt::Key_Escape);
    AddLine(dialog, {"7", "Клей", "1", "1"});
    EXPECT_EQ(7, DMDoc->cdsBodyLINE_NUM->AsInteger());
    TypeLine(dialog, {});
    // The next number follows the last line number, 7, and not the count of lines, which would
    // have given 4.
    EXPECT_EQ(8, DMDoc->cdsBodyLINE_NUM->AsInteger());
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  EXPECT_EQ(7, Other().Document(FStored).Lines.at(2).LineNum);
}

TEST_F(DocDialogTest, ADateIsTypedInPart) {
  const struct {
    const char* typed;
    // The day comes first and whatever is missing is taken from today: "5" is the 5th of this
    // month, "5.3" the 5th of March of this year.
    QDate date;
  } cases[] = {{"5", QDate(kToday.year(), kToday.month(), 5)}, {"5.3", QDate(kToday.year(), 3, 5)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ShowMain();
    // Its date may leave the list's period: opened by its identifier.
    InDialog([&] { DMDoc->EditDoc(FStored, false); },
             [&](TFormDoc& dialog) {
               TypeInto(&Control<TDBEdit>(dialog, "DBEdit2"), c.typed);
               Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
             });
    EXPECT_EQ(c.date, Other().Document(FStored).Date);
  }
  EXPECT_EQ(0, FBoxes.Seen());
}

TEST_F(DocDialogTest, CtrlEnterPressesOkFromAnyControl) {
  // Where the focus is, and what was typed there last.
  const char* places[] = {"DBEdit1", "BitBtnTo", "dbgBody", "BitBtnCancel"};
  QString stored = "Д-001";
  for (const char* place : places) {
    SCOPED_TRACE(place);
    // The number grows by one "+" each pass, so a changed number on the server proves that this
    // very pass was saved, and the next pass looks the document up by it.
    const QString number = stored + "+";
    EditDocument(stored, [&](TFormDoc& dialog) {
      TypeInto(&Control<TDBEdit>(dialog, "DBEdit1"), number);
      if (QString(place) == "dbgBody")
        TypeLine(dialog, {"13", "Клей", "1", "2"});  // the price's cell still being edited
      else
        Control<QWidget>(dialog, place).setFocus();
      Key(&dialog, Qt::Key_Return, Qt::ControlModifier);
      DrainEvents();
      // The dialog is modal, so if the shortcut fails the script has to end it by other means or
      // the test would hang instead of failing.
      if (dialog.ModalResult() != mrOk) {
        ADD_FAILURE() << "Ctrl+Enter did not end the dialog";
        dialog.SetModalResult(mrCancel);
      }
    });
    EXPECT_EQ(number, Other().Document(FStored).Number);
    stored = number;
  }
  EXPECT_EQ((SeedLine{13, "Клей", C("1"), C("2")}), Other().Document(FStored).Lines.at(2));
  EXPECT_EQ(0, FBoxes.Seen());
}

TEST_F(DocDialogTest, ThePickerSaysInItsCaptionWhatItPicks) {
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    for (const auto& [button, caption] :
         {std::pair{"BitBtnFrom", "Клиенты — выбор поставщика"}, std::pair{"BitBtnTo", "Клиенты — выбор получателя"}}) {
      QString shown;
      WhenDialogActive<TFormClients> when(FormClients, [&](TFormClients& clients) {
        shown = clients.windowTitle();
        // Cancelled, so the parties stay as they were and the second button is tested on an
        // unchanged document.
        clients.SetModalResult(mrCancel);
      });
      Click(&Control<TBitBtn>(dialog, button));
      EXPECT_TRUE(when.Ran());
      EXPECT_EQ(caption, shown);
    }
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  QString shown;
  // Opened from the program's own action instead of a document, the same dialog must have its
  // plain caption back, with nothing left from the last picking.
  WhenDialogActive<TFormClients> when(FormClients, [&](TFormClients& clients) {
    shown = clients.windowTitle();
    clients.SetModalResult(mrCancel);
  });
  DMCommon->actShowClients.Execute();
  EXPECT_EQ("Клиенты", shown);
}

TEST_F(DocDialogTest, ASaveTheServerRefusesIsShownOnceAndTheDocumentReloadedAsStored) {
  BoxSeen errors;
  FBoxes.Press("OK", &errors);
  NewDocument([&](TFormDoc& dialog) {
    // Both parties are filled in, so the client's check for missing fields passes and the refusal
    // has to come from the server.
    TypeHeader(dialog, "Н-400", "АО «Бета»", "АО «Бета»");  // the same client twice
    AddLine(dialog, {"1", "Клей", "2", "5"});
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
    EXPECT_EQ(1, FBoxes.Seen());
    EXPECT_TRUE(dialog.isVisible());
    // As the server holds it: a header never stored, the posted line and its total.
    EXPECT_TRUE(DMDoc->cdsTitle.IsEmpty());
    EXPECT_TRUE(Control<TDBEdit>(dialog, "DBEdit1").text().isEmpty());
    EXPECT_TRUE(Control<TDBEdit>(dialog, "DBEdit3").text().isEmpty());
    EXPECT_EQ(Money2("10"), Total(dialog));
    EXPECT_EQ(1, Lines().RecordCount());
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  EXPECT_EQ("Произошли следующие ошибки:\r\nПоставщик и получатель не могут совпадать", errors.text);
  EXPECT_EQ(QMessageBox::Critical, errors.icon);
  EXPECT_EQ(QStringList{"OK"}, errors.buttons);
  EXPECT_EQ(0, DocumentNumbered("Н-400"));
}

// The lines' provider as the server gives it, except that every change is
// refused without a word: a refusal the server's error text does not mention.
class TSilentRefusals : public IRecordSource {
 public:
  // Keeps a reference, so the real connection must outlive this object.
  explicit TSilentRefusals(IRecordSource& server) : FServer(server) {}
  // Reads pass straight through, so opening and reloading show the server's real rows.
  TDataPacket GetRecords(const QString& provider, const TParamList& params) override {
    return FServer.GetRecords(provider, params);
  }
  // Nothing is forwarded. The reply lists one error per change, each with its index and an empty
  // text, and a matching ErrorCount, so a caller that looks at texts alone would take it for a
  // success.
  TApplyResult ApplyUpdates(const QString&, const TDelta& delta, int) override {
    TApplyResult result;
    result.ErrorCount = int(delta.Changes.size());
    for (size_t i = 0; i < delta.Changes.size(); ++i) result.Errors.push_back({int(i), QString()});
    return result;
  }

 private:
  IRecordSource& FServer;
};

TEST_F(DocDialogTest, ARefusalWithoutAnErrorTextIsNoSuccessEither) {
  BoxSeen atPost, atSave;
  FBoxes.Press("OK", &atPost);
  FBoxes.Press("OK", &atSave);
  TSilentRefusals refusing(DMDoc->scDoc);
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    // Swapped in once the dialog is open and affecting the lines alone; the header still goes to
    // the real server.
    Lines().SetRemoteServer(&refusing);
    AddLine(dialog, {"3", "Клей", "2", "5"});
    EXPECT_EQ(1, FBoxes.Seen());
    EXPECT_EQ(1, Lines().ChangeCount());  // refused, kept
    // OK sends the kept change again, gets the second refusal and then reloads, which drops the
    // line.
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
    EXPECT_EQ(2, FBoxes.Seen());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(2, Lines().RecordCount());  // reloaded as the server holds it
    Lines().SetRemoteServer(&DMDoc->scDoc);
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  // Repeated outside the script in case it ended early: the data set belongs to the data module
  // and must not keep pointing at a local object that is about to be destroyed.
  Lines().SetRemoteServer(&DMDoc->scDoc);
  // With no text from the server the program reports the number of refused records, here the
  // single line.
  EXPECT_EQ("Произошли следующие ошибки:\r\nСервер не принял записей: 1", atPost.text);
  EXPECT_EQ("Произошли следующие ошибки:\r\nСервер не принял записей: 1", atSave.text);
  EXPECT_EQ(2u, Other().Document(FStored).Lines.size());
}

TEST_F(DocDialogTest, ASecondUserSavingFirstMakesOurSaveRefusedNeverAnOverwrite) {
  BoxSeen errors;
  FBoxes.Press("OK", &errors);
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    TypeInto(&Control<TDBEdit>(dialog, "DBEdit1"), "Д-001 наш");
    // Happens after the dialog has read the document, so our save is based on a header that is no
    // longer the stored one.
    Other().RenumberDocument(FStored, "Д-001 чужой");
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
    EXPECT_TRUE(dialog.isVisible());
    // The number typed here is given up in favour of the stored one, so a further save would start
    // from the other user's version.
    EXPECT_EQ("Д-001 чужой", Control<TDBEdit>(dialog, "DBEdit1").text());  // reloaded
    // With its parties and total, as stored.
    EXPECT_EQ("ООО «Альфа»", Control<TDBEdit>(dialog, "DBEdit3").text());
    EXPECT_EQ("АО «Бета»", Control<TDBEdit>(dialog, "DBEdit4").text());
    EXPECT_EQ(Money2("24"), Total(dialog));
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  EXPECT_EQ("Произошли следующие ошибки:\r\nЗапись изменена другим пользователем", errors.text);
  EXPECT_EQ("Д-001 чужой", Other().Document(FStored).Number);
}

TEST_F(DocDialogTest, TheServerStoppedInAnEditLosesNothingAndTheEditGoesOnOnceItIsBack) {
  BoxSeen lost;
  FBoxes.Press("OK", &lost);
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    FServer.Stop();
    AddLine(dialog, {"3", "Клей", "2", "5"});
    EXPECT_EQ(1, FBoxes.Seen());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(3, Lines().RecordCount());  // posted in the client, waiting to be sent
    EXPECT_EQ(1, Lines().ChangeCount());
    ASSERT_TRUE(FServer.Start()) << FServer.Log().toStdString();
    // The restarted server may listen on another port, so the program's connections have to be
    // directed to it again.
    PointAtServer();
    AddLine(dialog, {"4", "Клей", "1", "1"});
    EXPECT_EQ(Money2("35"), Total(dialog));
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
  });
  // Found closed before the request, or lost under it: either way the user is told.
  EXPECT_TRUE(lost.text.startsWith("Не удается подключиться к серверу приложений") ||
              lost.text.startsWith("Соединение с сервером приложений"))
      << lost.text.toStdString();
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ(4u, Other().Document(FStored).Lines.size());
  EXPECT_EQ(0, CurrentDocumentLines());
}

TEST_F(DocDialogTest, ANewDocumentWhoseServerRestartedIsStoredWithEveryLine) {
  FBoxes.Press("OK");
  NewDocument([&](TFormDoc& dialog) {
    TypeHeader(dialog, "Н-500", "ИП Вектор", "АО «Бета»");
    AddLine(dialog, {"1", "Клей", "2", "5"});
    AddLine(dialog, {"2", "Краска", "1", "3"});
    // The server drops the lines of a document never saved with its connection.
    FServer.Stop();
    AddLine(dialog, {"3", "Бумага", "4", "1"});
    EXPECT_EQ(1, FBoxes.Seen());
    ASSERT_TRUE(FServer.Start()) << FServer.Log().toStdString();
    PointAtServer();
    Click(&Control<TBitBtn>(dialog, "BitBtnOK"));
  });
  EXPECT_EQ(1, FBoxes.Seen());
  const StoredDocument stored = Other().Document(DocumentNumbered("Н-500"));
  ASSERT_TRUE(stored.Found);
  EXPECT_EQ((std::vector<SeedLine>{
                {1, "Клей", C("2"), C("5")}, {2, "Краска", C("1"), C("3")}, {3, "Бумага", C("4"), C("1")}}),
            stored.Lines);
  // Sending the lines again must not leave copies behind that belong to no document.
  EXPECT_EQ(0, OrphanLines());
}

TEST_F(DocDialogTest, TheServersCurrentDocumentIsZeroAfterAnEditThatFailed) {
  // A stand-in rdmDoc that fails at one step of opening an edit.
  enum class Step { Lines, Total };
  for (const Step failing : {Step::Lines, Step::Total}) {
    SCOPED_TRACE(failing == Step::Lines ? "opening the lines" : "the first total");
    // The peer answers every request itself: an empty title packet, then either an error for the
    // lines or an empty packet followed by an error for the total. Any other call gets a plain
    // reply, including the one that sets the current document.
    TFakePeer peer([failing](const TRequest& q, int) {
      TReply r;
      r.Id = q.Id;
      if (q.Op == TRequestOp::Records) {
        TDataPacket p;
        if (q.Provider == "dspTitle") {
          p.Fields = {TFieldDef{.Name = "DOC_NUM", .DataType = TFieldType::String, .Size = 40},
                      TFieldDef{.Name = "DOC_DATE", .DataType = TFieldType::DateTime},
                      TFieldDef{.Name = "FROM_ID", .DataType = TFieldType::Integer},
                      TFieldDef{.Name = "TO_ID", .DataType = TFieldType::Integer}};
        } else {
          // Whatever provider isn't the title's is taken to be the lines'.
          if (failing == Step::Lines) return TFakePeer::Error(q, "Сбой чтения строк");
          p.Fields = {TFieldDef{.Name = "LINE_NUM", .DataType = TFieldType::Integer},
                      TFieldDef{.Name = "CONTENT", .DataType = TFieldType::String, .Size = 250},
                      TFieldDef{.Name = "COUNT_NUM", .DataType = TFieldType::Currency},
                      TFieldDef{.Name = "PRICE", .DataType = TFieldType::Currency}};
        }
        r.Packet = p;
      } else if (q.Op == TRequestOp::Invoke && q.DispId == RemoteModules::kDispDocSumma) {
        return TFakePeer::Error(q, "Сбой подсчета итога");
      }
      return MessageCodec::EncodeReply(r);
    });
    DMDoc->scDoc.SetPort(peer.Start());
    try {
      // Called directly instead of through the edit button, so the exception reaches the test
      // itself and its message can be compared.
      DMDoc->EditDoc(FStored, false);
      ADD_FAILURE() << "the edit did not fail";
    } catch (const Exception& e) {
      EXPECT_EQ(failing == Step::Lines ? "Сбой чтения строк" : "Сбой подсчета итога", e.Message());
    }
    EXPECT_EQ(nullptr, FormDoc);
    EXPECT_FALSE(DMDoc->cdsTitle.Active());
    EXPECT_FALSE(Lines().Active());
    // The last word to the server: no current document.
    const std::vector<TRequest> requests = peer.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(TRequestOp::Invoke, requests.back().Op);
    EXPECT_EQ(RemoteModules::kDispDocID, requests.back().DispId);
    EXPECT_EQ((std::vector<Variant>{Variant(0)}), requests.back().Args);
    // This peer goes away at the end of the pass, so the connection is closed here and the next
    // pass connects to its own peer.
    DMDoc->scDoc.Close();
  }
}

TEST_F(DocDialogTest, EditingWithoutAValidDocumentShowsTheErrorAndOpensNothing) {
  BoxSeen refusal;
  FBoxes.Press("OK", &refusal);
  // Deleted before the main window is shown, so the list loads empty and the edit button has no
  // document to work on.
  Other().DeleteDocument(FStored);
  ShowMain();
  ASSERT_TRUE(DMCommon->cdsDocList.IsEmpty());
  Click(&Control<TBitBtn>(*FormMain, "BitBtnEdit"));
  EXPECT_EQ("Неправильный идентификатор документа.", refusal.text);
  EXPECT_EQ(nullptr, FormDoc);
  // The identifier is checked before any connection for the document is made.
  EXPECT_FALSE(DMDoc->scDoc.Connected());
}

TEST_F(DocDialogTest, APickedClientWhoseNameCannotBeReadChangesNothing) {
  BoxSeen failure;
  FBoxes.Press("OK", &failure);
  EditDocument("Д-001", [&](TFormDoc& dialog) {
    // The client is picked from the directory as read, and is gone from the server meanwhile.
    WhenDialogActive<TFormClients> when(FormClients, [&](TFormClients& clients) {
      ASSERT_TRUE(DMCommon->cdsClient.Locate("NAME", {Variant(QStringLiteral("ИП Вектор"))}));
      // Runs between choosing the row and pressing OK: the directory still shows the client from
      // its own copy, while the server can no longer give its name.
      RunSql(QStringLiteral("DELETE FROM clients WHERE CLIENT_ID = %1").arg(FVector));
      QTest::mouseClick(&Control<TBitBtn>(clients, "bbOK"), Qt::LeftButton);
    });
    Click(&Control<TBitBtn>(dialog, "BitBtnTo"));
    EXPECT_TRUE(when.Ran());
    // The identifier and the name must change together or not at all; a new TO_ID beside the old
    // name would show one client and store another.
    EXPECT_EQ(FBeta, DMDoc->cdsTitleTO_ID->AsInteger());
    EXPECT_EQ("АО «Бета»", Control<TDBEdit>(dialog, "DBEdit4").text());
    Click(&Control<TBitBtn>(dialog, "BitBtnCancel"));
  });
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ(QStringLiteral("Клиент с кодом %1 не найден.").arg(FVector), failure.text);
  EXPECT_EQ(FBeta, Other().Document(FStored).ToId);
}

}  // namespace
