// Every window from the keyboard alone, against the real server: the focus
// reaches every control forwards and backwards from every control, the
// accelerators work in the Russian and the Latin layout, and a new document of
// ten lines is typed and stored without the mouse, its keystrokes counted.
#include "forms/FClient.h"
#include "forms/FDoc.h"
#include "forms/FInOut.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/tbitbtn.h"
#include "tests/forms/dialog_script.h"
#include "tests/forms/program_fixture.h"
#include "tests/forms/seed.h"
#include "tests/support/controls.h"
#include "tests/support/event_wait.h"
#include "tests/support/modal_answer.h"
#include "tests/support/qt_printers.h"
#include "tests/support/typing.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <set>

namespace {

const QDate kToday = QDate::currentDate();
const QLocale kRussian(QLocale::Russian, QLocale::Russia);

using TInspect = std::function<void(TForm&)>;

// The control a focused widget belongs to: a picker for its edit, a grid for
// its viewport or its cell editor.
QWidget* ControlOf(QWidget* w, const QWidget* window) {
  QWidget* control = w;
  for (QWidget* up = w ? w->parentWidget() : nullptr; up && up != window; up = up->parentWidget())
    if (qobject_cast<QAbstractScrollArea*>(up) || qobject_cast<QAbstractSpinBox*>(up)) control = up;
  return control;
}

// Every control of the window that the focus may rest on.
std::set<QWidget*> FocusableControls(TForm& window) {
  std::set<QWidget*> controls;
  for (QWidget* w : window.findChildren<QWidget*>())
    if (w->window() == &window && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() &&
        ControlOf(w, &window) == w)
      controls.insert(w);
  return controls;
}

QString Names(const std::set<QWidget*>& controls) {
  QStringList names;
  for (QWidget* c : controls) names << c->objectName();
  names.sort();
  return names.join(", ");
}

// The key that moves the focus on from "focus": a grid that keeps Tab for its
// cells is left with Ctrl+Tab, as the platform does.
void MoveFocus(QWidget* focus, const QWidget* window, bool forwards) {
  auto* grid = qobject_cast<TDBGrid*>(ControlOf(focus, window));
  Qt::KeyboardModifiers mods = grid && (grid->Options() & dgTabs) ? Qt::ControlModifier : Qt::NoModifier;
  if (!forwards) mods |= Qt::ShiftModifier;
  QTest::keyClick(focus, forwards ? Qt::Key_Tab : Qt::Key_Backtab, mods);
  QApplication::processEvents();
}

// Counts the mouse events any widget receives.
class TMouseWatch : public QObject {
 public:
  TMouseWatch() { qApp->installEventFilter(this); }
  ~TMouseWatch() override { qApp->removeEventFilter(this); }
  int Events() const { return FEvents; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        if (watched->isWidgetType()) ++FEvents;
        break;
      default: break;
    }
    return false;
  }

 private:
  int FEvents = 0;
};

class KeyboardTest : public RussianProgramTest {
 protected:
  void Seed(Seeder& seed) override {
    FAlpha = seed.AddClient("ООО «Альфа»");
    FBeta = seed.AddClient("АО «Бета»");
    FVector = seed.AddClient("ИП Вектор");
    seed.AddDocument("Д-001", kToday, FAlpha, FBeta, {{1, "Бумага", Currency::FromUnits(2), Currency::FromUnits(3)}});
  }

  static void Activate(QWidget* window) {
    window->activateWindow();  // what a window manager does once a dialog above it closed
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  }
  // Opens "window" as the user does and runs "inspect" in it once it is
  // active; a dialog still open afterwards is cancelled.
  void InWindow(const QString& window, const TInspect& inspect) {
    FormMain->show();
    Activate(FormMain);
    if (window == "FMain") {
      inspect(*FormMain);
      return;
    }
    bool ran = false;
    auto inDialog = [&](TForm& dialog) {
      ran = true;
      Activate(&dialog);
      inspect(dialog);
      if (dialog.isVisible()) dialog.SetModalResult(mrCancel);
    };
    DrainEvents();
    if (window == "FClient") {
      WhenDialogActive<TFormClients> when(FormClients, inDialog);
      DMCommon->SelectClient();
    } else if (window == "FDoc") {
      EXPECT_TRUE(DMCommon->cdsDocList.Locate("DOC_NUM", {Variant(QStringLiteral("Д-001"))}));
      WhenDialogActive<TFormDoc> when(FormDoc, inDialog);
      DMCommon->actEditDoc.Execute();
    } else if (window == "FInOut") {
      WhenDialogActive<TFormInOut> when(FormInOut, inDialog);
      Control<TBitBtn>(*FormMain, "BitBtnReport").Click();
    }
    EXPECT_TRUE(ran) << window.toStdString() << " never became the active window";
    DrainEvents();
  }

  int FAlpha = 0, FBeta = 0, FVector = 0;
};

class FocusChainTest : public KeyboardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FocusChainTest, EveryControlIsReachedForwardsAndBackwardsFromEveryControl) {
  InWindow(GetParam(), [&](TForm& window) {
    const std::set<QWidget*> controls = FocusableControls(window);
    ASSERT_GE(controls.size(), 3u) << Names(controls).toStdString();
    for (QWidget* start : controls) {
      for (const bool forwards : {true, false}) {
        SCOPED_TRACE(start->objectName().toStdString() + (forwards ? " forwards" : " backwards"));
        start->setFocus(Qt::OtherFocusReason);
        std::set<QWidget*> reached{start};
        for (size_t step = 0; step < 2 * controls.size() + 2; ++step) {
          QWidget* focus = QApplication::focusWidget();
          ASSERT_TRUE(focus && focus->window() == &window) << "the focus left the window";
          MoveFocus(focus, &window, forwards);
          reached.insert(ControlOf(QApplication::focusWidget(), &window));
        }
        EXPECT_EQ(Names(controls), Names(reached));
      }
    }
  });
}

TEST_P(FocusChainTest, EveryButtonWithOnlyAPictureSaysWhatItDoesInATip) {
  int pictures = 0;
  InWindow(GetParam(), [&](TForm& window) {
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
      // A picture or a sign, no word.
      const QString text = button->text();
      if (!button->isVisible() || std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); }) ||
          button->window() != &window)
        continue;
      if (button->parentWidget() && qobject_cast<QAbstractScrollArea*>(button->parentWidget()))
        continue;  // a grid's corner
      SCOPED_TRACE(button->objectName().toStdString());
      ++pictures;
      EXPECT_TRUE(button->toolTip().contains(QRegularExpression("^[А-Я][а-яё ]+$"))) << button->toolTip().toStdString();
    }
  });
  // The navigators' buttons, and the red ticks.
  const QString window = GetParam();
  EXPECT_EQ(window == "FDoc" ? 7 : window == "FClient" ? 5 : 0, pictures);
}

INSTANTIATE_TEST_SUITE_P(, FocusChainTest, ::testing::Values("FMain", "FClient", "FDoc", "FInOut"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return info.param; });

TEST_F(KeyboardTest, AnAltChordTypesNothingInTheDocumentDialog) {
  InWindow("FDoc", [&](TForm& dialog) {
    auto& number = Control<QLineEdit>(dialog, "DBEdit1");
    number.setFocus();
    number.end(false);
    for (QChar typed : {u'д', u'п', u'l', u'g'}) AltKey(&number, typed);
    EXPECT_EQ("Д-001", number.text());
    auto& grid = Control<TDBGrid>(dialog, "dbgBody");
    grid.setFocus();
    AltKey(&grid, u'д');
    EXPECT_FALSE(grid.EditorMode());
    EXPECT_EQ(TDataSetState::Browse, DMDoc->cdsBody.State());
    EXPECT_EQ(&grid, QApplication::focusWidget());
  });
  EXPECT_EQ("Д-001", Seeder(FServer.Port()).Documents(kToday, kToday).at(0).first);
}

TEST_F(KeyboardTest, ThePickerFindsByTypingEditsWithF2AndChoosesWithEnter) {
  FormMain->show();
  Activate(FormMain);
  int chosen = -1;
  QString shown;
  WhenDialogActive<TFormClients> when(FormClients, [&](TFormClients& clients) {
    Activate(&clients);
    auto& grid = Control<TDBGrid>(clients, "DBGrid");
    ASSERT_EQ(&grid, QApplication::focusWidget());
    Type(&grid, "ип");  // the first letters, in any case: a jump, no edit
    EXPECT_EQ("ИП Вектор", DMCommon->cdsClient.FieldByName("NAME")->AsString());
    EXPECT_FALSE(grid.EditorMode());
    EXPECT_EQ(TDataSetState::Browse, DMCommon->cdsClient.State());
    // F2 edits the name; Enter takes the edit, the next Enter chooses.
    grid.setCurrentIndex(
        grid.model()->index(DMCommon->cdsClient.CurrentRow(), DMCommon->cdsClient.FieldByName("NAME")->Index()));
    Key(&grid, Qt::Key_F2);
    EXPECT_TRUE(grid.EditorMode());
    Key(&grid, Qt::Key_End);
    Type(&grid, " и сыновья");
    Key(&grid, Qt::Key_Return);
    EXPECT_FALSE(grid.EditorMode());
    shown = clients.windowTitle();
    Key(&grid, Qt::Key_Return);
  });
  chosen = DMCommon->SelectClient(TClientChoice::Recipient);
  EXPECT_TRUE(when.Ran());
  EXPECT_EQ("Клиенты — выбор получателя", shown);
  EXPECT_EQ(FVector, chosen);
  EXPECT_EQ("ИП Вектор и сыновья", DMCommon->GetClientName(FVector));
}

// An accelerator of a window: its letter, the Latin key in the place of that
// letter, and the button it presses.
struct TAccelerator {
  const char* Window;
  char16_t Letter;
  char Latin;
  const char* Button;
};
struct TLayoutCase {
  TAccelerator Accelerator;
  bool Latin;
};
void PrintTo(const TLayoutCase& c, std::ostream* os) {
  *os << c.Accelerator.Window << " " << c.Accelerator.Button << (c.Latin ? " Latin" : " Russian");
}

std::vector<TLayoutCase> LayoutCases() {
  const TAccelerator accelerators[] = {
      {"FMain", u'Д', 'l', "BitBtnAdd"}, {"FMain", u'И', 'b', "BitBtnEdit"}, {"FMain", u'У', 'e', "BitBtnDel"},
      {"FMain", u'К', 'r', "bbClients"}, {"FMain", u'О', 'j', "bbRefresh"},  {"FInOut", u'З', 'p', "BitBtn1"},
      {"Box", u'Д', 'l', "&Да"},         {"Box", u'Н', 'y', "&Нет"},
  };
  std::vector<TLayoutCase> cases;
  for (const TAccelerator& a : accelerators)
    for (const bool latin : {false, true}) cases.push_back({a, latin});
  return cases;
}

class KeyboardLayoutTest : public KeyboardTest, public ::testing::WithParamInterface<TLayoutCase> {
 protected:
  // Alt with the accelerator's key in the case's layout.
  static void Chord(QWidget* fallback, const TLayoutCase& c) {
    AltKey(fallback, c.Latin ? QChar(c.Accelerator.Latin) : QChar(c.Accelerator.Letter).toLower());
  }
};

TEST_P(KeyboardLayoutTest, TheAcceleratorPressesItsButton) {
  const TLayoutCase& c = GetParam();
  const QString window = c.Accelerator.Window;
  if (window == "Box") {
    // The question before a document is deleted, answered by its accelerators.
    const bool yes = QString::fromUtf16(u"&Да") == QString::fromUtf8(c.Accelerator.Button);
    ModalAnswerer boxes;
    bool answered = false;
    boxes.Then([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return;
      box->activateWindow();
      const bool active = QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }, 2000);
      EXPECT_TRUE(active) << "the box never became the active window";
      Chord(box, c);
      answered = QTest::qWaitFor([&] { return !box->isVisible(); }, 2000);
      if (!answered) box->reject();
    });
    InWindow("FMain", [&](TForm& main) {
      ASSERT_TRUE(DMCommon->cdsDocList.Locate("DOC_NUM", {Variant(QStringLiteral("Д-001"))}));
      Control<TBitBtn>(main, "BitBtnDel").Click();
      DrainEvents();
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(yes ? 0u : 1u, Seeder(FServer.Port()).Documents(kToday.addDays(-7), kToday).size());
    return;
  }
  // Whatever a button of the main window opens is cancelled.
  ModalAnswerer dialogs;
  for (int i = 0; i < 2 && window == "FMain"; ++i)
    dialogs.Then([](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) box->reject();
      if (auto* form = qobject_cast<TForm*>(modal)) form->SetModalResult(mrCancel);
    });
  InWindow(window, [&](TForm& shown) {
    auto& button = Control<QAbstractButton>(shown, c.Accelerator.Button);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    // From the first date box, whose text the chord must leave alone.
    auto& picker = Control<QAbstractSpinBox>(shown, "dtpFrom");
    picker.setFocus();
    const QString date = picker.text();
    Chord(&picker, c);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.count() == 1; }, 2000));
    DrainEvents();
    if (window == "FInOut") {
      EXPECT_EQ(mrCancel, shown.ModalResult());  // closed
    } else {
      EXPECT_EQ(date, picker.text());
    }
  });
}

INSTANTIATE_TEST_SUITE_P(, KeyboardLayoutTest, ::testing::ValuesIn(LayoutCases()),
                         [](const ::testing::TestParamInfo<TLayoutCase>& info) {
                           const TAccelerator& a = info.param.Accelerator;
                           std::string button = a.Button[0] == '&'
                                                    ? (QString::fromUtf8(a.Button).mid(1) == "Да" ? "Yes" : "No")
                                                    : a.Button;
                           return std::string(a.Window) + "_" + button + (info.param.Latin ? "_Latin" : "_Russian");
                         });

// The keys the user presses, counted: each character typed, each key and
// each chord is one keystroke.
class TKeyboard {
 public:
  void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    ++FKeys;
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target) << "no control has the focus";
    QTest::keyClick(target, key, mods);
    QApplication::processEvents();
  }
  void Type(const QString& text) {
    FTyped += int(text.size());
    ASSERT_TRUE(QApplication::focusWidget()) << "no control has the focus";
    ::Type(QApplication::focusWidget(), text);
  }
  int Keys() const { return FKeys; }
  int Typed() const { return FTyped; }
  int Total() const { return FKeys + FTyped; }

 private:
  int FKeys = 0;
  int FTyped = 0;
};

TEST_F(KeyboardTest, ATenLineDocumentIsTypedAndSavedWithTheKeyboardAlone) {
  struct Line {
    const char *content, *count, *price;
  };
  const Line lines[] = {
      {"Бумага А4", "3", "250,5"}, {"Скрепки", "10", "0,35"}, {"Папка", "2", "199,99"}, {"Ручка", "20", "15"},
      {"Клей", "4", "32,4"},       {"Маркер", "6", "55"},     {"Ластик", "12", "9,9"},  {"Степлер", "1", "420"},
      {"Скотч", "5", "48,75"},     {"Линейка", "3", "27"},
  };
  TMouseWatch mouse;
  TKeyboard keys;
  int cellMoves = 0;  // from a filled cell to the next one
  int other = 0;      // opening, the two picks, saving
  int searched = 0;   // letters typed to find a client, counted in "other"
  const auto pick = [&](const QString& letters) {
    WhenDialogActive<TFormClients> when(FormClients, [&](TFormClients& clients) {
      Activate(&clients);
      keys.Type(letters);  // the name's first letters find the client
      keys.Press(Qt::Key_Return);
      searched += int(letters.size());
      other += int(letters.size()) + 1;
    });
    keys.Press(Qt::Key_Space);  // the focused red tick
    ++other;
    EXPECT_TRUE(when.Ran());
  };

  FormMain->show();
  Activate(FormMain);
  ASSERT_EQ(&Control<TBitBtn>(*FormMain, "BitBtnAdd"), QApplication::focusWidget());
  WhenDialogActive<TFormDoc> when(FormDoc, [&](TFormDoc& dialog) {
    Activate(&dialog);
    keys.Type("Н-010");
    keys.Press(Qt::Key_Tab);
    ++cellMoves;
    keys.Type(QString::number(kToday.day()));  // the date in part: the day of this month
    keys.Press(Qt::Key_Tab);
    ++cellMoves;
    pick("И");
    Activate(&dialog);
    keys.Press(Qt::Key_Tab);
    ++other;
    pick("О");
    Activate(&dialog);
    keys.Press(Qt::Key_Tab);  // into the lines
    keys.Press(Qt::Key_Insert);
    other += 2;
    for (size_t i = 0; i < std::size(lines); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(int(i) + 1, DMDoc->cdsBodyLINE_NUM->AsInteger());  // numbered already
      keys.Press(Qt::Key_Return);                                  // past the number
      keys.Type(lines[i].content);
      keys.Press(Qt::Key_Return);
      keys.Type(lines[i].count);
      keys.Press(Qt::Key_Return);
      keys.Type(lines[i].price);
      cellMoves += 3;
      if (i + 1 < std::size(lines)) {
        keys.Press(Qt::Key_Return);  // over the computed amount: posts the line and starts the next
        ++cellMoves;
      }
    }
    keys.Press(Qt::Key_Return, Qt::ControlModifier);  // "OK", the last price still in its cell
    ++other;
  });
  keys.Press(Qt::Key_Return);  // "&Добавить" has the focus
  ++other;
  EXPECT_TRUE(when.Ran());
  DrainEvents();
  EXPECT_EQ(nullptr, FormDoc);

  EXPECT_EQ(0, mouse.Events());
  const int typed = keys.Typed() - searched;  // the document's own characters
  EXPECT_EQ(keys.Total(), typed + cellMoves + other);
  EXPECT_LE(other, 12);
  std::cout << "[ keystrokes ] " << keys.Total() << " for a new document of 10 lines: " << typed
            << " characters typed, " << cellMoves << " moves from a filled cell to the next, " << other
            << " for opening, the two picks and saving" << std::endl;
  RecordProperty("keystrokes", keys.Total());

  int id = 0;
  for (const auto& [number, docId] : Seeder(FServer.Port()).Documents(kToday.addDays(-1), kToday.addDays(1)))
    if (number == "Н-010") id = docId;
  ASSERT_NE(0, id);
  const StoredDocument stored = Seeder(FServer.Port()).Document(id);
  EXPECT_EQ(kToday, stored.Date);
  EXPECT_EQ(FVector, stored.FromId);
  EXPECT_EQ(FAlpha, stored.ToId);
  ASSERT_EQ(std::size(lines), stored.Lines.size());
  for (size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(int(i) + 1, stored.Lines[i].LineNum);
    EXPECT_EQ(lines[i].content, stored.Lines[i].Content);
    EXPECT_EQ(Currency::Parse(lines[i].count, kRussian), stored.Lines[i].Count);
    EXPECT_EQ(Currency::Parse(lines[i].price, kRussian), stored.Lines[i].Price);
  }
}

}  // namespace
