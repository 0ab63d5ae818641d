// The data-aware edit box: what it shows, how typing reaches its field (on
// leaving the box or when the dataset posts), refusals, length and focus.

#include "platform/ui/dbedit.h"
#include "tests/platform/ui/test_db_fixture.h"
#include "tests/support/event_wait.h"
#include "tests/support/modal_answer.h"

namespace {

class DbEditTest : public DbTest {
 protected:
  TDBEdit Edit;
  std::unique_ptr<DbHost> Host;
  void SetUp() override {
    DbTest::SetUp();
    Edit.SetDataSource(&Source);
    Edit.SetDataField("NAME");
    Host = std::make_unique<DbHost>(&Edit);
  }
  void Retype(const QString& text) {
    // The offscreen platform does not give the activation back after a message box.
    Host->Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Host->Window));
    Edit.setFocus();
    Edit.selectAll();
    QTest::keyClicks(&Edit, text);
  }
};

TEST_F(DbEditTest, ShowsTheFieldOfTheCurrentRecord) {
  EXPECT_EQ("Anna", Edit.text());
  Cds.SetRecNo(3);
  EXPECT_EQ("Clara", Edit.text());
  Cds.Edit();
  Cds.FieldByName("NAME")->SetAsString("Carla");  // a change by code
  EXPECT_EQ("Carla", Edit.text());
  Cds.Cancel();
  EXPECT_EQ("Clara", Edit.text());
  Cds.Close();
  EXPECT_EQ("", Edit.text());
  EXPECT_EQ(nullptr, Edit.Field());
  Cds.SetData(DbPacket({{5, "Eva"}}));
  EXPECT_EQ("Eva", Edit.text());
}

TEST_F(DbEditTest, TypingEditsAndLeavingTheBoxWritesTheField) {
  Retype("Alla");
  EXPECT_EQ(TDataSetState::Edit, Cds.State());
  EXPECT_EQ("Anna", Cds.FieldByName("NAME")->AsString());  // not yet
  EXPECT_EQ("Alla", Edit.text());
  Host->Other->setFocus();
  EXPECT_EQ("Alla", Cds.FieldByName("NAME")->AsString());
  Cds.Post();
  EXPECT_EQ("Alla,Boris,Clara,Denis", DbColumn(Cds, "NAME"));
}

TEST_F(DbEditTest, APostTakesTheTypedTextWithoutLeavingTheBox) {
  Retype("Anya");
  Cds.Post();
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ("Anya,Boris,Clara,Denis", DbColumn(Cds, "NAME"));
  EXPECT_EQ(&Edit, QApplication::focusWidget());
}

TEST_F(DbEditTest, ARefusedEditBringsTheFieldsTextBack) {
  Cds.BeforeEdit = [](TClientDataSet&) { throw EAbort(); };
  ModalAnswerer boxes;
  boxes.Press("OK");  // a box shown by mistake is counted and closed, not waited on
  Retype("X");
  DrainEvents();
  EXPECT_EQ(0, boxes.Seen());
  EXPECT_EQ("Anna", Edit.text());
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
}

TEST_F(DbEditTest, ARefusedValueIsShownAndTheFieldsValueComesBack) {
  Edit.SetDataField("QTY");
  EXPECT_EQ("10", Edit.text());
  Retype("abc");
  ModalAnswerer answer;
  BoxSeen seen;
  answer.Press("OK", &seen);
  Host->Other->setFocus();
  EXPECT_EQ(1, answer.Seen());
  EXPECT_FALSE(seen.text.isEmpty());
  EXPECT_EQ(10, Cds.FieldByName("QTY")->AsInteger());
  EXPECT_EQ("10", Edit.text());

  // OnValidate refusing the value works the same way.
  Cds.FieldByName("QTY")->OnValidate = [](TField& f) {
    if (f.AsInteger() < 0) throw Exception("Только положительные номера, пожалуйста");
  };
  Retype("-5");
  answer.Press("OK", &seen);
  Host->Other->setFocus();
  EXPECT_EQ("Только положительные номера, пожалуйста.", seen.text);
  EXPECT_EQ("10", Edit.text());
  Retype("7");
  Host->Other->setFocus();
  EXPECT_EQ(7, Cds.FieldByName("QTY")->AsInteger());
}

TEST_F(DbEditTest, APostStopsWhenTheTypedTextIsRefused) {
  Edit.SetDataField("QTY");
  Retype("abc");
  // The post raises to its caller: nothing is stored without the typed value.
  EXPECT_THROW(Cds.Post(), EConvertError);
  EXPECT_EQ(TDataSetState::Edit, Cds.State());
  EXPECT_EQ(10, Cds.FieldByName("QTY")->AsInteger());
  EXPECT_EQ("abc", Edit.text());  // kept for the user to correct
  EXPECT_EQ(0, Cds.ChangeCount());
  Retype("12");
  Cds.Post();
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ(12, Cds.FieldByName("QTY")->AsInteger());
}

TEST_F(DbEditTest, TheFieldsSizeLimitsTheText) {
  EXPECT_EQ(20, Edit.maxLength());
  Retype(QString(25, 'a'));
  EXPECT_EQ(QString(20, 'a'), Edit.text());
  Edit.SetDataField("ID");
  EXPECT_EQ(32767, Edit.maxLength());
}

TEST_F(DbEditTest, TakesTheFocusWhenTheDataSetAsksForItsField) {
  Host->Other->setFocus();
  Cds.FieldByName("ID")->FocusControl();  // another field: not this box
  EXPECT_EQ(Host->Other, QApplication::focusWidget());
  Cds.FieldByName("NAME")->FocusControl();
  EXPECT_EQ(&Edit, QApplication::focusWidget());
}

}  // namespace
