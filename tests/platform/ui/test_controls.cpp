// Controls: button kinds and pictures, action links, the date picker, and the
// message boxes.
#include "platform/data/errors.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/taction.h"
#include "platform/ui/tbitbtn.h"
#include "platform/ui/tdatetimepicker.h"
#include "platform/ui/tlabel.h"
#include "platform/ui/windowlayout.h"
#include "tests/support/modal_answer.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

TEST(TBitBtn, KindsGiveCaptionPictureAndRole) {
  TForm form;
  auto* cancel = new TBitBtn(&form);
  cancel->SetKind(TBitBtn::bkCancel);
  EXPECT_EQ(cancel->text(), "Отмена");
  EXPECT_EQ(cancel->ModalResult(), mrCancel);
  EXPECT_TRUE(cancel->Cancel());
  EXPECT_FALSE(cancel->icon().isNull());

  auto* close = new TBitBtn(&form);
  close->SetKind(TBitBtn::bkClose);
  EXPECT_EQ(close->text(), "&Закрыть");
  EXPECT_EQ(close->ModalResult(), mrNone);
  EXPECT_FALSE(close->Cancel());
  EXPECT_FALSE(close->icon().isNull());

  auto* custom = new TBitBtn(&form);
  custom->SetCaption("&Обновить");
  EXPECT_TRUE(custom->icon().isNull());
  EXPECT_EQ(custom->ModalResult(), mrNone);
}

TEST(TBitBtn, StockPicturesHaveTheirSizesAndATransparentBackground) {
  const struct {
    TBitBtn::TStockGlyph glyph;
    QSize size;
  } cases[] = {
      {TBitBtn::sgGreenTick, {18, 18}},
      {TBitBtn::sgRedTick, {16, 16}},
      {TBitBtn::sgCancel, {18, 18}},
      {TBitBtn::sgClose, {18, 18}},
  };
  for (const auto& c : cases) {
    const QPixmap stored = TBitBtn::StockPixmap(c.glyph);
    ASSERT_EQ(stored.size(), QSize(c.size.width() * 2, c.size.height())) << c.glyph;  // normal + disabled

    TBitBtn button;
    button.SetStockGlyph(c.glyph);
    EXPECT_EQ(button.iconSize(), c.size);
    const QImage normal = button.icon().pixmap(c.size, QIcon::Normal).toImage();
    const QImage disabled = button.icon().pixmap(c.size, QIcon::Disabled).toImage();
    ASSERT_EQ(normal.size(), c.size);
    // The bottom-left pixel's colour is the transparent one.
    EXPECT_EQ(qAlpha(normal.pixel(0, c.size.height() - 1)), 0) << c.glyph;
    EXPECT_EQ(qAlpha(disabled.pixel(0, c.size.height() - 1)), 0) << c.glyph;
    // The disabled image is the stored second one, not the normal one.
    EXPECT_NE(normal, disabled) << c.glyph;
    EXPECT_EQ(disabled.convertToFormat(QImage::Format_RGB32).pixel(c.size.width() / 2, c.size.height() / 2),
              stored.toImage()
                  .copy(c.size.width(), 0, c.size.width(), c.size.height())
                  .convertToFormat(QImage::Format_RGB32)
                  .pixel(c.size.width() / 2, c.size.height() / 2))
        << c.glyph;
  }
  const QPixmap icon(QStringLiteral(":/platform_ui/mainicon.png"));
  EXPECT_EQ(icon.size(), QSize(32, 32));
}

TEST(TButton, LinkedToAnActionShowsItsCaptionAndExecutesIt) {
  TApplication app;
  TAction action("actShowClients", nullptr);
  action.SetCaption("&Клиенты");
  action.SetCategory("Клиенты");
  int executed = 0;
  action.OnExecute = [&] { ++executed; };
  TForm form;
  auto* button = new TBitBtn(&form);
  int ownClicks = 0;
  button->OnClick = [&] { ++ownClicks; };
  button->SetAction(&action);
  EXPECT_EQ(button->text(), "&Клиенты");
  QTest::mouseClick(button, Qt::LeftButton);
  button->Click();
  EXPECT_EQ(executed, 2);
  EXPECT_EQ(ownClicks, 0);  // the action runs instead of the button's own handler

  action.SetCaption("К&лиенты");
  EXPECT_EQ(button->text(), "К&лиенты");
  action.SetEnabled(false);
  EXPECT_FALSE(button->isEnabled());
  action.SetEnabled(true);

  // What the action raises ends in the default error box, not in the loop.
  action.OnExecute = [] { throw Exception("Нет связи с сервером"); };
  ModalAnswerer answerer;
  BoxSeen seen;
  answerer.Press("OK", &seen);
  button->Click();
  EXPECT_EQ(seen.text, "Нет связи с сервером.");
  // Execute itself lets the error through to its caller.
  EXPECT_THROW(action.Execute(), Exception);
  action.OnExecute = nullptr;
  EXPECT_FALSE(action.Execute());
}

TEST(TButton, ClickRunsTheHandlerAndAcceleratorPressesIt) {
  TForm form;
  auto* button = new TButton(&form);
  button->SetCaption("&Обновить");
  int clicks = 0;
  button->OnClick = [&] { ++clicks; };
  form.show();
  button->Click();
  EXPECT_EQ(clicks, 1);
  // Alt plus the marked letter presses the button, like the user's press.
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::sendKeyEvent(QTest::Click, &form, Qt::Key(0x41E), QStringLiteral("о"), Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 2; }, 2000));  // Qt animates the press
  button->setEnabled(false);
  button->Click();  // a disabled button cannot be pressed
  EXPECT_EQ(clicks, 2);
}

TEST(TLabel, SizedToItsTextKeepingTheAlignedEdge) {
  TForm form;
  auto* left = new TLabel(&form);
  left->setGeometry(25, 13, 5, 13);
  left->setText("Поставщик");
  auto* right = new TLabel(&form);
  right->setGeometry(25, 43, 71, 13);  // ends at 95, 4 pixels left of its box
  right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  right->setText("Получатель: длинная подпись");
  auto* fixed = new TLabel(&form);
  fixed->SetAutoSize(false);
  fixed->setGeometry(25, 73, 20, 13);
  fixed->setText("Сумма документа");
  form.show();  // polishing sizes the labels the description filled in
  EXPECT_EQ(left->geometry().topLeft(), QPoint(25, 13));
  EXPECT_EQ(left->width(), left->sizeHint().width());
  EXPECT_EQ(right->geometry().right(), 95);
  EXPECT_EQ(right->width(), right->sizeHint().width());
  EXPECT_EQ(fixed->geometry(), QRect(25, 73, 20, 13));
  left->SetCaption("№");
  EXPECT_EQ(left->width(), left->sizeHint().width());
  EXPECT_EQ(left->x(), 25);
}

TEST(TDateTimePicker, HoldsWholeDaysInTheShortDateFormat) {
  TDateTimePicker picker;
  EXPECT_TRUE(picker.calendarPopup());
  EXPECT_EQ(picker.displayFormat(), TDateTimePicker::ShortDateFormat());
  EXPECT_FALSE(picker.displayFormat().contains('h'));
  EXPECT_TRUE(picker.displayFormat().contains("yyyy"));
  EXPECT_EQ(picker.Date().Days(), TDateTime::Today().Days());  // starts at today

  const struct {
    double value;
    double day;
  } cases[] = {
      {45000.75, 45000}, {45000.0, 45000}, {2.999, 2}, {-1.25, -1},  // 1899-12-29 06:00
  };
  for (const auto& c : cases) {
    picker.SetDate(TDateTime(c.value));
    EXPECT_EQ(picker.Date().Days(), c.day) << c.value;
  }
}

TEST(TDateTimePicker, TheUserEditsThePartsOfTheDate) {
  TDateTimePicker picker;
  picker.setDisplayFormat("dd.MM.yyyy");
  picker.setDate(QDate(2024, 3, 15));
  picker.show();
  picker.setFocus();
  picker.setCurrentSection(QDateTimeEdit::DaySection);
  QTest::keyClick(&picker, Qt::Key_Up);
  EXPECT_EQ(picker.date(), QDate(2024, 3, 16));
  picker.setCurrentSection(QDateTimeEdit::MonthSection);
  QTest::keyClick(&picker, Qt::Key_Down);
  EXPECT_EQ(picker.date(), QDate(2024, 2, 16));
  // Letters are no part of a date.
  QTest::keyClicks(&picker, "x");
  EXPECT_EQ(picker.date(), QDate(2024, 2, 16));
  ASSERT_NE(picker.calendarWidget(), nullptr);
}

// A window with a box before and a box after a picker that shows 10.01.2020,
// neither this month nor this year.
class PickerChain {
 public:
  QWidget Window;
  QLineEdit* Before;
  TDateTimePicker* Picker;
  QLineEdit* After;
  PickerChain() {
    auto* layout = new QVBoxLayout(&Window);
    Before = new QLineEdit(&Window);
    Picker = new TDateTimePicker(&Window);
    Picker->setDisplayFormat("dd.MM.yyyy");
    Picker->setDate(QDate(2020, 1, 10));
    After = new QLineEdit(&Window);
    for (QWidget* w : {static_cast<QWidget*>(Before), static_cast<QWidget*>(Picker), static_cast<QWidget*>(After)})
      layout->addWidget(w);
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    Before->setFocus();
    QTest::keyClick(Before, Qt::Key_Tab);  // into the picker as a user gets there
    EXPECT_EQ(Picker, QApplication::focusWidget());
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, mods);
  }
};

// The picker is one Tab stop: Tab and Shift+Tab leave it from any part; Left
// and Right move between its parts, which Up and Down change.
TEST(TDateTimePicker, IsOneTabStopWhosePartsLeftAndRightMoveBetween) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
    PickerChain chain;
    chain.Key(Qt::Key_Right);
    if (forward)
      chain.Key(Qt::Key_Tab);
    else
      chain.Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(forward ? chain.After : chain.Before, QApplication::focusWidget());
    EXPECT_EQ(QDate(2020, 1, 10), chain.Picker->date());
  }

  PickerChain chain;
  const struct {
    Qt::Key key;
    QDateTimeEdit::Section part;
    QDate date;
  } steps[] = {
      {Qt::Key_Up, QDateTimeEdit::DaySection, QDate(2020, 1, 11)},
      {Qt::Key_Right, QDateTimeEdit::MonthSection, QDate(2020, 1, 11)},
      {Qt::Key_Up, QDateTimeEdit::MonthSection, QDate(2020, 2, 11)},
      {Qt::Key_Right, QDateTimeEdit::YearSection, QDate(2020, 2, 11)},
      {Qt::Key_Right, QDateTimeEdit::YearSection, QDate(2020, 2, 11)},  // the last part stays
      {Qt::Key_Down, QDateTimeEdit::YearSection, QDate(2019, 2, 11)},
      {Qt::Key_Left, QDateTimeEdit::MonthSection, QDate(2019, 2, 11)},
      {Qt::Key_Left, QDateTimeEdit::DaySection, QDate(2019, 2, 11)},
      {Qt::Key_Left, QDateTimeEdit::DaySection, QDate(2019, 2, 11)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(int(step.part));
    chain.Key(step.key);
    EXPECT_EQ(step.part, chain.Picker->currentSection());
    EXPECT_EQ(step.date, chain.Picker->date());
  }
}

TEST(TDateTimePicker, AltDownOpensTheCalendar) {
  PickerChain chain;
  chain.Key(Qt::Key_Down, Qt::AltModifier);
  ASSERT_NE(nullptr, chain.Picker->calendarWidget());
  EXPECT_TRUE(QTest::qWaitFor([&] { return chain.Picker->calendarWidget()->isVisible(); }, 2000));
  EXPECT_EQ(QDate(2020, 1, 10), chain.Picker->date());
}

// A date typed in part takes the rest from today: "5" is the 5th of this
// month, "5.3" the 5th of March of this year; a whole date stays as typed.
TEST(TDateTimePicker, ADateTypedInPartTakesTheRestFromToday) {
  const QDate today = QDate::currentDate();
  const struct {
    const char* typed;
    Qt::Key leave;
    QDate date;
  } cases[] = {
      {"5", Qt::Key_Tab, QDate(today.year(), today.month(), 5)},
      {"5", Qt::Key_Return, QDate(today.year(), today.month(), 5)},
      {"5.3", Qt::Key_Tab, QDate(today.year(), 3, 5)},
      {"5.3", Qt::Key_Return, QDate(today.year(), 3, 5)},
      {"05.03.2021", Qt::Key_Tab, QDate(2021, 3, 5)},
      {"17.11.2019", Qt::Key_Return, QDate(2019, 11, 17)},
      {"5.3.21", Qt::Key_Tab, QDate(2021, 3, 5)},
      {"05032021", Qt::Key_Tab, QDate(2021, 3, 5)},
      {"31.2", Qt::Key_Tab, QDate(2020, 1, 10)},  // no date: the date stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.leave == Qt::Key_Tab ? ", Tab" : ", Enter"));
    PickerChain chain;
    QTest::keyClicks(chain.Picker, c.typed);
    EXPECT_EQ(TDateTime::FromDate(c.date).Days(), chain.Picker->Date().Days());  // read before it is left too
    chain.Key(c.leave);
    EXPECT_EQ(c.date, chain.Picker->date());
    EXPECT_EQ(c.leave == Qt::Key_Tab ? static_cast<QWidget*>(chain.After) : chain.Picker, QApplication::focusWidget());
    EXPECT_EQ(chain.Picker->date().toString(chain.Picker->displayFormat()), chain.Picker->EditArea()->text());
  }

  // Digits typed in another part edit that part only.
  PickerChain chain;
  chain.Key(Qt::Key_Right);
  QTest::keyClicks(chain.Picker, "07");
  chain.Key(Qt::Key_Tab);
  EXPECT_EQ(QDate(2020, 7, 10), chain.Picker->date());
}

// The picker shows the whole of the widest date of its year, in the Russian
// and the C locale's short format, in a small and a large font, also after the
// year was typed; the controls right of it in its row move along, an anchored
// one stays at its gap.
TEST(TDateTimePicker, ShowsTheWidestDateOfItsYearInAnyLocaleAndFont) {
  const struct {
    const char* name;
    QLocale locale;
    int points;
  } cases[] = {
      {"ru_RU 8pt", QLocale(QLocale::Russian, QLocale::Russia), 8},
      {"C 8pt", QLocale::c(), 8},
      {"ru_RU 14pt", QLocale(QLocale::Russian, QLocale::Russia), 14},
      {"C 14pt", QLocale::c(), 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QLocale::setDefault(c.locale);
    TForm form;
    form.resize(594, 41);
    QFont font = form.font();
    font.setPointSize(c.points);
    form.setFont(font);
    auto* from = new TDateTimePicker(&form);
    from->setGeometry(76, 9, 85, 21);
    auto* by = new TLabel("по", &form);
    by->setGeometry(176, 13, 12, 13);
    by->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* to = new TDateTimePicker(&form);
    to->setGeometry(193, 9, 81, 21);
    auto* anchored = new TBitBtn(&form);
    anchored->setGeometry(517, 8, 75, 23);
    AnchorRight(anchored, 2);
    form.show();
    EXPECT_EQ(c.locale.dateFormat(QLocale::ShortFormat).remove('y').remove(' '),
              from->displayFormat().remove('y').remove(' '));

    for (TDateTimePicker* picker : {from, to}) {
      // The widest day, found here by trying each day of the year.
      const QFontMetrics fm(picker->EditArea()->font());
      QDate widest(2026, 1, 1);
      for (QDate day = widest; day.year() == 2026; day = day.addDays(1))
        if (fm.horizontalAdvance(picker->locale().toString(day, picker->displayFormat())) >
            fm.horizontalAdvance(picker->locale().toString(widest, picker->displayFormat())))
          widest = day;
      picker->setDate(widest);
      QLineEdit* edit = picker->EditArea();
      const int text = fm.horizontalAdvance(edit->text());
      EXPECT_LE(text + 1, edit->contentsRect().width() - 4) << edit->text().toStdString();
      // Typing the year leaves the cursor at its end: the text must not scroll.
      picker->setFocus();
      picker->setCurrentSection(QDateTimeEdit::YearSection);
      QTest::keyClicks(picker, "2026");
      edit->setCursorPosition(edit->text().size());
      edit->repaint();  // a line edit scrolls as it paints
      const int end = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
      edit->setCursorPosition(0);
      edit->repaint();
      EXPECT_EQ(text, end - edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left()) << "scrolled";
    }
    // The row keeps its designed gaps; the anchored button its distance to the edge.
    // (the label, sized to its text, keeps its right edge)
    EXPECT_EQ(188 - 161, by->geometry().right() + 1 - (from->x() + from->width()));
    EXPECT_EQ(193 - 188, to->x() - (by->geometry().right() + 1));
    EXPECT_EQ(594 - 2 - 75, anchored->x());
    EXPECT_GE(from->width(), 85);
    EXPECT_GE(to->width(), 81);
  }
  QLocale::setDefault(QLocale::system());
}

// A window with a right-anchored control cannot shrink so far that the
// control covers what lies left of it in its row; controls in other rows do
// not count.
TEST(WindowLayout, TheMinimumSizeKeepsAnchoredControlsClearOfTheirRow) {
  TForm form;
  form.resize(594, 120);
  auto* refresh = new TBitBtn(&form);
  refresh->setGeometry(281, 9, 96, 22);  // ends at 377
  auto* clients = new TBitBtn(&form);
  clients->setGeometry(427, 8, 87, 23);
  AnchorRight(clients, 80);
  auto* below = new TBitBtn(&form);
  below->setGeometry(0, 60, 560, 25);  // another row
  EXPECT_TRUE(IsAnchoredRight(clients));
  EXPECT_FALSE(IsAnchoredRight(refresh));
  form.show();
  EXPECT_EQ(377 + kControlsApart + 87 + 80, form.minimumWidth());

  form.resize(300, 120);
  EXPECT_EQ(548, form.width());
  EXPECT_EQ(377 + kControlsApart, clients->x());
  form.resize(800, 120);
  EXPECT_EQ(800 - 80 - 87, clients->x());
  EXPECT_EQ(281, refresh->x());
}

TEST(MessageBoxes, CaptionsButtonsAndResults) {
  TApplication app;
  struct Case {
    const char* name;
    std::function<int()> show;
    QString press;  // a button's text, or "Esc" / "Enter"
    int result;
    QString caption;
    QMessageBox::Icon icon;
    QStringList buttons;
    QString defaultButton, escapeButton;
  };
  const QString yes = "&Да", no = "&Нет", ok = "OK", cancel = "Отмена";
  const Case cases[] = {
      {"error", [] { return MessageError("x"); }, ok, mrOk, "Ошибка", QMessageBox::Critical, {ok}, ok, ok},
      {"yes/no yes",
       [] { return ConfirmYesNo("x"); },
       yes,
       mrYes,
       "Подтверждение",
       QMessageBox::Question,
       {yes, no},
       yes,
       no},
      {"yes/no no",
       [] { return ConfirmYesNo("x"); },
       no,
       mrNo,
       "Подтверждение",
       QMessageBox::Question,
       {yes, no},
       yes,
       no},
      {"yes/no Esc",
       [] { return ConfirmYesNo("x"); },
       "Esc",
       mrNo,
       "Подтверждение",
       QMessageBox::Question,
       {yes, no},
       yes,
       no},
      {"yes/no Enter",
       [] { return ConfirmYesNo("x"); },
       "Enter",
       mrYes,
       "Подтверждение",
       QMessageBox::Question,
       {yes, no},
       yes,
       no},
      {"ok/cancel ok",
       [] { return ConfirmOkCancel("Удалить запись?"); },
       ok,
       mrOk,
       "Подтверждение",
       QMessageBox::Question,
       {ok, cancel},
       ok,
       cancel},
      {"ok/cancel Esc",
       [] { return ConfirmOkCancel("Удалить запись?"); },
       "Esc",
       mrCancel,
       "Подтверждение",
       QMessageBox::Question,
       {ok, cancel},
       ok,
       cancel},
      {"ok/cancel close box",
       [] { return ConfirmOkCancel("Удалить запись?"); },
       "close",
       mrCancel,
       "Подтверждение",
       QMessageBox::Question,
       {ok, cancel},
       ok,
       cancel},
      {"plain",
       [] {
         ShowMessage("x");
         return int(mrOk);
       },
       ok,
       mrOk,
       "Test_platform_ui",
       QMessageBox::NoIcon,
       {ok},
       ok,
       ok},
  };
  for (const Case& c : cases) {
    ModalAnswerer answerer;
    BoxSeen seen;
    answerer.Then([&](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      ASSERT_NE(box, nullptr);
      seen = Describe(box);
      if (c.press == "Esc")
        QTest::keyClick(box, Qt::Key_Escape);
      else if (c.press == "Enter")
        QTest::keyClick(box, Qt::Key_Return);
      else if (c.press == "close")
        box->close();
      else
        BoxButton(box, c.press)->click();
    });
    EXPECT_EQ(c.show(), c.result) << c.name;
    EXPECT_EQ(seen.caption, c.caption) << c.name;
    EXPECT_EQ(seen.icon, c.icon) << c.name;
    EXPECT_EQ(seen.buttons, c.buttons) << c.name;
    EXPECT_EQ(seen.defaultButton, c.defaultButton) << c.name;
    EXPECT_EQ(seen.escapeButton, c.escapeButton) << c.name;
  }
}

}  // namespace
