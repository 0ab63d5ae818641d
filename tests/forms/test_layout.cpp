// Every window as the user meets it: shown at its designed size (scaled to its
// font) over the server's demonstration data, in the Russian and the C locale,
// no control cuts its text (labels, buttons, boxes, date pickers, the grid's cells on
// screen and its titles), the date pickers show the widest date of their year,
// a window shrunk as far as it goes keeps its controls apart, and the main
// window's list shows all its columns without scrolling sideways.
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
#include "platform/ui/tdatetimepicker.h"
#include "platform/ui/windowlayout.h"
#include "server/Tavrel_TLB.h"
#include "tests/support/controls.h"
#include "tests/support/event_wait.h"
#include "tests/support/modal_answer.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tavrel_process.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The room QLineEdit keeps beside its text on each side, and its cursor.
constexpr int kLineEditMargin = 2;
constexpr int kCursor = 1;

QString Plain(QString text) { return text.remove(QRegularExpression(QStringLiteral("&(?!&)"))); }

QString Where(const QWidget* w) {
  return QStringLiteral("%1 (%2)").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()));
}

// The part of a widget's rectangle (in its own coordinates) that its parents
// leave visible: a button placed partly outside its panel shows only the rest.
QRect VisiblePart(const QWidget* w) {
  QRect visible = w->rect();
  for (const QWidget* p = w; p->parentWidget() && !p->isWindow(); p = p->parentWidget()) {
    const QRect parentRect = p->parentWidget()->rect().translated(-w->mapTo(p->parentWidget(), QPoint(0, 0)));
    visible &= parentRect;
  }
  return visible;
}

class Cuts {
 public:
  void Check(bool fits, const QWidget* w, const QString& what, int needed, int room) {
    if (!fits) FFaults << QStringLiteral("%1: %2 needs %3, has %4").arg(Where(w), what).arg(needed).arg(room);
  }
  void Note(const QString& fault) { FFaults << fault; }
  const QStringList& Faults() const { return FFaults; }

 private:
  QStringList FFaults;
};

void CheckLabel(const QLabel* label, Cuts& cuts) {
  const QFontMetrics fm(label->font());
  const QString text = Plain(label->text());
  const QRect room = label->contentsRect();
  cuts.Check(fm.horizontalAdvance(text) <= room.width(), label, "\"" + text + "\" width", fm.horizontalAdvance(text),
             room.width());
  cuts.Check(fm.height() <= room.height(), label, "\"" + text + "\" height", fm.height(), room.height());
}

void CheckButton(const QPushButton* button, Cuts& cuts) {
  const QString text = Plain(button->text());
  if (text.isEmpty()) return;
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  const QFontMetrics fm(button->font());
  // The style centres the picture and the caption as one, 4 pixels apart.
  const int needed = fm.horizontalAdvance(text) + (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
  const int room = (contents & VisiblePart(button)).width();
  cuts.Check(needed <= room, button, "\"" + text + "\"", needed, room);
}

// The line edit shows its whole text as painted: with the cursor where it
// stands (after an edit, the end of the part edited) the text is not scrolled,
// that is, the cursor stands as far right of where it stands at the start of
// the text as the text is wide.
void CheckLineEdit(QLineEdit* edit, const QString& what, Cuts& cuts) {
  const QFontMetrics fm(edit->font());
  const QMargins margins = edit->textMargins();
  const int room = edit->contentsRect().width() - margins.left() - margins.right() - 2 * kLineEditMargin;
  const int needed = fm.horizontalAdvance(edit->text()) + kCursor;
  cuts.Check(needed <= room, edit, what + " \"" + edit->text() + "\"", needed, room);
  const int cursor = edit->cursorPosition();
  auto cursorAt = [edit] {
    edit->repaint();  // the line edit scrolls as it paints
    return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
  };
  edit->setCursorPosition(edit->text().size());
  const int end = cursorAt();
  edit->setCursorPosition(0);
  const int start = cursorAt();
  const int shown = end - start;
  cuts.Check(shown == fm.horizontalAdvance(edit->text()), edit, what + " scrolled: from its start to its end",
             fm.horizontalAdvance(edit->text()), shown);
  edit->setCursorPosition(cursor);
}

// The widest day of the picker's year in its format and font, worked out here
// on its own rather than asked of the picker.
QDate WidestDay(const TDateTimePicker& picker) {
  const QFontMetrics fm(picker.EditArea()->font());
  const int year = picker.date().year();
  QDate widest(year, 1, 1);
  for (QDate day = widest; day.year() == year; day = day.addDays(1))
    if (fm.horizontalAdvance(picker.locale().toString(day, picker.displayFormat())) >
        fm.horizontalAdvance(picker.locale().toString(widest, picker.displayFormat())))
      widest = day;
  return widest;
}

void CheckPicker(TDateTimePicker* picker, Cuts& cuts) {
  const QDate held = picker->date();
  picker->setDate(WidestDay(*picker));
  CheckLineEdit(picker->EditArea(), picker->objectName() + ": widest date", cuts);
  // Editing the year leaves the cursor after it: the day still shows.
  picker->setFocus();
  picker->setCurrentSection(QDateTimeEdit::YearSection);
  QTest::keyClicks(picker, QString::number(picker->date().year()));
  CheckLineEdit(picker->EditArea(), picker->objectName() + ": after the year was typed", cuts);
  picker->setDate(held);
}

void CheckGrid(TDBGrid* grid, Cuts& cuts) {
  const QAbstractItemModel& model = *grid->model();
  const QHeaderView* header = grid->horizontalHeader();
  const int margin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
  const QFontMetrics cellFont(grid->font());
  for (int column = 0; column < model.columnCount(); ++column) {
    const QString title = model.headerData(column, Qt::Horizontal).toString();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.rect = QRect(0, 0, header->sectionSize(column), header->height());
    option.text = title;
    const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
    QFont bold = model.headerData(column, Qt::Horizontal, Qt::FontRole).value<QFont>();
    bold.setBold(true);  // the mark of the sorted column must fit too
    const int titleWidth = QFontMetrics(bold).horizontalAdvance(title);
    cuts.Check(titleWidth <= label.width(), grid, "title \"" + title + "\"", titleWidth, label.width());
    for (int row = 0; row < model.rowCount(); ++row) {
      const QModelIndex cell = model.index(row, column);
      const QRect rect = grid->visualRect(cell);
      if (rect.top() >= grid->viewport()->height()) break;  // below the rows on screen
      const QString text = cell.data().toString();
      const int needed = cellFont.horizontalAdvance(text);
      cuts.Check(needed <= rect.width() - margin, grid,
                 QStringLiteral("cell %1,%2 \"%3\"").arg(row).arg(column).arg(text), needed, rect.width() - margin);
    }
  }
}

void CheckTexts(QWidget* window, Cuts& cuts) {
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->window() != window) continue;
    if (auto* picker = qobject_cast<TDateTimePicker*>(w))
      CheckPicker(picker, cuts);
    else if (auto* grid = qobject_cast<TDBGrid*>(w))
      CheckGrid(grid, cuts);
    else if (auto* label = qobject_cast<QLabel*>(w))
      CheckLabel(label, cuts);
    else if (auto* button = qobject_cast<QPushButton*>(w))
      CheckButton(button, cuts);
    else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      if (!qobject_cast<QAbstractSpinBox*>(w->parentWidget())) CheckLineEdit(edit, "text", cuts);
    }
  }
}

// The controls placed by pixel (the panels' children, and the window's own
// when it has no layout) cover none of their siblings.
void CheckApart(QWidget* window, Cuts& cuts) {
  QList<QWidget*> parents = window->findChildren<QWidget*>();
  parents << window;
  for (QWidget* parent : parents) {
    if (parent->window() != window || parent->layout()) continue;
    QList<QWidget*> controls;
    for (QObject* child : parent->children())
      if (auto* w = qobject_cast<QWidget*>(child); w && w->isVisible() && !w->isWindow()) controls << w;
    for (int i = 0; i < controls.size(); ++i)
      for (int j = i + 1; j < controls.size(); ++j)
        if (controls[i]->geometry().intersects(controls[j]->geometry()))
          cuts.Note(QStringLiteral("%1 covers %2 at window width %3")
                        .arg(Where(controls[j]), Where(controls[i]))
                        .arg(window->width()));
  }
}

struct WindowCase {
  const char* Name;
  QSize Designed;  // the client area, in the designed font
  bool Sizeable;
  std::function<TForm*()> Open;
};

struct LocaleCase {
  const char* Name;
  QLocale Locale;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.Name; }
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.Name; }

// The program against the server's demonstration data, as at start-up; the
// main window is shown, the others open over it as its buttons open them.
class LayoutTest : public ::testing::TestWithParam<std::tuple<WindowCase, LocaleCase>> {
 protected:
  void SetUp() override {
    QLocale::setDefault(std::get<1>(GetParam()).Locale);
    ASSERT_TRUE(FServer.Start()) << FServer.Log().toStdString();
    FApp = std::make_unique<TApplication>();
    CreateModules();
    for (TSocketConnection* c : {&DMCommon->scCommon, &DMDoc->scDoc, &DMReport->scReport}) c->SetPort(FServer.Port());
    // A box would stop the test: it is answered and its text reported.
    FBoxes.Press("OK", &FBox);
    FormMain->show();
    DrainEvents();
    ASSERT_EQ(0, FBoxes.Seen()) << FBox.text.toStdString();
    ASSERT_TRUE(DMCommon->cdsDocList.Active());
    ASSERT_FALSE(DMCommon->cdsDocList.IsEmpty()) << "the demonstration data has no document of the last week";
  }
  void TearDown() override {
    FApp.reset();
    DMCommon = nullptr;
    DMDoc = nullptr;
    DMReport = nullptr;
    FormMain = nullptr;
    QLocale::setDefault(QLocale::system());
  }

  TavrelProcess FServer{TestStorage::Sqlite, {"--demo"}};
  ModalAnswerer FBoxes;
  BoxSeen FBox;
  std::unique_ptr<TApplication> FApp;
};

TForm* OpenMain() { return FormMain; }

TForm* OpenClients() {
  Application->CreateForm(FormClients);
  return FormClients;
}

// The first document of the list, as "&Изменить" opens it.
TForm* OpenDocument() {
  TClientDataSet& list = DMCommon->cdsDocList;
  list.First();
  IrdmDocDisp(DMDoc->scDoc.AppServer()).SetDocID(list.FieldByName("DOC_ID")->AsInteger());
  DMDoc->cdsTitle.Open();
  DMDoc->cdsBody.Open();
  DMDoc->UpdateSumma();
  Application->CreateForm(FormDoc);
  return FormDoc;
}

// The report of the main window's period, as "Отчет" opens it.
TForm* OpenReport() {
  Application->CreateForm(FormInOut);
  FormInOut->SetPeriod(Control<TDateTimePicker>(*FormMain, "dtpFrom").Date(),
                       Control<TDateTimePicker>(*FormMain, "dtpTo").Date());
  return FormInOut;
}

TEST_P(LayoutTest, NoTextIsCutAtTheDesignedSizeAndShrinkingKeepsTheControlsApart) {
  const WindowCase& c = std::get<0>(GetParam());
  TForm* window = c.Open();
  if (window != FormMain) window->show();
  DrainEvents();
  // The designed size in the window's font.
  const QSize designed(qRound(c.Designed.width() * window->Scale().X), qRound(c.Designed.height() * window->Scale().Y));
  window->resize(designed);
  DrainEvents();
  ASSERT_EQ(0, FBoxes.Seen()) << FBox.text.toStdString();
  // The designed size is no smaller than the window's minimum.
  EXPECT_EQ(designed, window->size());

  Cuts cuts;
  CheckTexts(window, cuts);
  CheckApart(window, cuts);
  for (TDBGrid* grid : window->findChildren<TDBGrid*>()) {
    ASSERT_GT(grid->model()->rowCount(), 0) << Where(grid).toStdString() << ": the demonstration data shows no rows";
  }

  if (c.Sizeable) {
    // As small as the window goes: its minimum keeps the anchored buttons clear.
    window->resize(1, 1);
    DrainEvents();
    EXPECT_EQ(MinimumWindowSize(window), window->minimumSize());
    EXPECT_LT(window->width(), designed.width());
    CheckApart(window, cuts);
  }
  EXPECT_TRUE(cuts.Faults().isEmpty()) << cuts.Faults().join("\n").toStdString();
}

const WindowCase kWindows[] = {
    {"FMain", {594, 373}, true, OpenMain},
    {"FClient", {352, 196}, true, OpenClients},
    {"FDoc", {468, 373}, false, OpenDocument},
    {"FInOut", {462, 286}, true, OpenReport},
};
const LocaleCase kLocales[] = {
    {"ru_RU", QLocale(QLocale::Russian, QLocale::Russia)},
    {"C", QLocale::c()},
};

INSTANTIATE_TEST_SUITE_P(Windows, LayoutTest,
                         ::testing::Combine(::testing::ValuesIn(kWindows), ::testing::ValuesIn(kLocales)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

// At the main window's designed size, in its font, every column of the
// demonstration list shows whole without scrolling sideways.
class MainWindowLayoutTest : public LayoutTest {};

TEST_P(MainWindowLayoutTest, TheDocumentListFitsTheMainWindowAtItsDesignedSize) {
  const WindowCase& c = std::get<0>(GetParam());
  FormMain->resize(qRound(c.Designed.width() * FormMain->Scale().X), qRound(c.Designed.height() * FormMain->Scale().Y));
  DrainEvents();
  TDBGrid& grid = Control<TDBGrid>(*FormMain, "DBGrid");
  ASSERT_GT(grid.ColumnCount(), 0);
  QStringList widths;
  for (int i = 0; i < grid.ColumnCount(); ++i)
    widths << QStringLiteral("%1 %2").arg(grid.Column(i)->Title()).arg(grid.columnWidth(i));
  EXPECT_LE(grid.horizontalHeader()->length(), grid.viewport()->width()) << widths.join(", ").toStdString();
  EXPECT_FALSE(grid.horizontalScrollBar()->isVisible());
  EXPECT_EQ(0, grid.horizontalScrollBar()->maximum());
}

INSTANTIATE_TEST_SUITE_P(Windows, MainWindowLayoutTest,
                         ::testing::Combine(::testing::Values(kWindows[0]), ::testing::ValuesIn(kLocales)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

}  // namespace
