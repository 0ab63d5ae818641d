// Every window as a user who cannot see the screen meets it, against the real
// server: the names assistive technology reads (through Qt's accessibility
// interface), the control that has the focus when the window opens, and the
// tab cycle from it. One table of the four windows; each is opened as the user
// opens it and ended with cancel.
#include "forms/FClient.h"
#include "forms/FDoc.h"
#include "forms/FInOut.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "platform/ui/application.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/tbitbtn.h"
#include "platform/ui/tlabel.h"
#include "tests/forms/dialog_script.h"
#include "tests/forms/program_fixture.h"
#include "tests/forms/seed.h"
#include "tests/support/controls.h"
#include "tests/support/event_wait.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using TInspect = std::function<void(TForm&)>;

// The name Qt's accessibility interface gives "control".
QString AccessibleName(QWidget* control) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
  return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

bool TakesTabFocus(const QWidget* w, const QWidget* window) {
  return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(window);
}

// The controls of the window's tab cycle from "first", as the focus chain runs,
// each inner part (a picker's edit, a grid's viewport) counted as the control
// of "cycle" it lies in. A tab stop outside "cycle" is listed by its object name.
QStringList TabCycle(TForm& window, QWidget* first, const QStringList& cycle) {
  auto controlOf = [&](QWidget* w) -> QString {
    for (QWidget* up = w; up && up != &window; up = up->parentWidget())
      if (cycle.contains(up->objectName())) return up->objectName();
    return QStringLiteral("?") + w->objectName() + QStringLiteral("(") +
           QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(")");
  };
  QStringList seen{controlOf(first)};
  for (QWidget* w = first->nextInFocusChain(); w != first && seen.size() <= 2 * cycle.size();
       w = w->nextInFocusChain()) {
    if (w == &window || !TakesTabFocus(w, &window)) continue;
    const QString control = controlOf(w);
    if (control != seen.last()) seen << control;
  }
  if (seen.size() > 1 && seen.last() == seen.first()) seen.removeLast();  // the wrap back to the first
  return seen;
}

struct TWindowCase {
  const char* Window;
  std::map<QString, QString> Names;  // object name -> its accessible name
  const char* FirstFocus;
  QStringList TabCycle;  // from the first focus
};
void PrintTo(const TWindowCase& c, std::ostream* os) { *os << c.Window; }

// A part of a compound control (a grid's corner button, a picker's edit),
// which the control it lies in speaks for.
bool InnerPart(const QWidget* w, const QWidget* window) {
  for (const QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget())
    if (qobject_cast<const QAbstractScrollArea*>(up) || qobject_cast<const QAbstractSpinBox*>(up)) return true;
  return false;
}

const std::vector<TWindowCase>& Windows() {
  static const std::vector<TWindowCase> windows = {
      {"FMain",
       {{"dtpFrom", "Период с"},
        {"dtpTo", "по"},
        {"DBGrid", "Список документов"},
        {"bbRefresh", "Обновить"},
        {"bbClients", "Клиенты"},
        {"BitBtnReport", "Отчет"},
        {"BitBtnAdd", "Добавить"},
        {"BitBtnEdit", "Изменить"},
        {"BitBtnDel", "Удалить"},
        {"btnClose", "Закрыть"}},
       "BitBtnAdd",
       {"BitBtnAdd", "BitBtnDel", "BitBtnEdit", "btnClose", "DBGrid", "bbRefresh", "dtpFrom", "dtpTo", "bbClients",
        "BitBtnReport"}},
      {"FClient",
       {{"DBGrid", "Справочник клиентов"},
        {"nbInsert", "Вставить запись"},
        {"nbDelete", "Удалить запись"},
        {"nbEdit", "Редактировать запись"},
        {"nbPost", "Сохранить изменения"},
        {"nbCancel", "Отменить изменения"},
        {"bbOK", "OK"},
        {"bbCancel", "Отмена"}},
       "DBGrid",
       {"DBGrid", "bbCancel", "bbOK"}},
      {"FDoc",
       {{"DBEdit1", "№"},
        {"DBEdit2", "Дата"},
        {"DBEdit3", "Поставщик"},
        {"DBEdit4", "Получатель"},
        {"DBEdit5", "Сумма"},
        {"BitBtnFrom", "Выбрать поставщика"},
        {"BitBtnTo", "Выбрать получателя"},
        {"dbgBody", "Строки документа"},
        {"nbInsert", "Вставить запись"},
        {"nbDelete", "Удалить запись"},
        {"nbEdit", "Редактировать запись"},
        {"nbPost", "Сохранить изменения"},
        {"nbCancel", "Отменить изменения"},
        {"BitBtnOK", "OK"},
        {"BitBtnCancel", "Отмена"}},
       "DBEdit1",
       {"DBEdit1", "DBEdit2", "BitBtnFrom", "BitBtnTo", "dbgBody", "BitBtnOK", "BitBtnCancel"}},
      {"FInOut",
       {{"dtpFrom", "Период c"},
        {"dtpTo", "по"},
        {"DBGrid1", "Отчет о приходе и расходе"},
        {"BitBtnRefresh", "Обновить"},
        {"BitBtn1", "Закрыть"}},
       "DBGrid1",
       {"DBGrid1", "dtpFrom", "dtpTo", "BitBtnRefresh", "BitBtn1"}},
  };
  return windows;
}

class WindowsTest : public ProgramTest, public ::testing::WithParamInterface<TWindowCase> {
 protected:
  void Seed(Seeder& seed) override {
    const int alpha = seed.AddClient("ООО «Альфа»");
    const int beta = seed.AddClient("АО «Бета»");
    seed.AddDocument("Д-001", QDate::currentDate(), alpha, beta,
                     {{1, "Бумага", Currency::FromUnits(2), Currency::FromUnits(3)}});
  }

  // Opens "window" as the user does and runs "inspect" in it once it is the
  // active window, before anything else took the focus; a dialog is then cancelled.
  void InWindow(const QString& window, const TInspect& inspect) {
    FormMain->show();
    if (window == "FMain") {
      ASSERT_TRUE(QTest::qWaitForWindowActive(FormMain));
      inspect(*FormMain);
      return;
    }
    bool ran = false;
    auto inDialog = [&](TForm& dialog) {
      ran = true;
      EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
      inspect(dialog);
      dialog.SetModalResult(mrCancel);
    };
    DrainEvents();
    if (window == "FClient") {
      WhenDialogActive<TFormClients> when(FormClients, inDialog);
      DMCommon->SelectClient();
    } else if (window == "FDoc") {
      ASSERT_TRUE(DMCommon->cdsDocList.Locate("DOC_NUM", {Variant(QStringLiteral("Д-001"))}));
      WhenDialogActive<TFormDoc> when(FormDoc, inDialog);
      QTest::mouseClick(&Control<TBitBtn>(*FormMain, "BitBtnEdit"), Qt::LeftButton);
    } else if (window == "FInOut") {
      WhenDialogActive<TFormInOut> when(FormInOut, inDialog);
      QTest::mouseClick(&Control<TBitBtn>(*FormMain, "BitBtnReport"), Qt::LeftButton);
    }
    EXPECT_TRUE(ran) << window.toStdString() << " never became the active window";
    DrainEvents();
  }
};

TEST_P(WindowsTest, EveryControlHasTheNameAUserHears) {
  const TWindowCase& c = GetParam();
  InWindow(c.Window, [&](TForm& window) {
    for (const auto& [object, name] : c.Names) {
      QWidget& control = Control<QWidget>(window, object.toLatin1().constData());
      EXPECT_EQ(AccessibleName(&control), name) << object.toStdString();
    }
    // The rule behind the table: a label names its control, without the "&".
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (!label->buddy()) continue;
      EXPECT_EQ(AccessibleName(label->buddy()), TLabel::PlainCaption(label->text()))
          << label->objectName().toStdString();
    }
    // Nothing the user can reach or press is nameless.
    for (QWidget* control : window.findChildren<QWidget*>()) {
      if (!control->isVisibleTo(&window)) continue;
      if (!TakesTabFocus(control, &window) && !qobject_cast<QAbstractButton*>(control)) continue;
      if (InnerPart(control, &window)) continue;
      EXPECT_FALSE(AccessibleName(control).trimmed().isEmpty())
          << control->objectName().toStdString() << " (" << control->metaObject()->className() << ")";
    }
  });
}

TEST_P(WindowsTest, TheFirstFocusIsTheDesignedOneAndTheTabCycleRunsFromIt) {
  const TWindowCase& c = GetParam();
  InWindow(c.Window, [&](TForm& window) {
    QWidget* first = &Control<QWidget>(window, c.FirstFocus);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus) << "nothing has the focus";
    EXPECT_TRUE(focus == first || first->isAncestorOf(focus))
        << "the focus is on " << focus->objectName().toStdString() << ", not " << c.FirstFocus;
    EXPECT_EQ(TabCycle(window, first, c.TabCycle), c.TabCycle);
  });
}

INSTANTIATE_TEST_SUITE_P(, WindowsTest, ::testing::ValuesIn(Windows()),
                         [](const ::testing::TestParamInfo<TWindowCase>& info) { return info.param.Window; });

}  // namespace
