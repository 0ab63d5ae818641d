// Alt chords: accelerators by the key in the Russian and the Latin layouts,
// and never a typed letter; Qt's own texts in the program's language.
#include "platform/ui/altchords.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/keyboardlayouts.h"
#include "platform/ui/tbutton.h"
#include "platform/ui/tlabel.h"
#include "tests/support/event_wait.h"
#include "tests/support/typing.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(KeyboardLayouts, TheLetterOnTheSameKeyInTheOtherLayout) {
  const struct {
    char16_t letter, twin;
  } cases[] = {
      {u'Д', u'L'}, {u'д', u'L'}, {u'И', u'B'}, {u'К', u'R'},  {u'О', u'J'}, {u'З', u'P'}, {u'У', u'E'}, {u'Н', u'Y'},
      {u'Й', u'Q'}, {u'Я', u'Z'}, {u'Ж', u';'}, {u'Э', u'\''}, {u'Х', u'['}, {u'Ъ', u']'}, {u'Б', u','}, {u'Ю', u'.'},
      {u'Ё', u'`'}, {u'l', u'Д'}, {u'P', u'З'}, {u';', u'Ж'},  {u'1', 0},    {u'?', 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.twin ? QChar(c.twin) : QChar(), KeyboardLayouts::TwinOnSameKey(QChar(c.letter)))
        << QString(QChar(c.letter)).toStdString();
}

// A window with a button and a labelled box, each with an accelerator, and a
// box without one.
class AltChordWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    FApp = std::make_unique<TApplication>();
    FForm = new TForm;
    FForm->resize(300, 120);
    FAdd = new TButton(FForm);
    FAdd->SetCaption("&Добавить");
    FAdd->setGeometry(10, 10, 80, 25);
    FAdd->OnClick = [this] { ++FAdded; };
    FNumber = new QLineEdit(FForm);
    FNumber->setGeometry(100, 50, 100, 21);
    auto* label = new TLabel("&Номер", FForm);
    label->setBuddy(FNumber);
    label->setGeometry(10, 50, 80, 21);
    FOther = new QLineEdit(FForm);
    FOther->setGeometry(100, 80, 100, 21);
    FForm->show();
    FForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FForm));
  }
  void TearDown() override {
    delete FForm;
    FApp.reset();
  }
  // A button's accelerator clicks it a moment later, as Qt's does.
  void WaitForClicks(int clicks) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return FAdded == clicks; }, 2000));
  }

  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  TButton* FAdd = nullptr;
  QLineEdit* FNumber = nullptr;
  QLineEdit* FOther = nullptr;
  int FAdded = 0;
};

TEST_F(AltChordWindow, AcceleratorsWorkByTheKeyInEitherLayout) {
  const struct {
    const char* layout;
    QChar button, label;  // what the key of "Д" and of "Н" types in that layout
  } layouts[] = {{"Russian", u'д', u'н'}, {"Latin", u'l', u'y'}};
  int clicks = 0;
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.layout);
    FOther->setFocus();
    FOther->setText("ТН-0001");
    AltKey(FOther, l.button);
    WaitForClicks(++clicks);
    FOther->setFocus();
    AltKey(FOther, l.label);
    EXPECT_EQ(FNumber, QApplication::focusWidget());
    EXPECT_EQ("ТН-0001", FOther->text());
    EXPECT_TRUE(FNumber->text().isEmpty());
  }
}

TEST_F(AltChordWindow, AnAltChordNeverTypesIntoABox) {
  FOther->setFocus();
  FOther->setText("ТН-0001");
  FOther->end(false);
  // Neither accelerators here nor in the other layout, in both layouts.
  for (QChar typed : {u'д', u'п', u'x', u'g', u'1', u'ж'}) AltKey(FOther, typed);
  EXPECT_EQ("ТН-0001", FOther->text());
  EXPECT_EQ(FOther, QApplication::focusWidget());
  EXPECT_EQ(0, FAdded);
  // Plain and shifted typing goes on as before; AltGr (Ctrl+Alt) still types.
  Type(FOther, "дп");
  QTest::keyClick(FOther, Qt::Key_At, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ("ТН-0001дп@", FOther->text());
}

TEST(QtTexts, AreInTheLanguageOfTheProgramsLocale) {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  {
    TApplication app;
    QLineEdit box;
    std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
      if (!action->isSeparator()) texts << action->text();
    ASSERT_FALSE(texts.isEmpty());
    for (const char* english : {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"})
      for (const QString& text : texts) EXPECT_FALSE(text.startsWith(english)) << text.toStdString();
    EXPECT_TRUE(texts.join("").contains(QRegularExpression("[А-Яа-я]"))) << texts.join(", ").toStdString();
  }
  QLocale::setDefault(QLocale::system());
  // The translation goes with the application object.
  QLineEdit box;
  std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
  EXPECT_TRUE(menu->actions().at(0)->text().startsWith("&Undo"));
}

}  // namespace
