// The navigator's buttons: which are enabled in which state of the dataset,
// what each click does, and the question before a deletion.
#include "platform/ui/dbnavigator.h"
#include "tests/platform/ui/test_db_fixture.h"
#include "tests/support/modal_answer.h"

#include <QToolButton>

namespace {

// Binds a navigator to the base fixture's Source, so each change of Cds shows in the buttons
// without a call on Nav. It has no window of its own here: tests that click or check visibility
// put it into a DbHost first, while the enabled state can be read without one.
class DbNavigatorTest : public DbTest {
 protected:
  TDBNavigator Nav;
  void SetUp() override {
    DbTest::SetUp();
    Nav.SetDataSource(&Source);
  }
  // The enabled buttons as one word per button: "insert delete edit".
  QString Enabled() const {
    QStringList on;
    // The words come out in the order of this table, so the expected strings must keep to it; with
    // no button enabled the result is empty.
    const std::pair<TNavigateBtn, const char*> names[] = {
        {nbInsert, "insert"}, {nbDelete, "delete"}, {nbEdit, "edit"}, {nbPost, "post"}, {nbCancel, "cancel"}};
    for (const auto& [kind, name] : names)
      if (Nav.Button(kind)->isEnabled()) on << name;
    return on.join(' ');
  }
  // Sends a real mouse click, so a disabled button ignores it as it would for a user.
  void Click(TNavigateBtn kind) { QTest::mouseClick(Nav.Button(kind), Qt::LeftButton); }
};

TEST_F(DbNavigatorTest, EnablingFollowsTheDataSetLive) {
  struct Case {
    const char* name;
    std::function<void(TClientDataSet&)> make;
    QString enabled;
  };
  // Delete is off without a row to delete, while insert and edit stay on in an open, empty
  // dataset. In edit or insert, edit gives way to post and cancel.
  const Case cases[] = {
      {"closed", [](TClientDataSet& ds) { ds.Close(); }, ""},
      {"browsing rows", [](TClientDataSet&) {}, "insert delete edit"},
      {"open and empty", [](TClientDataSet& ds) { ds.SetData(DbPacket({})); }, "insert edit"},
      {"editing", [](TClientDataSet& ds) { ds.Edit(); }, "insert delete post cancel"},
      {"inserting", [](TClientDataSet& ds) { ds.Insert(); }, "insert delete post cancel"},
      {"inserting into empty", [](TClientDataSet& ds) { ds.SetData(DbPacket({})), ds.Insert(); },
       "insert delete post cancel"},
      {"after a post", [](TClientDataSet& ds) { ds.Edit(), ds.Post(); }, "insert delete edit"},
      {"last row deleted",
       [](TClientDataSet& ds) {
         // Deleting the only row leaves the dataset open and empty, so the buttons must match the
         // "open and empty" case above.
         ds.SetData(DbPacket({{1, "A"}})), ds.Delete();
       },
       "insert edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh data puts the dataset back to browsing four rows, whatever state the case before left:
    // closed, editing or inserting.
    Cds.SetData(DbPeople());
    c.make(Cds);
    EXPECT_EQ(c.enabled, Enabled());
  }
  // Without a source there is no dataset to act on. The loop takes every tool button the navigator
  // has, not just the five named in Enabled().
  TDBNavigator unbound;
  for (QToolButton* b : unbound.findChildren<QToolButton*>())
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
}

TEST_F(DbNavigatorTest, ButtonsDriveTheDataSet) {
  DbHost host(&Nav);
  Cds.SetRecNo(2);
  Click(nbEdit);
  EXPECT_EQ(TDataSetState::Edit, Cds.State());
  // Gives the cancel something to undo; without a change the names would match even if the button
  // did nothing.
  Cds.FieldByName("NAME")->SetAsString("Bob");
  Click(nbCancel);
  EXPECT_EQ("Anna,Boris,Clara,Denis", DbColumn(Cds, "NAME"));
  // The record is still Boris, so the new row goes in before him and Bella ends up second in the
  // list.
  Click(nbInsert);
  EXPECT_EQ(TDataSetState::Insert, Cds.State());
  Cds.FieldByName("ID")->SetAsInteger(9);
  Cds.FieldByName("NAME")->SetAsString("Bella");
  Click(nbPost);
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ("Anna,Bella,Boris,Clara,Denis", DbColumn(Cds, "NAME"));

  // A refusal by the dataset reaches the error box; the state stays.
  Cds.BeforeEdit = [](TClientDataSet&) { throw Exception("Справочник закрыт для изменений"); };
  ModalAnswerer answer;
  BoxSeen seen;
  // Queued before the click, because the modal box blocks inside it.
  answer.Press("OK", &seen);
  Click(nbEdit);
  EXPECT_EQ("Справочник закрыт для изменений.", seen.text);
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
}

TEST_F(DbNavigatorTest, DeleteAsksFirstAndOnlyOkDeletes) {
  DbHost host(&Nav);
  struct Case {
    const char* name;
    bool confirm;
    QString press;
    QString remaining;
  };
  const Case cases[] = {
      {"Отмена keeps", true, "Отмена", "Anna,Boris,Clara,Denis"},
      {"OK deletes", true, "OK", "Anna,Clara,Denis"},
      {"no question when turned off", false, "", "Anna,Clara,Denis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reloaded for each case, since a deletion in one would leave the next without Boris as record
    // 2.
    Cds.SetData(DbPeople());
    Cds.SetRecNo(2);
    Nav.SetConfirmDelete(c.confirm);
    ModalAnswerer answer;
    BoxSeen seen;
    if (c.confirm) answer.Press(c.press, &seen);
    Click(nbDelete);
    EXPECT_EQ(c.remaining, DbColumn(Cds, "NAME"));
    // One box when asked to confirm and none otherwise, so a question that is skipped or repeated
    // fails even if the rows come out right.
    EXPECT_EQ(c.confirm ? 1 : 0, answer.Seen());
    if (c.confirm) {
      EXPECT_EQ("Удалить запись?", seen.text);
      EXPECT_EQ(QStringList({"OK", "Отмена"}), seen.buttons);
      // Enter therefore agrees to the deletion.
      EXPECT_EQ("OK", seen.defaultButton);
    }
  }
}

TEST_F(DbNavigatorTest, VisibleButtonsAndFlat) {
  // Checked before anything is set: the question is on by default.
  EXPECT_TRUE(Nav.ConfirmDelete());
  // Both settings are made before the host exists, so they must hold once the navigator is shown.
  Nav.SetVisibleButtons(nbInsert | nbPost);
  Nav.SetFlat(true);
  DbHost host(&Nav);
  // isVisible is true only when the parents are shown as well, hence the host.
  EXPECT_TRUE(Nav.Button(nbInsert)->isVisible());
  EXPECT_TRUE(Nav.Button(nbPost)->isVisible());
  EXPECT_FALSE(Nav.Button(nbDelete)->isVisible());
  EXPECT_TRUE(Nav.Button(nbInsert)->autoRaise());
  // Each button's object name is its constant's name, so it can be found by name too.
  EXPECT_EQ(Nav.Button(nbEdit), Nav.findChild<QToolButton*>("nbEdit"));
}

}  // namespace
