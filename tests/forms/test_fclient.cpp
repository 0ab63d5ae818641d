// The client directory end to end: the real tavrel on a free port, the real
// data modules and dialog offscreen, driven by keys and clicks; every test
// checks what the server holds afterwards.
#include "forms/FClient.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "platform/ui/application.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dbnavigator.h"
#include "platform/ui/tbitbtn.h"
#include "platform/ui/tpanel.h"
#include "tests/forms/dialog_script.h"
#include "tests/forms/program_fixture.h"
#include "tests/forms/seed.h"
#include "tests/support/controls.h"
#include "tests/support/event_wait.h"
#include "tests/support/modal_answer.h"
#include "tests/support/qt_printers.h"
#include "tests/support/typing.h"

#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

using TScript = std::function<void(TFormClients&)>;

// Runs "script" in the client directory dialog once it is the active window.
struct WhenClientsDialogActive : WhenDialogActive<TFormClients> {
  // The base keeps a reference to the global FormClients pointer, not its value, so the watcher
  // can be built while the pointer is still null and sees the dialog as soon as it is set.
  explicit WhenClientsDialogActive(TScript script) : WhenDialogActive(FormClients, std::move(script)) {}
};

// Tests act on two views of the same data: Clients() is the program's own dataset with its unsent
// changes, ServerClients() is what has really reached the server. A script runs inside the dialog,
// and the expectations after Pick run once it has closed.
class ClientsDialogTest : public ProgramTest {
 protected:
  // ProgramTest::SetUp calls this before the data modules exist. The names are added out of
  // alphabetical order, so a list sorted by name can be told from one in order of creation.
  void Seed(Seeder& seed) override {
    FAlpha = seed.AddClient("ООО «Альфа»");
    FBeta = seed.AddClient("АО «Бета»");
    FVector = seed.AddClient("ИП Вектор");
  }

  // SelectClient with "script" acting in the dialog.
  int Pick(TScript script) {
    // The watcher must exist before SelectClient, which does not return until the dialog ends; its
    // timer fires from the dialog's own event loop.
    WhenClientsDialogActive when(std::move(script));
    const int result = DMCommon->SelectClient();
    // The expectations inside a script count only if it ran; without this check a dialog that
    // never opened could pass unnoticed.
    EXPECT_TRUE(when.Ran()) << "the dialog never became the active window";
    DrainEvents();
    EXPECT_EQ(nullptr, FormClients);
    return result;
  }

  // A new Seeder for each call connects to the port the server has now, which also holds after a
  // restart, and sees nothing that is still unsent in the dialog.
  std::map<int, QString> ServerClients() { return Seeder(FServer.Port()).Clients(); }
  // Asking uses the identifier up, so tests count from the answer: if this returns 10, the next
  // new row gets 11.
  int NextServerId() { return Seeder(FServer.Port()).NewClientID(); }

  static TClientDataSet& Clients() { return DMCommon->cdsClient; }
  static QStringList Names() {
    QStringList names;
    const int field = Clients().FieldByName("NAME")->Index();
    for (int row = 0; row < Clients().RecordCount(); ++row) names << Clients().ValueAt(row, field).AsString();
    return names;
  }
  static void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    DrainEvents();
  }
  static void ClickNav(TFormClients& dialog, TNavigateBtn button) {
    Click(Control<TDBNavigator>(dialog, "DBNav").Button(button));
  }
  // Puts the grid's current cell into the NAME column and types "text" there.
  static void TypeName(TFormClients& dialog, const QString& text) {
    // Finds the column by its field, then walks to it from the first one: with CLIENT_ID, NAME,
    // INN, ADDRESS the index is 1, so Home and one Right. The typed text is not confirmed here;
    // the caller does that with Return or with the dialog's OK.
    TDBGrid& grid = Control<TDBGrid>(dialog, "DBGrid");
    grid.setFocus();
    int column = -1;
    for (int i = 0; i < grid.ColumnCount(); ++i)
      if (grid.Column(i)->Field()->FieldName() == "NAME") column = i;
    ASSERT_GE(column, 0);
    Key(&grid, Qt::Key_Home);
    for (int i = 0; i < column; ++i) Key(&grid, Qt::Key_Right);
    Type(&grid, text);
  }

  // Limited to message boxes because the directory is itself a modal dialog, which must be left to
  // the script. Answers queued with Press are used in order, one for each box.
  ModalAnswerer FBoxes{TModalKinds::MessageBoxesOnly};
  int FAlpha = 0, FBeta = 0, FVector = 0;
};

TEST_F(ClientsDialogTest, TheWindowAsDesigned) {
  Pick([&](TFormClients& dialog) {
    EXPECT_EQ("Клиенты", dialog.windowTitle());
    // The designed pixels, scaled to the window's font.
    const TLayoutScale scale = dialog.Scale();
    EXPECT_TRUE(scale == LayoutScaleFor(dialog.font())) << scale.X << " x " << scale.Y;
    // Positions are scaled and rounded one by one, so a width below is the difference of two
    // scaled edges. At a scale of 1.3 the button is x(347) - x(272) = 451 - 354 = 97 wide, while
    // x(75) would give 98.
    const auto x = [&](int designed) { return qRound(designed * scale.X); };
    const auto y = [&](int designed) { return qRound(designed * scale.Y); };
    EXPECT_EQ(QSize(x(352), y(196)), dialog.size());
    EXPECT_FALSE(dialog.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_NE(dialog.minimumSize(), dialog.maximumSize());
    const QPoint centre = dialog.screen()->availableGeometry().center();
    // Two pixels of tolerance cover the rounding of the centres to whole pixels.
    EXPECT_LE((dialog.frameGeometry().center() - centre).manhattanLength(), 2);
    // The script starts once the dialog is the active modal widget, which does not yet mean that
    // the window is activated; focusWidget() is meaningful only after that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(&Control<TDBGrid>(dialog, "DBGrid"), QApplication::focusWidget());

    // The buttons keep their distance from the right edge.
    dialog.resize(500, 300);
    DrainEvents();
    // At a scale of 1 the left edge is 80 from the right side of the designed window, so after
    // widening to 500 it is expected at 420, and that of bbOK at 340.
    EXPECT_EQ(500 - (x(352) - x(272)), Control<TBitBtn>(dialog, "bbCancel").x());
    EXPECT_EQ(500 - (x(352) - x(192)), Control<TBitBtn>(dialog, "bbOK").x());
    EXPECT_EQ(QSize(x(347) - x(272), y(29) - y(4)), Control<TBitBtn>(dialog, "bbCancel").size());
    EXPECT_EQ(dialog.height() - y(32), Control<TPanel>(dialog, "Panel1").y());

    // Tab leaves the grid (no tabs option) and cycles Отмена, OK, the grid.
    QWidget* order[] = {&Control<TBitBtn>(dialog, "bbCancel"), &Control<TBitBtn>(dialog, "bbOK"),
                        &Control<TDBGrid>(dialog, "DBGrid")};
    // Each Tab goes to whatever has the focus at that moment, so the loop relies on the grid
    // having it at the start; the third step closes the cycle there.
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(next, QApplication::focusWidget()) << next->objectName().toStdString();
    }
    EXPECT_TRUE(Control<TBitBtn>(dialog, "bbOK").isDefault());
    EXPECT_EQ(TBitBtn::sgGreenTick, Control<TBitBtn>(dialog, "bbOK").StockGlyph());
    EXPECT_EQ(TBitBtn::bkCancel, Control<TBitBtn>(dialog, "bbCancel").Kind());
    EXPECT_EQ("Отмена", Control<TBitBtn>(dialog, "bbCancel").text());

    TDBGrid& grid = Control<TDBGrid>(dialog, "DBGrid");
    EXPECT_EQ(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgConfirmDelete | dgCancelOnExit,
              grid.Options());
    EXPECT_EQ((QStringList{"CLIENT_ID", "NAME", "INN", "ADDRESS"}), [&] {
      QStringList fields;
      for (int i = 0; i < grid.ColumnCount(); ++i) fields << grid.Column(i)->Field()->FieldName();
      return fields;
    }());
    // The identifier cannot be typed over: the server marks it read-only.
    EXPECT_TRUE(Clients().FieldByName("CLIENT_ID")->ReadOnly());
    // Model columns 0 and 1 are CLIENT_ID and NAME, in the order just checked.
    EXPECT_FALSE(grid.model()->flags(grid.model()->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(grid.model()->flags(grid.model()->index(0, 1)) & Qt::ItemIsEditable);

    EXPECT_EQ((QStringList{"АО «Бета»", "ИП Вектор", "ООО «Альфа»"}), Names());
    EXPECT_EQ(1, Clients().RecNo());  // the first row is current
    Control<TBitBtn>(dialog, "bbCancel").click();
  });
  // The dataset is closed with the dialog, so the next showing has to fetch the directory again.
  EXPECT_FALSE(Clients().Active());
}

// One way of doing something in the dialog, a row of a table of ways.
struct TWay {
  // Becomes part of the test's name through WayName, so it must be unique within its table and
  // made of ASCII letters, digits or underscores, as GoogleTest requires.
  const char* Name;
  TScript Act;
};
std::string WayName(const ::testing::TestParamInfo<TWay>& info) { return info.param.Name; }

// ProgramTest derives from the plain ::testing::Test, so GetParam() has to come from
// WithParamInterface.
class AddClientTest : public ClientsDialogTest, public ::testing::WithParamInterface<TWay> {};

TEST_P(AddClientTest, TypingANameAndOkPostsSendsAndReturnsTheNewIdentifier) {
  const int before = NextServerId();
  const int chosen = Pick([&](TFormClients& dialog) {
    GetParam().Act(dialog);
    EXPECT_EQ(TDataSetState::Insert, Clients().State());
    // The identifier is taken from the server as the row is opened, before anything is typed. The
    // call above used up "before", so the row holds the one after it.
    EXPECT_EQ(before + 1, Clients().FieldByName("CLIENT_ID")->AsInteger());
    TypeName(dialog, "ЗАО Гамма");
    // The name is still in the grid's editor and the row is not posted: this one click has to post
    // it, send it and close the dialog.
    Click(&Control<TBitBtn>(dialog, "bbOK"));
  });
  EXPECT_EQ(before + 1, chosen);
  // Indexing the map with an identifier the server lacks gives an empty name, so a missing client
  // fails here too.
  EXPECT_EQ("ЗАО Гамма", ServerClients()[chosen]);
  EXPECT_EQ(4u, ServerClients().size());
  EXPECT_EQ(0, FBoxes.Seen());
  EXPECT_FALSE(Clients().Active());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AddClientTest,
    ::testing::Values(TWay{"Navigator",
                           [](TFormClients& d) {
                             // The fixture's Click is protected and out of reach of a lambda at
                             // namespace scope, hence the direct call to QTest.
                             QTest::mouseClick(Control<TDBNavigator>(d, "DBNav").Button(nbInsert), Qt::LeftButton);
                           }},
                      TWay{"InsertKey", [](TFormClients& d) { Key(&Control<TDBGrid>(d, "DBGrid"), Qt::Key_Insert); }},
                      TWay{"DownPastTheLastRow",
                           [](TFormClients& d) {
                             TDBGrid& grid = Control<TDBGrid>(d, "DBGrid");
                             // Ctrl+End goes to the last row first, because only a Down from there
                             // opens a new one.
                             Key(&grid, Qt::Key_End, Qt::ControlModifier);
                             Key(&grid, Qt::Key_Down);
                           }}),
    WayName);

TEST_F(ClientsDialogTest, ARefusedRecordIsShownOnceAndUndoneAndASecondOkClosesWithTheCurrentRow) {
  BoxSeen refusal;
  // The box's text, icon and caption are stored in "refusal" when it appears, so the variable must
  // outlive the Pick call.
  FBoxes.Press("OK", &refusal);
  const int chosen = Pick([&](TFormClients& dialog) {
    ASSERT_TRUE(Clients().Locate("NAME", {Variant(QStringLiteral("ИП Вектор"))}));
    TypeName(dialog, "ООО «Альфа»");  // another client's name: the server refuses it
    Click(&Control<TBitBtn>(dialog, "bbOK"));
    EXPECT_EQ(1, FBoxes.Seen());
    EXPECT_TRUE(dialog.isVisible());
    // The refused rename is taken back locally as well, so nothing is left to send and the second
    // OK can close the dialog.
    EXPECT_EQ(0, Clients().ChangeCount());
    EXPECT_EQ((QStringList{"АО «Бета»", "ИП Вектор", "ООО «Альфа»"}), Names());
    // Moves off the refused row, so that the result shows which row is current at the second OK
    // and not which one was edited.
    ASSERT_TRUE(Clients().Locate("NAME", {Variant(QStringLiteral("АО «Бета»"))}));
    Click(&Control<TBitBtn>(dialog, "bbOK"));
  });
  EXPECT_EQ(FBeta, chosen);
  EXPECT_EQ(1, FBoxes.Seen());
  EXPECT_EQ("Клиент с наименованием \"ООО «Альфа»\" уже есть", refusal.text);
  EXPECT_EQ(QMessageBox::NoIcon, refusal.icon);
  EXPECT_EQ(TApplication::TitleFromFileName(QCoreApplication::applicationFilePath()), refusal.caption);
  EXPECT_EQ("ИП Вектор", ServerClients()[FVector]);
}

TEST_F(ClientsDialogTest, ASendThatFailsAsAWholeKeepsTheChangesForTheNextOk) {
  BoxSeen failure;
  FBoxes.Press("OK", &failure);
  // Read while the first server is still up, so that the restarted one can be given the same data.
  const QString database = FServer.DatabaseArg();
  const int chosen = Pick([&](TFormClients& dialog) {
    ClickNav(dialog, nbInsert);
    TypeName(dialog, "ЗАО Гамма");
    // Stopped only after the insert, since a new row needs an identifier from the server.
    FServer.Stop();
    Click(&Control<TBitBtn>(dialog, "bbOK"));
    EXPECT_EQ(1, FBoxes.Seen());
    EXPECT_TRUE(failure.text.contains("127.0.0.1:")) << failure.text.toStdString();
    EXPECT_EQ(QMessageBox::Critical, failure.icon);
    EXPECT_TRUE(dialog.isVisible());
    // Unlike a record the server refuses, a change that never arrived stays in the dataset, ready
    // for the next OK.
    EXPECT_EQ(1, Clients().ChangeCount());

    FServer.UseDatabase(database);
    ASSERT_TRUE(FServer.Start()) << FServer.Log().toStdString();
    // The restarted server has another port, and the program's connection does not learn of it by
    // itself. Only this connection is used by the directory.
    DMCommon->scCommon.SetPort(FServer.Port());
    Click(&Control<TBitBtn>(dialog, "bbOK"));
  });
  EXPECT_GT(chosen, FVector);
  EXPECT_EQ("ЗАО Гамма", ServerClients()[chosen]);
}

class CancelTest : public ClientsDialogTest, public ::testing::WithParamInterface<TWay> {};

TEST_P(CancelTest, DiscardsEverythingUnsentAndADroppedRowStillUsedAnIdentifier) {
  const int before = NextServerId();
  const int chosen = Pick([&](TFormClients& dialog) {
    ASSERT_TRUE(Clients().Locate("NAME", {Variant(QStringLiteral("ИП Вектор"))}));
    TypeName(dialog, "ИП Векторов");
    TDBGrid& grid = Control<TDBGrid>(dialog, "DBGrid");
    // Posts the rename locally, which makes it the single change counted below; the dropped row
    // adds none.
    Key(&grid, Qt::Key_Return);
    Key(&grid, Qt::Key_Insert);  // a new row, left untouched...
    Key(&grid, Qt::Key_Up);      // ...is dropped on leaving it
    EXPECT_EQ(1, Clients().ChangeCount());
    GetParam().Act(dialog);
  });
  EXPECT_EQ(0, chosen);
  EXPECT_EQ((std::map<int, QString>{{FAlpha, "ООО «Альфа»"}, {FBeta, "АО «Бета»"}, {FVector, "ИП Вектор"}}),
            ServerClients());
  // The dropped row's identifier is not given back: if "before" is 10, that row took 11 and this
  // call gets 12.
  EXPECT_EQ(before + 2, NextServerId());
  EXPECT_FALSE(Clients().Active());
  EXPECT_EQ(0, Clients().ChangeCount());
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest,
                         ::testing::Values(TWay{"CancelButton",
                                                [](TFormClients& d) {
                                                  QTest::mouseClick(&Control<TBitBtn>(d, "bbCancel"), Qt::LeftButton);
                                                }},
                                           TWay{"Escape", [](TFormClients& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
                                           TWay{"CloseBox", [](TFormClients& d) { d.close(); }}),
                         WayName);

class DeleteTest : public ClientsDialogTest, public ::testing::WithParamInterface<TWay> {};

TEST_P(DeleteTest, AsksAndDeletesOnlyOnOkAndReachesTheServerOnlyWithTheDialogsOk) {
  BoxSeen declined, confirmed;
  // The first box is declined and the second confirmed, so the same action is tried with both
  // answers in one showing.
  FBoxes.Press("Отмена", &declined);
  FBoxes.Press("OK", &confirmed);
  Pick([&](TFormClients& dialog) {
    ASSERT_TRUE(Clients().Locate("NAME", {Variant(QStringLiteral("ИП Вектор"))}));
    GetParam().Act(dialog);
    EXPECT_EQ(1, FBoxes.Seen());
    EXPECT_EQ(3, Clients().RecordCount());
    GetParam().Act(dialog);
    EXPECT_EQ(2, FBoxes.Seen());
    EXPECT_EQ((QStringList{"АО «Бета»", "ООО «Альфа»"}), Names());
    // Confirming the box removes the row from the dataset only; the server still has all three
    // until the dialog's OK.
    EXPECT_EQ(3u, ServerClients().size());
    Click(&Control<TBitBtn>(dialog, "bbOK"));
  });
  for (const BoxSeen& box : {declined, confirmed}) {
    EXPECT_EQ("Удалить запись?", box.text);
    EXPECT_EQ("Подтверждение", box.caption);
    EXPECT_EQ(QMessageBox::Question, box.icon);
    EXPECT_EQ((QStringList{"OK", "Отмена"}), box.buttons);
  }
  EXPECT_EQ((std::map<int, QString>{{FAlpha, "ООО «Альфа»"}, {FBeta, "АО «Бета»"}}), ServerClients());
}

INSTANTIATE_TEST_SUITE_P(Ways, DeleteTest,
                         ::testing::Values(TWay{"CtrlDel",
                                                [](TFormClients& d) {
                                                  TDBGrid& grid = Control<TDBGrid>(d, "DBGrid");
                                                  // The key is meant for the grid, so it is given the
                                                  // focus first, wherever the focus was before.
                                                  grid.setFocus();
                                                  Key(&grid, Qt::Key_Delete, Qt::ControlModifier);
                                                  DrainEvents();
                                                }},
                                           TWay{"Navigator",
                                                [](TFormClients& d) {
                                                  QTest::mouseClick(Control<TDBNavigator>(d, "DBNav").Button(nbDelete),
                                                                    Qt::LeftButton);
                                                  DrainEvents();
                                                }}),
                         WayName);

TEST_F(ClientsDialogTest, TheDirectoryUnreachableAtOpeningGivesAnEmptyDialogWhoseOkFails) {
  FServer.Stop();
  BoxSeen atOpening, atOk;
  FBoxes.Press("OK", &atOpening);
  FBoxes.Press("OK", &atOk);
  const int chosen = Pick([&](TFormClients& dialog) {
    // The failed fetch raised its box while the dialog was opening. The script waits until the
    // dialog itself is the active modal window, so that box has already been answered.
    EXPECT_EQ(1, FBoxes.Seen());
    EXPECT_EQ(0, Control<TDBGrid>(dialog, "DBGrid").model()->rowCount());
    Click(&Control<TBitBtn>(dialog, "bbOK"));
    EXPECT_EQ(2, FBoxes.Seen());
    EXPECT_TRUE(dialog.isVisible());
    // The failed OK leaves the dialog open, so the script has to end it this way for Pick to
    // return.
    Click(&Control<TBitBtn>(dialog, "bbCancel"));
  });
  EXPECT_EQ(0, chosen);
  EXPECT_TRUE(atOpening.text.contains("127.0.0.1:")) << atOpening.text.toStdString();
  // With nothing fetched the dataset has no fields, so OK fails on the missing CLIENT_ID and not
  // on the connection.
  EXPECT_EQ("cdsClient: Поле 'CLIENT_ID' не найдено.", atOk.text);
  EXPECT_EQ(QMessageBox::Critical, atOk.icon);
}

TEST_F(ClientsDialogTest, OkOnAnEmptyDirectoryReturnsZeroAndEachShowingStartsAfresh) {
  const int first = Pick([&](TFormClients& dialog) {
    // One pass for each seeded client, each queuing the answer to its own confirmation.
    for (int i = 0; i < 3; ++i) {
      FBoxes.Press("OK");
      ClickNav(dialog, nbDelete);
    }
    EXPECT_EQ(0, Clients().RecordCount());
    EXPECT_FALSE(Control<TDBNavigator>(dialog, "DBNav").Button(nbDelete)->isEnabled());
    Click(&Control<TBitBtn>(dialog, "bbOK"));
  });
  EXPECT_EQ(0, first);
  EXPECT_TRUE(ServerClients().empty());

  // Another user adds a client meanwhile: the next showing fetches it.
  const int other = Seeder(FServer.Port()).AddClient("ООО Дельта");
  const int second = Pick([&](TFormClients& dialog) {
    EXPECT_EQ(0, dialog.GetClientID());
    EXPECT_EQ(QStringList{"ООО Дельта"}, Names());
    Click(&Control<TBitBtn>(dialog, "bbOK"));
  });
  EXPECT_EQ(other, second);
}

TEST_F(ClientsDialogTest, AFailedNewIdentifierCreatesNoRow) {
  BoxSeen failure;
  FBoxes.Press("OK", &failure);
  Pick([&](TFormClients& dialog) {
    ASSERT_TRUE(Clients().Locate("NAME", {Variant(QStringLiteral("ИП Вектор"))}));
    // The rows are already in the dataset, so only the request for a new identifier can fail here.
    FServer.Stop();
    Key(&Control<TDBGrid>(dialog, "DBGrid"), Qt::Key_Insert);
    EXPECT_EQ(1, FBoxes.Seen());
    EXPECT_TRUE(failure.text.contains("127.0.0.1:")) << failure.text.toStdString();
    // The failure leaves no half-made row: the dataset is not in Insert, and the count and the
    // current record are as before.
    EXPECT_EQ(TDataSetState::Browse, Clients().State());
    EXPECT_EQ(3, Clients().RecordCount());
    EXPECT_EQ("ИП Вектор", Clients().FieldByName("NAME")->AsString());
    Click(&Control<TBitBtn>(dialog, "bbCancel"));
  });
}

TEST_F(ClientsDialogTest, TheMainWindowsClientsButtonOpensTheDirectoryToMaintainIt) {
  FormMain->show();
  DrainEvents();
  // Pick would call SelectClient directly; here the button must open the dialog, so the watcher is
  // set up by hand before the click.
  WhenClientsDialogActive when([&](TFormClients& dialog) {
    ClickNav(dialog, nbInsert);
    TypeName(dialog, "ЗАО Гамма");
    Click(&Control<TBitBtn>(dialog, "bbOK"));
  });
  Click(&Control<TBitBtn>(*FormMain, "bbClients"));
  EXPECT_TRUE(when.Ran());
  EXPECT_EQ(nullptr, FormClients);
  EXPECT_EQ(4u, ServerClients().size());
}

TEST_F(ClientsDialogTest, ClientNamesComeBackAsTheServerHoldsThem) {
  // Includes a character beyond U+FFFF, which takes two UTF-16 units in a QString, and letters
  // from two alphabets. It is added after start-up, so the name has to be fetched.
  const int unicode = Seeder(FServer.Port()).AddClient("Ёлка 🎄 Łódź");
  EXPECT_EQ("Ёлка 🎄 Łódź", DMCommon->GetClientName(unicode));
  EXPECT_EQ("АО «Бета»", DMCommon->GetClientName(FBeta));
  // The server is reached and answers that it has no such client, hence EServerError; with the
  // server gone, the same call on a real client raises ESocketError below.
  EXPECT_THROW(DMCommon->GetClientName(-5), EServerError);

  FServer.Stop();
  // Drops the open connection, so that a call needing the server would have to connect anew. Zero
  // gives an empty name without trying, as Connected() staying false shows.
  DMCommon->scCommon.Close();
  EXPECT_EQ("", DMCommon->GetClientName(0));
  EXPECT_FALSE(DMCommon->scCommon.Connected());
  EXPECT_THROW(DMCommon->GetClientName(FBeta), ESocketError);
}

}  // namespace
