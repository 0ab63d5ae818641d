// The largest figures a clerk meets, against the real server: 40 documents of
// 1 000 000 000,00, more than the main list shows without its scrollbar, in
// the designed font and at 1.5 times its size. No money or count is cut, in
// the list, the report or the lines.
#include "forms/FDoc.h"
#include "forms/FInOut.h"
#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "modules/DReport.h"
#include "platform/ui/application.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/tbitbtn.h"
#include "tests/forms/dialog_script.h"
#include "tests/forms/program_fixture.h"
#include "tests/forms/seed.h"
#include "tests/support/controls.h"
#include "tests/support/event_wait.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QLocale kRussian(QLocale::Russian, QLocale::Russia);

// Every cell and title of the grid's columns of numbers, amounts and counts
// shows whole: none narrower than its widest text, and (when "onScreen") each
// ends inside the grid beside its vertical scrollbar.
void ExpectFiguresWhole(TDBGrid& grid, bool onScreen) {
  ASSERT_GT(grid.model()->rowCount(), 0);
  int figures = 0;
  for (int column = 0; column < grid.ColumnCount(); ++column) {
    const TFieldType type = grid.Column(column)->Field()->DataType();
    if (type != TFieldType::Currency && type != TFieldType::Integer && type != TFieldType::LargeInt) continue;
    ++figures;
    const QString title = grid.model()->headerData(column, Qt::Horizontal).toString();
    SCOPED_TRACE(title.toStdString());
    QFont bold = grid.horizontalHeader()->font();
    bold.setBold(true);
    EXPECT_LE(QFontMetrics(bold).horizontalAdvance(title) + grid.TitleMargin(), grid.columnWidth(column));
    for (int row = 0; row < grid.model()->rowCount(); ++row) {
      const QString text = grid.model()->index(row, column).data().toString();
      EXPECT_LE(grid.fontMetrics().horizontalAdvance(text) + grid.CellMargin(), grid.columnWidth(column))
          << text.toStdString();
    }
    if (onScreen) {
      EXPECT_LE(grid.horizontalHeader()->sectionViewportPosition(column) + grid.columnWidth(column),
                grid.viewport()->width());
    }
  }
  EXPECT_GT(figures, 0);
}

class BigFiguresTest : public RussianProgramTest, public ::testing::WithParamInterface<double> {
 protected:
  void Seed(Seeder& seed) override {
    const int from = seed.AddClient("ООО «Лесопром»");
    const int to = seed.AddClient("АО «Торговый дом»");
    const QDate today = QDate::currentDate();
    for (int i = 1; i <= 40; ++i)
      seed.AddDocument(QStringLiteral("ТН-%1").arg(i, 4, 10, QLatin1Char('0')), today.addDays(-(i % 8)), from, to,
                       {{1, "Станок", Currency::FromUnits(8), Currency::Parse("123456789.5")},
                        {2, "Наладка", Currency::FromUnits(1), Currency::FromUnits(12345684)}});
  }
  // The windows made after this take the program's font at the case's scale.
  void ScaleFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * GetParam());
    QApplication::setFont(font);
  }
};

TEST_P(BigFiguresTest, NoFigureIsCutInTheListTheReportOrTheLines) {
  ScaleFont();
  // Built again in the scaled font: the one program-fixture main window was made before.
  delete FormMain;
  FApp->CreateForm(FormMain);
  FormMain->show();
  DrainEvents();
  TDBGrid& list = Control<TDBGrid>(*FormMain, "DBGrid");
  ASSERT_EQ(40, DMCommon->cdsDocList.RecordCount());
  EXPECT_TRUE(list.verticalScrollBar()->isVisible());
  EXPECT_EQ(Currency::FromUnits(1000000000).ToCurrencyString(kRussian),
            list.model()->index(0, list.ColumnCount() - 1).data().toString());
  ExpectFiguresWhole(list, true);

  bool reported = false;
  WhenDialogActive<TFormInOut> report(FormInOut, [&](TFormInOut& window) {
    ExpectFiguresWhole(Control<TDBGrid>(window, "DBGrid1"), false);
    reported = true;
    window.SetModalResult(mrCancel);
  });
  Control<TBitBtn>(*FormMain, "BitBtnReport").Click();
  EXPECT_TRUE(reported);

  bool edited = false;
  WhenDialogActive<TFormDoc> document(FormDoc, [&](TFormDoc& dialog) {
    ExpectFiguresWhole(Control<TDBGrid>(dialog, "dbgBody"), false);
    edited = true;
    dialog.SetModalResult(mrCancel);
  });
  Control<TBitBtn>(*FormMain, "BitBtnEdit").Click();
  EXPECT_TRUE(edited);
}

INSTANTIATE_TEST_SUITE_P(, BigFiguresTest, ::testing::Values(1.0, 1.5), [](const auto& info) {
  return info.param == 1.0 ? std::string("DesignedFont") : std::string("OneAndAHalfTimes");
});

}  // namespace
