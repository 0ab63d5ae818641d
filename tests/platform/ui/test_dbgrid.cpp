// The data grid over a live in-memory dataset: columns, keys, in-place
// editing, the current row following the record both ways, and a model that
// reads only what is shown even over a million rows.
#include "platform/ui/dbgrid.h"
#include "tests/platform/ui/test_db_fixture.h"
#include "tests/support/event_wait.h"
#include "tests/support/modal_answer.h"
#include "tests/support/typing.h"

#include <QAbstractItemModelTester>
#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// Binds a grid to the base fixture's Source, so a call on Cds shows in the grid and a key or click
// on the grid shows in Cds; tests act on one side and check the other. The rows at the start are
// Anna, Boris, Clara and Denis. RecNo counts them from 1 and the grid from 0, so record 3 is grid
// row 2. Tests that need their own fields, widths or row counts use TEST and build a dataset
// themselves.
class DbGridTest : public DbTest {
 protected:
  // Declared before Host on purpose: members are destroyed in reverse order, so Host goes while
  // the grid it was given still exists.
  TDBGrid Grid;
  std::unique_ptr<DbHost> Host;
  // The host comes last, built around a grid that already has its source and its columns.
  void SetUp() override {
    DbTest::SetUp();
    Grid.SetDataSource(&Source);
    Host = std::make_unique<DbHost>(&Grid);
  }
  // Text of the row's header cell: a triangle on the current row while browsing, "I" while it is
  // edited, "*" on a new row, empty on the others.
  QString Indicator(int row) const { return Grid.Model()->headerData(row, Qt::Vertical).toString(); }
  // Gives -1 when the grid has no current cell, so a lost current row cannot pass for row 0.
  int CurrentRow() const { return Grid.currentIndex().row(); }
};

TEST_F(DbGridTest, ColumnsFollowTheFieldsAndAreRemadeAtEachOpen) {
  ASSERT_EQ(3, Grid.ColumnCount());
  EXPECT_EQ("ID", Grid.Column(0)->Field()->FieldName());
  EXPECT_EQ("NAME", Grid.Model()->headerData(1, Qt::Horizontal).toString());
  EXPECT_EQ("Anna", Grid.Model()->index(0, 1).data().toString());

  // Created after the opening, so it counts only what the font change below emits: one change, one
  // signal.
  QSignalSpy headerChanged(Grid.Model(), &QAbstractItemModel::headerDataChanged);
  // A copy: changing it does nothing to the column until SetTitleFont hands it back.
  QFont bold = Grid.Column(1)->TitleFont();
  bold.setBold(true);
  Grid.Column(1)->SetTitleFont(bold);
  EXPECT_EQ(1, headerChanged.count());
  EXPECT_TRUE(Grid.Model()->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(Grid.Model()->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());

  // A reopen makes fresh columns over the new fields, with plain titles.
  Cds.Close();
  // Columns go away with the close, which is why the test asks for Column(1) again after the
  // reopen and keeps no pointer across it.
  EXPECT_EQ(0, Grid.ColumnCount());
  EXPECT_EQ(0, Grid.Model()->rowCount());
  Cds.SetData(DbPacket({{7, "Zoe"}}));
  ASSERT_EQ(3, Grid.ColumnCount());
  // Compares the objects, not the names: a column still tied to a field from before the close
  // would fail here.
  EXPECT_EQ(Cds.FieldByName("NAME"), Grid.Column(1)->Field());
  EXPECT_FALSE(Grid.Model()->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ("Zoe", Grid.Model()->index(0, 1).data().toString());
}

TEST(DbGridColumns, VisibleFieldsOnlyTitledByDisplayNameAndAsWideAsTheDesignSays) {
  TClientDataSet cds("cdsPersons");
  TDataSource source("dsPersons");
  source.SetDataSet(&cds);
  // Fields added before the data let the label and the visibility be set before the grid makes its
  // columns. Three fields with one hidden leave two columns.
  TField* id = cds.AddField(TFieldDef{.Name = "ID", .DataType = TFieldType::Integer});
  TField* name = cds.AddField(TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 40});
  TField* qty = cds.AddField(TFieldDef{.Name = "QTY", .DataType = TFieldType::Integer});
  id->SetDisplayLabel("Идентификатор клиента в справочнике");
  qty->SetVisible(false);
  cds.SetData(DbPeople());

  TDBGrid grid;
  // In this mode the width comes from the title and the field's size alone, not from the values on
  // screen as in the next test.
  grid.SetColumnSizing(TDBGridColumnSizing::DisplayWidth);
  grid.SetDataSource(&source);
  ASSERT_EQ(2, grid.ColumnCount());
  EXPECT_EQ(name, grid.Column(1)->Field());
  EXPECT_EQ(id->DisplayLabel(), grid.Model()->headerData(0, Qt::Horizontal).toString());

  // The width of "0" is the unit for a field's size. At 8 pixels a digit, NAME with size 40 must
  // be at least 320 and less than 352 pixels wide.
  const int digit = grid.fontMetrics().horizontalAdvance('0');
  const int idTitle = QFontMetrics(grid.Column(0)->TitleFont()).horizontalAdvance(id->DisplayLabel());
  EXPECT_GE(grid.columnWidth(0), idTitle);                 // the title is longer than 10 digits
  EXPECT_GE(grid.columnWidth(1), 40 * digit);              // the field's size in digits
  EXPECT_LT(grid.columnWidth(1), 40 * digit + 4 * digit);  // ... plus a small margin only
}

// Left to the platform, a column is as wide as its title and the values of the
// rows on screen need: a text column no wider than its display width, an
// amount always as wide as its value; rows off-screen count once the grid
// grows to show them, and a width the user set stays.
TEST(DbGridColumns, FitTheTitleAndTheRowsOnScreenUntilTheUserResizesOne) {
  TClientDataSet cds("cdsDocs");
  TDataSource source("dsDocs");
  source.SetDataSet(&cds);
  auto packet = std::make_shared<TDataPacket>();
  packet->Fields = {TFieldDef{.Name = "N", .DataType = TFieldType::Integer, .DisplayLabel = "Номер документа"},
                    TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 60},
                    TFieldDef{.Name = "CODE", .DataType = TFieldType::String, .Size = 60},
                    TFieldDef{.Name = "SUM", .DataType = TFieldType::Currency}};
  for (const TFieldDef& def : packet->Fields) cds.AddField(def);
  cds.FieldByName("CODE")->SetDisplayWidth(6);
  const QString onScreen = "ООО «Широкое наименование»", below = "ООО «Наименование намного шире всех прочих»";
  constexpr int kBelow = 40;  // far below the rows a short grid shows
  for (int i = 0; i < 60; ++i)
    packet->Rows.push_back({Variant(i),
                            Variant(i == 1        ? onScreen
                                    : i == kBelow ? below
                                                  : QString("ИП Ан")),
                            Variant(QString("КОД-ОЧЕНЬ-ДЛИННЫЙ-%1").arg(i)),
                            Variant(Currency::FromUnits(i == 2 ? 2'795'601'000 : 5))});
  TDBGrid grid;
  grid.SetDataSource(&source);
  grid.resize(700, 150);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  cds.SetData(Variant(TDataPacketPtr(packet)));
  ASSERT_EQ(4, grid.ColumnCount());
  ASSERT_LT(grid.rowAt(grid.viewport()->height() - 1), kBelow);

  const QFontMetrics cells = grid.fontMetrics();
  QFont boldTitle = grid.TitleFont();
  boldTitle.setBold(true);
  auto value = [&](const QString& text) { return cells.horizontalAdvance(text) + grid.CellMargin(); };
  auto title = [&](int column) {
    return QFontMetrics(boldTitle).horizontalAdvance(grid.Column(column)->Title()) + grid.TitleMargin();
  };
  const QString sum = grid.Model()->index(2, 3).data().toString();
  const struct {
    int column;
    int width;
    const char* why;
  } cases[] = {
      {0, title(0), "the title, wider than the numbers, in bold as when marked"},
      {1, value(onScreen), "the widest name on screen"},
      {2, qMax(title(2), 6 * cells.horizontalAdvance('0') + grid.CellMargin()), "the display width, not the codes"},
      {3, value(sum), "the whole amount, wider than its display width"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.width, grid.columnWidth(c.column)) << c.why;

  // A taller grid shows the row below: its name gets room too.
  grid.resize(700, (kBelow + 3) * grid.verticalHeader()->defaultSectionSize() + grid.horizontalHeader()->height());
  DrainEvents();
  EXPECT_EQ(value(below), grid.columnWidth(1));

  // A column the user sized keeps its width through a shorter grid and a new order.
  grid.horizontalHeader()->resizeSection(1, 50);
  grid.resize(700, 150);
  DrainEvents();
  cds.SetIndexFieldNames("NAME");
  EXPECT_EQ(50, grid.columnWidth(1));
  EXPECT_EQ(value(sum), grid.columnWidth(3));
}

// A list of documents as the main window shows it: number, two names and the
// amount, many rows (a vertical scrollbar) and one amount of a milliard far
// below the rows on screen.
Variant DocListPacket(int rows, int bigRow) {
  auto packet = std::make_shared<TDataPacket>();
  packet->Fields = {TFieldDef{.Name = "DOC_NUM", .DataType = TFieldType::String, .Size = 20},
                    TFieldDef{.Name = "FromName", .DataType = TFieldType::String, .Size = 40},
                    TFieldDef{.Name = "ToName", .DataType = TFieldType::String, .Size = 40},
                    TFieldDef{.Name = "COUNT", .DataType = TFieldType::Integer, .DisplayLabel = "Строк"},
                    TFieldDef{.Name = "Summa", .DataType = TFieldType::Currency, .DisplayLabel = "Сумма"}};
  for (int i = 0; i < rows; ++i)
    packet->Rows.push_back(
        {Variant(QString("ТН-%1").arg(i, 4, 10, QChar('0'))), Variant(QString("ООО «Поставщик номер %1»").arg(i)),
         Variant(QString("АО «Получатель с длинным именем %1»").arg(i)), Variant(i == bigRow ? 1234567 : 3),
         Variant(Currency::FromUnits(i == bigRow ? 1'000'000'000 : 52'773))});
  return Variant(TDataPacketPtr(std::move(packet)));
}

// Figures are never cut: a number or an amount column is as wide as its widest
// loaded value (also off screen) and its title in bold, in the grid's font at
// 1× and 1.5×; columns that fit the grid but for the vertical scrollbar make
// room for it, a name giving way, so that the amount at the right shows whole.
TEST(DbGridColumns, NumbersAreNeverCutAndTheColumnsLeaveRoomForTheScrollbar) {
  constexpr int kRows = 40, kBig = 35;
  for (const double scale : {1.0, 1.5}) {
    SCOPED_TRACE(scale);
    TClientDataSet cds("cdsDocList");
    TDataSource source("dsDocList");
    source.SetDataSet(&cds);
    TDBGrid grid;
    grid.SetOptions(dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgTabs | dgRowSelect |
                    dgAlwaysShowSelection);
    QFont font = grid.font();
    font.setPointSizeF(font.pointSizeF() * scale);
    grid.setFont(font);
    grid.SetDataSource(&source);
    grid.resize(qRound(1500 * scale), qRound(299 * scale));
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    cds.SetData(DocListPacket(kRows, kBig));
    DrainEvents();
    ASSERT_TRUE(grid.verticalScrollBar()->isVisible());
    ASSERT_LT(grid.rowAt(grid.viewport()->height() - 1), kBig);  // the milliard is off screen

    const QFontMetrics cells(grid.font());
    QFont bold = grid.Column(4)->TitleFont();
    bold.setBold(true);
    for (const int column : {3, 4}) {
      SCOPED_TRACE(column);
      const QString widest = grid.Model()->index(kBig, column).data().toString();
      EXPECT_GE(grid.columnWidth(column), cells.horizontalAdvance(widest) + grid.CellMargin()) << widest.toStdString();
      EXPECT_GE(grid.columnWidth(column),
                QFontMetrics(bold).horizontalAdvance(grid.Column(column)->Title()) + grid.TitleMargin());
    }

    // A grid that the columns fill but for the scrollbar.
    const QHeaderView* header = grid.horizontalHeader();
    const int columns = header->length();
    const int amount = grid.columnWidth(4);
    grid.resize(columns + grid.verticalHeader()->width() + 2 * grid.frameWidth() + 2, grid.height());
    DrainEvents();
    ASSERT_LT(grid.viewport()->width(), columns);
    EXPECT_LE(header->sectionPosition(4) + header->sectionSize(4), grid.viewport()->width())
        << "the amount runs under the scrollbar";
    EXPECT_EQ(0, grid.horizontalScrollBar()->maximum());
    EXPECT_EQ(amount, grid.columnWidth(4));
  }
}

// Where the design gives the widths (display widths), an amount or a count wider
// than its display width still shows whole, also one posted later.
TEST(DbGridColumns, ANumberWiderThanItsDisplayWidthWidensItsColumn) {
  TClientDataSet cds("cdsBody");
  TDataSource source("dsBody");
  source.SetDataSet(&cds);
  auto packet = std::make_shared<TDataPacket>();
  packet->Fields = {TFieldDef{.Name = "CONTENT", .DataType = TFieldType::String, .Size = 30},
                    TFieldDef{.Name = "PRICE", .DataType = TFieldType::Currency}};
  packet->Rows.push_back({Variant(QString("Клей")), Variant(Currency::FromUnits(12'345'678))});
  TDBGrid grid;
  grid.SetColumnSizing(TDBGridColumnSizing::DisplayWidth);
  grid.SetDataSource(&source);
  DbHost host(&grid);
  cds.SetData(Variant(TDataPacketPtr(std::move(packet))));
  const QFontMetrics cells(grid.font());
  auto needs = [&](int row) { return cells.horizontalAdvance(grid.Model()->index(row, 1).data().toString()); };
  EXPECT_GE(grid.columnWidth(1), needs(0) + grid.CellMargin());
  EXPECT_GE(grid.columnWidth(0), 30 * cells.horizontalAdvance('0'));  // a text keeps its display width

  cds.Append();
  cds.FieldByName("CONTENT")->SetAsString("Гвозди");
  cds.FieldByName("PRICE")->SetAsCurrency(Currency::FromUnits(9'876'543'210));
  cds.Post();
  EXPECT_GE(grid.columnWidth(1), needs(1) + grid.CellMargin());
}

// Sorting by a column at the right end keeps that column in view; moving the
// record does not scroll sideways either.
TEST(DbGridColumns, ATitleClickedAtTheRightStaysInViewAfterTheNewOrder) {
  TClientDataSet cds("cdsWide");
  TDataSource source("dsWide");
  source.SetDataSet(&cds);
  auto packet = std::make_shared<TDataPacket>();
  // Five equally wide columns, so the last one can only be seen by scrolling to the right.
  for (const char* f : {"A", "B", "C", "D", "E"})
    packet->Fields.push_back(TFieldDef{.Name = f, .DataType = TFieldType::String, .Size = 40});
  for (int i = 0; i < 30; ++i) {
    // Counts down from 29 in the first row to 00 in the last, so sorting by any column reverses
    // the rows. The leading zero makes text order agree with number order: "02" comes before "10".
    const QString v = QString("значение в строке номер %1").arg(29 - i, 2, 10, QChar('0'));
    packet->Rows.push_back({Variant(v), Variant(v), Variant(v), Variant(v), Variant(v)});
  }
  cds.SetData(Variant(TDataPacketPtr(packet)));
  TDBGrid grid;
  grid.SetOptions(dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgRowSelect);
  grid.SetDataSource(&source);
  // The new order is set inside the click, so the grid takes in the reordered rows while it is
  // still handling the title.
  grid.OnTitleClick = [&](TDBGrid&, TDBGridColumn& column) { cds.SetIndexFieldNames(column.Field()->FieldName()); };
  grid.resize(300, 200);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  QHeaderView* header = grid.horizontalHeader();
  // With less than two viewports of columns, the scroll to the right end would be too short to
  // tell a kept position from a lost one.
  ASSERT_GT(header->length(), 2 * grid.viewport()->width());

  const int last = grid.ColumnCount() - 1;
  grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
  DrainEvents();
  // Read back after the events have run, since a late layout can still change the scroll range;
  // this value is compared again after the move to the last record.
  const int scrolled = grid.horizontalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  // True only if the whole column is visible. In a viewport of 280 pixels, a column 150 wide
  // passes with its left edge at 130 (130 + 150 = 280) and fails at 140.
  auto inView = [&](int column) {
    const int left = header->sectionViewportPosition(column);
    return left >= 0 && left + header->sectionSize(column) <= grid.viewport()->width();
  };
  ASSERT_TRUE(inView(last));
  // Ten pixels in from the column's left edge, because a press on the border between two titles
  // would start a resize instead of a click.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(last) + 10, header->height() / 2));
  DrainEvents();
  EXPECT_EQ("E", cds.IndexFieldNames());
  EXPECT_TRUE(inView(last)) << "scrolled to " << grid.horizontalScrollBar()->value();

  cds.Last();  // the rows scroll to the record, the columns stay
  DrainEvents();
  // The same value as before the click, so neither the sort nor the move to the last record
  // shifted the columns, while the vertical bar shows that the rows did scroll.
  EXPECT_EQ(scrolled, grid.horizontalScrollBar()->value());
  EXPECT_GT(grid.verticalScrollBar()->value(), 0);

  // A column wider than the grid shows from its left edge.
  grid.horizontalScrollBar()->setValue(0);
  // At twice the viewport's width the column cannot fit. The scroll value must then equal its
  // start, the summed widths of columns 0 and 1, which puts its left edge at the viewport's left
  // edge.
  header->resizeSection(2, 2 * grid.viewport()->width());
  grid.ScrollToColumn(2);
  EXPECT_EQ(header->sectionPosition(2), grid.horizontalScrollBar()->value());
}

TEST_F(DbGridTest, ModelStaysConsistentThroughEveryChangeOfTheDataSet) {
  // The tester listens to the model's signals and ends the run at the first one that breaks the
  // rules of Qt's item models, so the steps below need no checks of their own until the end.
  QAbstractItemModelTester tester(Grid.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  Cds.SetRecNo(2);
  // The steps cover each kind of change: a row put in the middle, one appended and given up, the
  // last one deleted, a new order, a row that moves, a close and a reopen.
  Cds.Insert();
  Cds.FieldByName("ID")->SetAsInteger(9);
  Cds.FieldByName("NAME")->SetAsString("Bella");
  Cds.Post();
  Cds.Append();
  Cds.Cancel();
  Cds.Last();
  Cds.Delete();
  Cds.SetIndexFieldNames("NAME");
  Cds.Edit();
  // NAME is the sort key now, and Aaron comes before every remaining name, so the post changes the
  // place where the row belongs.
  Cds.FieldByName("NAME")->SetAsString("Aaron");
  Cds.Post();
  Cds.Close();
  Cds.SetData(DbPeople());
  // Four rows again: the fresh packet carries none of the edits made above.
  EXPECT_EQ(4, Grid.Model()->rowCount());
  EXPECT_EQ(3, Grid.Model()->columnCount());
  EXPECT_EQ(Cds.CurrentRow(), CurrentRow());
}

TEST_F(DbGridTest, CurrentRowAndCurrentRecordFollowEachOther) {
  EXPECT_EQ(0, CurrentRow());
  EXPECT_EQ(QStringLiteral("\u25B6"), Indicator(0));

  Cds.SetRecNo(3);  // dataset -> grid
  EXPECT_EQ(2, CurrentRow());
  EXPECT_EQ("", Indicator(0));
  EXPECT_EQ(QStringLiteral("\u25B6"), Indicator(2));

  Grid.setCurrentIndex(Grid.Model()->index(1, 0));  // grid -> dataset
  EXPECT_EQ(2, Cds.RecNo());
  Key(&Grid, Qt::Key_Down);
  EXPECT_EQ(3, Cds.RecNo());
  // visualRect is in viewport coordinates, so the click goes to the viewport and not to the grid,
  // whose headers would shift the point.
  QTest::mouseClick(Grid.viewport(), Qt::LeftButton, {}, Grid.visualRect(Grid.Model()->index(0, 1)).center());
  EXPECT_EQ(1, Cds.RecNo());
  Key(&Grid, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(4, Cds.RecNo());

  // Leaving a changed record posts it; a refused post keeps grid and dataset on it.
  Cds.SetRecNo(1);
  // Changed by code with no cell editor open, so the post below can only come from the move to
  // another row.
  Cds.Edit();
  Cds.FieldByName("NAME")->SetAsString("Anya");
  Key(&Grid, Qt::Key_Down);
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ("Anya,Boris,Clara,Denis", DbColumn(Cds, "NAME"));

  Cds.BeforePost = [](TClientDataSet&) { throw Exception("Запись не сохранена"); };
  Cds.Edit();
  Cds.FieldByName("NAME")->SetAsString("Bob");
  ModalAnswerer answer;
  BoxSeen seen;
  // The box is modal and runs inside the key press, so its answer has to be queued before the key
  // is sent.
  answer.Press("OK", &seen);
  Key(&Grid, Qt::Key_Down);
  // The box adds the full stop that the thrown message lacks.
  EXPECT_EQ("Запись не сохранена.", seen.text);
  EXPECT_EQ(TDataSetState::Edit, Cds.State());
  // The Down before this one had moved on to Boris, record 2. The refused post must leave the
  // dataset there and bring the grid's current row back to 1, not on to row 2.
  EXPECT_EQ(2, Cds.RecNo());
  EXPECT_EQ(1, CurrentRow());
}

TEST_F(DbGridTest, TitleClickGivesTheColumnAndLeavesTheRecord) {
  Cds.SetRecNo(3);
  QStringList clicked;
  Grid.OnTitleClick = [&](TDBGrid& grid, TDBGridColumn& column) {
    EXPECT_EQ(&Grid, &grid);
    clicked << column.Field()->FieldName();
  };
  QHeaderView* header = Grid.horizontalHeader();
  auto clickTitle = [&](int section) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
  };
  // Clicked in the opposite of the column order, so the recorded list shows the order of the
  // clicks and not that of the columns.
  clickTitle(1);
  clickTitle(0);
  EXPECT_EQ(QStringList({"NAME", "ID"}), clicked);
  // Clicking titles is no move in the grid: record 3 and row 2 are as they were before.
  EXPECT_EQ(3, Cds.RecNo());
  EXPECT_EQ(2, CurrentRow());

  // A failing handler ends in the error box; the grid goes on.
  Grid.OnTitleClick = [](TDBGrid&, TDBGridColumn&) { throw Exception("Нельзя"); };
  ModalAnswerer answer;
  BoxSeen seen;
  answer.Press("OK", &seen);
  clickTitle(1);
  EXPECT_EQ("Нельзя.", seen.text);
}

TEST_F(DbGridTest, InsertAndDownPastTheEndAddRowsOnlyWithEditing) {
  struct Case {
    TDBGridOptions options;
    bool adds;
  };
  // Both passes run the same keys. Clearing the dgEditing bit leaves the other default options on,
  // so any difference comes from that option alone.
  for (const Case& c : {Case{kDefaultDBGridOptions, true}, Case{kDefaultDBGridOptions & ~dgEditing, false}}) {
    SCOPED_TRACE(c.adds ? "editing" : "no editing");
    Grid.SetOptions(c.options);
    Cds.SetRecNo(2);
    Key(&Grid, Qt::Key_Insert);
    EXPECT_EQ(c.adds ? TDataSetState::Insert : TDataSetState::Browse, Cds.State());
    // With editing, the new row takes grid row 1 and pushes Boris to row 2, making five rows.
    // Without it the key does nothing, so row 1 is current in both passes.
    EXPECT_EQ(c.adds ? 5 : 4, Grid.Model()->rowCount());
    EXPECT_EQ(1, CurrentRow());  // a new row stands before the current one
    if (c.adds) {
      EXPECT_EQ("*", Indicator(1));
    }
    // Drops the new row in the first pass and has nothing to cancel in the second, so both go on
    // with the same four rows.
    Key(&Grid, Qt::Key_Escape);
    EXPECT_EQ(TDataSetState::Browse, Cds.State());
    EXPECT_EQ(4, Grid.Model()->rowCount());

    Cds.Last();
    Key(&Grid, Qt::Key_Down);
    EXPECT_EQ(c.adds ? TDataSetState::Insert : TDataSetState::Browse, Cds.State());
    EXPECT_EQ(c.adds ? 5 : 4, Grid.Model()->rowCount());
    // The appended row stands after Denis, at row 4; without editing the current row stays on
    // Denis, at row 3.
    EXPECT_EQ(c.adds ? 4 : 3, CurrentRow());
    Key(&Grid, Qt::Key_Down);  // an untouched new row is not followed by another
    EXPECT_EQ(c.adds ? 5 : 4, Grid.Model()->rowCount());
    Key(&Grid, Qt::Key_Escape);
    EXPECT_EQ(4, Grid.Model()->rowCount());
    EXPECT_EQ(3, CurrentRow());
  }
}

TEST_F(DbGridTest, EscCancelsTheRecordsEdit) {
  // Edit and change are made by code, so no cell editor is open to take the Esc and it cancels the
  // record itself.
  Cds.Edit();
  Cds.FieldByName("NAME")->SetAsString("Zed");
  EXPECT_EQ("I", Indicator(0));
  Key(&Grid, Qt::Key_Escape);
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ("Anna", Cds.FieldByName("NAME")->AsString());
  // A cancelled edit must leave no pending change behind, not merely the old text.
  EXPECT_EQ(0, Cds.ChangeCount());
}

TEST_F(DbGridTest, CtrlDelDeletesAfterTheQuestionWhenTheOptionAsks) {
  struct Case {
    const char* name;
    bool confirm;
    QString press;  // empty: no box expected
    QString remaining;
  };
  const Case cases[] = {
      {"confirm, Отмена keeps", true, "Отмена", "Anna,Boris,Clara,Denis"},
      {"confirm, OK deletes", true, "OK", "Anna,Clara,Denis"},
      {"no confirmation deletes at once", false, "", "Anna,Clara,Denis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew in each pass, since two of the cases delete Boris.
    Cds.SetData(DbPeople());
    Grid.SetOptions(c.confirm ? kDefaultDBGridOptions : kDefaultDBGridOptions & ~dgConfirmDelete);
    Cds.SetRecNo(2);
    ModalAnswerer answer;
    BoxSeen seen;
    // Queued before the key, as the question blocks inside it. The case without a question queues
    // nothing and expects a count of 0.
    if (!c.press.isEmpty()) answer.Press(c.press, &seen);
    Key(&Grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(c.remaining, DbColumn(Cds, "NAME"));
    EXPECT_EQ(c.press.isEmpty() ? 0 : 1, answer.Seen());
    if (!c.press.isEmpty()) {
      EXPECT_EQ("Удалить запись?", seen.text);
      EXPECT_EQ("Подтверждение", seen.caption);
      EXPECT_EQ(QStringList({"OK", "Отмена"}), seen.buttons);
    }
    // Kept or deleted, the grid must stand on the row the dataset has as current; after Boris is
    // gone, a row number kept from before could point to another record.
    EXPECT_EQ(Cds.CurrentRow(), CurrentRow());
  }

  // The dataset's own refusal (a silent abort) shows nothing and keeps the row.
  Cds.SetData(DbPeople());
  Grid.SetOptions(kDefaultDBGridOptions & ~dgConfirmDelete);
  Cds.BeforeDelete = [](TClientDataSet&) { throw EAbort(); };
  ModalAnswerer boxes;
  boxes.Press("OK");  // a box shown by mistake is counted and closed, not waited on
  Key(&Grid, Qt::Key_Delete, Qt::ControlModifier);
  // Lets a box that opens only from the event loop appear before the count is taken.
  DrainEvents();
  EXPECT_EQ(0, boxes.Seen());
  EXPECT_EQ(4, Cds.RecordCount());
}

TEST_F(DbGridTest, TabMovesBetweenCellsOnlyWithTheTabsOption) {
  Grid.setCurrentIndex(Grid.Model()->index(0, 0));
  Grid.setFocus();
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(&Grid, QApplication::focusWidget());
  EXPECT_EQ(1, Grid.currentIndex().column());

  Grid.SetOptions(kDefaultDBGridOptions & ~dgTabs);
  // Without the option Tab is Qt's ordinary move to the next widget: Other gets the focus, and
  // column 1, where the first Tab led, stays current.
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(Host->Other, QApplication::focusWidget());
  EXPECT_EQ(1, Grid.currentIndex().column());
}

// A window with a box before and a box after the grid, in that focus order.
class GridChain {
 public:
  QWidget Window;
  QLineEdit* Before;
  QLineEdit* After;
  explicit GridChain(TDBGrid* grid) : FGrid(grid) {
    auto* layout = new QVBoxLayout(&Window);
    Before = new QLineEdit(&Window);
    layout->addWidget(Before);
    layout->addWidget(grid);
    After = new QLineEdit(&Window);
    layout->addWidget(After);
    Window.resize(600, 300);
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
  }
  ~GridChain() {
    FGrid->hide();
    FGrid->setParent(nullptr);
  }

 private:
  TDBGrid* FGrid;
};

// Ctrl+Tab and Ctrl+Shift+Tab leave any grid for the next and the previous
// control, with or without the tabs option, from a cell or from its editor.
TEST(DbGridKeys, CtrlTabAndCtrlShiftTabLeaveTheGridBothWays) {
  struct Case {
    const char* name;
    TDBGridOptions options;
    bool editor;
  };
  const Case cases[] = {
      {"tabs, cell", kDefaultDBGridOptions, false},
      {"tabs, editor open", kDefaultDBGridOptions, true},
      {"no tabs, cell", kDefaultDBGridOptions & ~dgTabs, false},
      {"tabs, no editing", dgTitles | dgIndicator | dgRowLines | dgTabs | dgRowSelect, false},
  };
  for (const Case& c : cases) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (forward ? ", Ctrl+Tab" : ", Ctrl+Shift+Tab"));
      TClientDataSet cds("cdsTest");
      TDataSource source("dsTest");
      source.SetDataSet(&cds);
      cds.SetData(DbPeople());
      TDBGrid grid;
      grid.SetOptions(c.options);
      grid.SetDataSource(&source);
      GridChain chain(&grid);
      grid.setFocus();
      grid.setCurrentIndex(grid.Model()->index(1, 1));
      if (c.editor) {
        Type(&grid, "Bo");
        ASSERT_TRUE(grid.EditorMode());
      }
      if (forward)
        Key(&grid, Qt::Key_Tab, Qt::ControlModifier);
      else
        Key(&grid, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
      EXPECT_EQ(forward ? chain.After : chain.Before, QApplication::focusWidget());
      EXPECT_FALSE(grid.EditorMode());
      EXPECT_EQ(1, grid.currentIndex().column());  // no cell was moved through
      if (c.editor) {
        EXPECT_EQ("Bo", cds.FieldByName("NAME")->AsString());  // what was typed is kept
      }
    }
  }
}

// With the tabs option Tab runs through the cells row after row; past the last
// cell of the last row it posts the record and appends one (editing option);
// Shift+Tab walks back to the previous row's last cell.
// A cell the user cannot type into (a computed or read-only field) is no stop
// of Tab in an editing grid: past the last cell that takes typing the next
// row's first follows, and Shift+Tab comes back over it.
TEST_F(DbGridTest, TabStepsOverCellsThatTakeNoTyping) {
  Cds.FieldByName("QTY")->SetReadOnly(true);
  Grid.setFocus();
  Grid.setCurrentIndex(Grid.Model()->index(0, 1));
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(Grid.Model()->index(1, 0), Grid.currentIndex());
  Key(&Grid, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Grid.Model()->index(0, 1), Grid.currentIndex());
  // From the read-only cell itself Tab goes on as well.
  Grid.setCurrentIndex(Grid.Model()->index(0, 2));
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(Grid.Model()->index(1, 0), Grid.currentIndex());
}

TEST_F(DbGridTest, TabAtTheEndOfARowGoesOnToTheNextRowAndAppendsAtTheLast) {
  const int last = Grid.ColumnCount() - 1;
  Grid.setFocus();
  Grid.setCurrentIndex(Grid.Model()->index(0, last));
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(Grid.Model()->index(1, 0), Grid.currentIndex());
  EXPECT_EQ(2, Cds.RecNo());
  Key(&Grid, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Grid.Model()->index(0, last), Grid.currentIndex());
  EXPECT_EQ(1, Cds.RecNo());

  // From an open editor: the text is taken, the record posted on leaving the row.
  Type(&Grid, "55");
  ASSERT_TRUE(Grid.EditorMode());
  Key(&Grid, Qt::Key_Tab);
  EXPECT_FALSE(Grid.EditorMode());
  EXPECT_EQ(Grid.Model()->index(1, 0), Grid.currentIndex());
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ("55,20,30,40", DbColumn(Cds, "QTY"));

  // The last cell of the last row: a new record, typed cell by cell, then the next.
  Cds.Last();
  Grid.setCurrentIndex(Grid.Model()->index(3, last));
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(TDataSetState::Insert, Cds.State());
  EXPECT_EQ(Grid.Model()->index(4, 0), Grid.currentIndex());
  const QStringList cells = {"5", "Elena", "50"};
  for (qsizetype i = 0; i < cells.size(); ++i) {
    if (i > 0) Key(&Grid, Qt::Key_Tab);
    Type(&Grid, cells[i]);
  }
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(TDataSetState::Insert, Cds.State());
  EXPECT_EQ(6, Grid.Model()->rowCount());
  EXPECT_EQ(Grid.Model()->index(5, 0), Grid.currentIndex());
  EXPECT_EQ("Anna,Boris,Clara,Denis,Elena,null", DbColumn(Cds, "NAME"));
  Key(&Grid, Qt::Key_Backtab, Qt::ShiftModifier);  // the untouched new row is dropped
  EXPECT_EQ(5, Grid.Model()->rowCount());
  EXPECT_EQ(Grid.Model()->index(4, last), Grid.currentIndex());
  EXPECT_EQ(&Grid, QApplication::focusWidget());

  // An untouched row inserted in the middle is dropped on going on: the next row's first cell.
  Grid.setCurrentIndex(Grid.Model()->index(1, last));
  Key(&Grid, Qt::Key_Insert);
  ASSERT_EQ(TDataSetState::Insert, Cds.State());
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(5, Grid.Model()->rowCount());
  EXPECT_EQ(Grid.Model()->index(1, 0), Grid.currentIndex());
  EXPECT_EQ("Boris", Cds.FieldByName("NAME")->AsString());

  // A refused post keeps the record and its cell.
  Cds.BeforePost = [](TClientDataSet&) { throw Exception("Запись не сохранена"); };
  Grid.setCurrentIndex(Grid.Model()->index(1, last));
  Type(&Grid, "21");
  ModalAnswerer answer;
  answer.Press("OK");
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(1, answer.Seen());
  EXPECT_EQ(TDataSetState::Edit, Cds.State());
  EXPECT_EQ(Grid.Model()->index(1, last), Grid.currentIndex());
}

// A grid that keeps Tab lets it leave at its very ends when it adds no rows:
// the last cell forwards, the first cell backwards.
TEST_F(DbGridTest, TabLeavesAtTheEndsOfAGridThatAddsNoRows) {
  Grid.SetOptions(dgTitles | dgIndicator | dgRowLines | dgTabs | dgRowSelect);
  Grid.setFocus();
  Grid.setCurrentIndex(Grid.Model()->index(3, Grid.ColumnCount() - 1));
  Key(&Grid, Qt::Key_Tab);
  EXPECT_EQ(Host->Other, QApplication::focusWidget());
  EXPECT_EQ(4, Grid.Model()->rowCount());
  Grid.setFocus();
  Grid.setCurrentIndex(Grid.Model()->index(0, 0));
  Key(&Grid, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Host->Other, QApplication::focusWidget());
}

// With dgEnterMovesToNextCell Enter moves on as Tab does, from a cell and from
// its editor; without it, Enter in a cell nobody edits is left to the window
// (a dialog's default button) after the row was reported activated, and Enter
// in an editor takes its text.
TEST(DbGridKeys, EnterMovesToTheNextCellOrIsLeftToTheDialogsDefaultButton) {
  struct Case {
    const char* name;
    TDBGridOptions options;
  };
  const TDBGridOptions directory =
      dgEditing | dgTitles | dgIndicator | dgColumnResize | dgRowLines | dgConfirmDelete | dgCancelOnExit;
  const Case cases[] = {
      {"moves to the next cell", kDefaultDBGridOptions | dgEnterMovesToNextCell},
      {"moves without tabs too", directory | dgEnterMovesToNextCell},
      {"left to the default button", directory},
      {"left to the default button, tabs", kDefaultDBGridOptions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool moves = c.options & dgEnterMovesToNextCell;
    TClientDataSet cds("cdsTest");
    TDataSource source("dsTest");
    source.SetDataSet(&cds);
    cds.SetData(DbPeople());
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* grid = new TDBGrid(&dialog);
    grid->SetOptions(c.options);
    grid->SetDataSource(&source);
    layout->addWidget(grid);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(ok);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    grid->setFocus();
    grid->setCurrentIndex(grid->Model()->index(0, 1));

    // An editor open: its text is taken, the dialog stays.
    Type(grid, "Ann");
    ASSERT_TRUE(grid->EditorMode());
    Key(grid, Qt::Key_Return);
    DrainEvents();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ("Ann", cds.FieldByName("NAME")->AsString());
    EXPECT_EQ(moves, grid->EditorMode());  // moving on from an editor opens the next cell's
    EXPECT_EQ(moves ? 2 : 1, grid->currentIndex().column());

    // No editor open.
    if (moves) Key(grid, Qt::Key_Escape);  // closes the next cell's editor, the record keeps "Ann"
    ASSERT_FALSE(grid->EditorMode());
    QSignalSpy activated(grid, &QAbstractItemView::activated);  // what a window may open the row on
    Key(grid, Qt::Key_Return);
    DrainEvents();
    EXPECT_EQ(moves ? 0 : 1, activated.count());
    EXPECT_EQ(moves, dialog.isVisible());
    EXPECT_EQ(moves ? QDialog::Rejected : QDialog::Accepted, dialog.result());
    if (moves) {
      EXPECT_EQ(grid->Model()->index(1, 0), grid->currentIndex());
      EXPECT_EQ(TDataSetState::Browse, cds.State());  // the row was posted on leaving it
      EXPECT_EQ("Ann,Boris,Clara,Denis", DbColumn(cds, "NAME"));
    }
  }
}

// With dgIncrementalSearch typing in a browsed record jumps to the first row
// whose value in the search column starts with what was typed within the last
// second, whatever the case; after a pause it starts afresh. F2 still edits,
// and a record being inserted or edited takes the typing as before.
TEST(DbGridKeys, TypingJumpsToTheFirstRowStartingWithItWithIncrementalSearch) {
  TClientDataSet cds("cdsClient");
  TDataSource source("dsClient");
  source.SetDataSet(&cds);
  const QString names = "АО «Бета»,ЗАО Гамма,ИП Вектор,ИП Векторов,ООО «Альфа»";
  cds.SetData(DbPacket({{2, "АО «Бета»"}, {5, "ЗАО Гамма"}, {3, "ИП Вектор"}, {4, "ИП Векторов"}, {1, "ООО «Альфа»"}}));
  TDBGrid grid;
  grid.SetDataSource(&source);
  DbHost host(&grid);
  auto row = [&] { return grid.currentIndex().row(); };

  // Without the option typing overwrites the cell.
  grid.setCurrentIndex(grid.Model()->index(0, 1));
  Type(&grid, "ип");
  EXPECT_TRUE(grid.EditorMode());
  Key(&grid, Qt::Key_Escape);
  Key(&grid, Qt::Key_Escape);
  ASSERT_EQ(TDataSetState::Browse, cds.State());

  grid.SetOptions(grid.Options() | dgIncrementalSearch);
  grid.SetSearchFieldName("NAME");
  grid.setCurrentIndex(grid.Model()->index(0, 0));  // on another column: the search's column is NAME
  const struct {
    const char* typed;
    int pauseMs;
    int row;
  } steps[] = {
      {"ип", 0, 2},        // lower case finds "ИП Вектор"
      {" ВЕКТОРО", 0, 3},  // the text goes on: "ип векторо"
      {"з", 1100, 1},      // after a pause: "з" alone
      {"ао", 1100, 0},     // "ао" is not "зао"
      {"x", 0, 0},         // no row starts with "аоx": the row stays
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    if (step.pauseMs > 0) QTest::qWait(step.pauseMs);
    Type(&grid, QString::fromUtf8(step.typed));
    EXPECT_EQ(step.row, row());
    EXPECT_EQ(step.row + 1, cds.RecNo());
    EXPECT_EQ(1, grid.currentIndex().column());
    EXPECT_FALSE(grid.EditorMode());
    EXPECT_EQ(TDataSetState::Browse, cds.State());
  }
  EXPECT_EQ(names, DbColumn(cds, "NAME"));

  // F2 edits the current cell.
  QTest::qWait(1100);
  Type(&grid, "ип векторов");
  ASSERT_EQ(3, row());
  Key(&grid, Qt::Key_F2);
  ASSERT_TRUE(grid.EditorMode());
  Key(&grid, Qt::Key_End);
  Type(&grid, " и сын");
  Key(&grid, Qt::Key_Return);
  EXPECT_EQ("ИП Векторов и сын", cds.FieldByName("NAME")->AsString());

  // A new record takes what is typed.
  Key(&grid, Qt::Key_Insert);
  Type(&grid, "ИП");
  EXPECT_TRUE(grid.EditorMode());
  Key(&grid, Qt::Key_Return);
  EXPECT_EQ(TDataSetState::Insert, cds.State());
  EXPECT_EQ("ИП", cds.FieldByName("NAME")->AsString());
}

TEST_F(DbGridTest, AnUntouchedNewRowIsDroppedWhenTheFocusLeaves) {
  struct Case {
    const char* name;
    bool option;
    bool touch;
    bool dropped;
  };
  const Case cases[] = {
      {"untouched, option: dropped", true, false, true},
      {"changed, option: kept", true, true, false},
      {"untouched, no option: kept", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid.SetOptions(c.option ? kDefaultDBGridOptions : kDefaultDBGridOptions & ~dgCancelOnExit);
    Grid.setFocus();
    Key(&Grid, Qt::Key_Insert);
    ASSERT_EQ(TDataSetState::Insert, Cds.State());
    // A value set by code counts as a change just as typing would, so the row may not be dropped
    // silently.
    if (c.touch) Cds.FieldByName("NAME")->SetAsString("New");
    Host->Other->setFocus();
    EXPECT_EQ(c.dropped ? TDataSetState::Browse : TDataSetState::Insert, Cds.State());
    EXPECT_EQ(c.dropped ? 4 : 5, Grid.Model()->rowCount());
    // Gives up the row that the last two cases keep, so the next pass starts from four rows; in
    // the first case the grid has dropped it already.
    Cds.Cancel();
  }
}

TEST_F(DbGridTest, EditingInPlaceWritesTheField) {
  Grid.setCurrentIndex(Grid.Model()->index(0, 1));
  Grid.setFocus();
  Type(&Grid, "Zoe");  // typing opens the editor on the cell and puts the record into edit
  EXPECT_TRUE(Grid.EditorMode());
  EXPECT_EQ(TDataSetState::Edit, Cds.State());
  Key(&Grid, Qt::Key_Return);
  // Return only moves the text from the editor to the field. The record stays in edit, as the
  // state below shows, until the move to another row posts it.
  EXPECT_EQ("Zoe", Cds.FieldByName("NAME")->AsString());
  EXPECT_EQ("Zoe", Grid.Model()->index(0, 1).data().toString());
  EXPECT_EQ(TDataSetState::Edit, Cds.State());
  Key(&Grid, Qt::Key_Down);  // leaving the record posts it
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ("Zoe,Boris,Clara,Denis", DbColumn(Cds, "NAME"));

  // F2 and Esc on an untouched record: no change, back to browsing.
  Key(&Grid, Qt::Key_F2);
  EXPECT_EQ(TDataSetState::Edit, Cds.State());
  // One Esc is enough here: it closes the editor and also ends the edit that F2 had started,
  // because nothing was changed.
  Key(&Grid, Qt::Key_Escape);
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  // The one change is the posted Zoe; opening and leaving the editor added none.
  EXPECT_EQ(1, Cds.ChangeCount());

  // A value the field refuses is shown and leaves the field as it was.
  Grid.setCurrentIndex(Grid.Model()->index(1, 2));
  ModalAnswerer answer;
  BoxSeen seen;
  answer.Press("OK", &seen);
  Key(&Grid, Qt::Key_F2);
  Type(&Grid, "x");
  // QTY holds integers, so "x" cannot be converted. Return meets the refusal, the box appears, and
  // the field keeps Boris's 20.
  Key(&Grid, Qt::Key_Return);
  EXPECT_EQ(1, answer.Seen());
  EXPECT_FALSE(seen.text.isEmpty());
  EXPECT_EQ(20, Cds.FieldByName("QTY")->AsInteger());

  // Without the editing option typing changes nothing.
  Cds.Cancel();
  Grid.SetOptions(kDefaultDBGridOptions & ~dgEditing);
  Type(&Grid, "Q");
  Key(&Grid, Qt::Key_F2);
  // Neither a letter nor F2 may open the editor or put the record into edit when dgEditing is off.
  EXPECT_FALSE(Grid.EditorMode());
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
}

TEST_F(DbGridTest, AnEditorOpenWhileTheDataSetPostsHandsOverItsText) {
  Grid.setCurrentIndex(Grid.Model()->index(2, 1));
  Grid.setFocus();
  // No Return follows, so at the post the new name exists only in the open editor.
  Type(&Grid, "Carla");
  // The post has to fetch the editor's text into the field before it stores the record; otherwise
  // Clara would be posted unchanged and the typed name lost.
  Cds.Post();  // as a navigator's post does
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ("Anna,Boris,Carla,Denis", DbColumn(Cds, "NAME"));
  EXPECT_FALSE(Grid.EditorMode());
}

TEST_F(DbGridTest, APostStopsWhenTheEditorsTextIsRefused) {
  Grid.setCurrentIndex(Grid.Model()->index(1, 2));  // Boris, QTY 20
  Grid.setFocus();
  Type(&Grid, "abc");
  ASSERT_TRUE(Grid.EditorMode());
  // The text is refused on its way to the field, before anything is stored. Unlike a refusal after
  // Return, it reaches the caller of Post as an exception, and no box is expected.
  EXPECT_THROW(Cds.Post(), EConvertError);
  EXPECT_EQ(TDataSetState::Edit, Cds.State());
  EXPECT_EQ(20, Cds.FieldByName("QTY")->AsInteger());
  ASSERT_TRUE(Grid.EditorMode());  // still holding what was typed
  // The open editor has the focus, which is how the test gets hold of it. The cast gives null for
  // any other widget, and the assert stops the test before the pointer is used.
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(nullptr, editor);
  EXPECT_EQ("abc", editor->text());
  EXPECT_EQ(0, Cds.ChangeCount());
  // Replaces the text without any key events, so the second post must take what the editor holds
  // at that moment.
  editor->setText("25");
  Cds.Post();
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ(25, Cds.FieldByName("QTY")->AsInteger());
}

TEST_F(DbGridTest, RefusedEditsOpenNoEditor) {
  // A list that is never changed in place.
  Cds.BeforeEdit = [](TClientDataSet&) { throw EAbort(); };
  Cds.BeforeInsert = [](TClientDataSet&) { throw EAbort(); };
  Grid.setCurrentIndex(Grid.Model()->index(0, 1));
  Grid.setFocus();
  ModalAnswerer boxes;
  // One answer for each attempt below that could raise a box: the typed letter, the Insert key and
  // the Down past the last row.
  for (int i = 0; i < 3; ++i) boxes.Press("OK");  // boxes shown by mistake are counted and closed
  Type(&Grid, "Z");
  Key(&Grid, Qt::Key_Insert);
  // Down asks for a new row only from the last record, so the test goes there first to reach
  // BeforeInsert a second time.
  Cds.Last();
  Key(&Grid, Qt::Key_Down);
  DrainEvents();
  EXPECT_EQ(0, boxes.Seen());
  EXPECT_FALSE(Grid.EditorMode());
  EXPECT_EQ(TDataSetState::Browse, Cds.State());
  EXPECT_EQ("Anna,Boris,Clara,Denis", DbColumn(Cds, "NAME"));
}

TEST_F(DbGridTest, TypingIntoAnEmptyDataSetStartsItsFirstRecord) {
  // A packet with its fields but no rows: the columns are there, yet there is no cell that could
  // be current.
  Cds.SetData(DbPacket({}));
  ASSERT_EQ(0, Grid.Model()->rowCount());
  Grid.setFocus();
  // With no record to edit, the key has to start an insert first and then open the editor. The
  // text lands in the first column, ID.
  Type(&Grid, "7");
  EXPECT_EQ(TDataSetState::Insert, Cds.State());
  Key(&Grid, Qt::Key_Return);
  EXPECT_EQ(7, Cds.FieldByName("ID")->AsInteger());
}

TEST_F(DbGridTest, RowLinesAndSelectionAreDrawnAsTheOptionsSay) {
  Grid.SetOptions(dgTitles | dgIndicator | dgRowLines | dgRowSelect);
  Grid.setCurrentIndex(Grid.Model()->index(1, 0));
  // Row 2 is not the selected row, so its pixels show the plain background and the lines without
  // the highlight.
  const QRect cell = Grid.visualRect(Grid.Model()->index(2, 1));
  const QColor highlight = Grid.palette().color(QPalette::Active, QPalette::Highlight);
  // Grabs a new image at each call, so the same point can be compared before and after a change of
  // focus or options.
  auto pixel = [&](QPoint p) { return Grid.viewport()->grab().toImage().pixelColor(p); };
  const QColor line = pixel(QPoint(cell.center().x(), cell.bottom()));
  const QColor inside = pixel(QPoint(cell.right() - 2, cell.center().y() - 2));  // right of the text
  // The cell's last pixel column, where a vertical line would run; the options above ask for row
  // lines only.
  const QColor columnEdge = pixel(QPoint(cell.right(), cell.center().y() - 2));
  EXPECT_NE(line, inside);                                            // a line between rows
  EXPECT_EQ(inside, columnEdge);                                      // none between columns
  const QRect selected = Grid.visualRect(Grid.Model()->index(1, 2));  // the whole row is selected
  EXPECT_EQ(highlight, pixel(selected.center() + QPoint(0, -2)));

  Host->Other->setFocus();  // without the focus the selection hides...
  EXPECT_NE(highlight, pixel(selected.center() + QPoint(0, -2)));
  Grid.SetOptions(Grid.Options() | dgAlwaysShowSelection);  // ... unless always shown
  EXPECT_EQ(highlight, pixel(selected.center() + QPoint(0, -2)));
}

// A million rows: opening, re-sorting and going to the end read no more than
// the cells on screen.
TEST(DbGridLarge, AMillionRowsReadOnlyTheVisibleCells) {
  constexpr int kRows = 1'000'000;
  auto packet = std::make_shared<TDataPacket>();
  packet->Fields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
                    TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 20},
                    TFieldDef{.Name = "QTY", .DataType = TFieldType::Integer}};
  // Room for all rows at once, so the vector does not move its contents again and again while it
  // grows.
  packet->Rows.reserve(kRows);
  const QString names[] = {"Anna", "Boris", "Clara", "Denis"};
  // QTY scatters the rows: 0, 7919, 15838 and so on, wrapping at 1000003, so i = 127 gives 1005713
  // - 1000003 = 5710. The modulus is prime and larger than the row count, so no value repeats. LL
  // is needed because the product reaches about 7.9 billion, too much for an int.
  for (int i = 0; i < kRows; ++i)
    packet->Rows.push_back({Variant(i + 1), Variant(names[i % 4]), Variant(int((i * 7919LL) % 1000003))});

  TClientDataSet cds("cdsLarge");
  TDataSource source("dsLarge");
  source.SetDataSet(&cds);
  TDBGrid grid;
  grid.SetDataSource(&source);
  grid.resize(600, 300);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

  // Runs the pending events and forces a paint before giving the count of cells read since the
  // last reset, so reads put off until painting are included.
  auto painted = [&] {
    QApplication::processEvents();
    grid.viewport()->repaint();
    return grid.Model()->CellReads();
  };
  const int rowHeight = grid.verticalHeader()->defaultSectionSize();
  // Two rows are added for those cut off at the top and bottom. A viewport of 270 pixels with rows
  // of 24 gives 11 + 2 = 13 rows, times 3 columns = 39 cells, and so a limit of 156.
  const std::uint64_t visibleCells = std::uint64_t(grid.viewport()->height() / rowHeight + 2) * 3;
  // The columns' measure of the rows on screen and a few paints at most.
  const std::uint64_t limit = 4 * visibleCells;

  // Reset before each step, so opening, sorting and jumping to the end each have to keep within
  // the limit alone.
  grid.Model()->ResetCellReads();
  cds.SetData(Variant(TDataPacketPtr(packet)));
  EXPECT_EQ(kRows, grid.Model()->rowCount());
  // A grid that painted nothing would also stay under the limit, so some reads are required first.
  EXPECT_GT(painted(), 0u);
  EXPECT_LE(grid.Model()->CellReads(), limit);

  grid.Model()->ResetCellReads();
  cds.SetIndexFieldNames("QTY");
  // Only the row made with i = 0 has QTY 0, so finding it on top proves that the new order is in
  // force.
  EXPECT_EQ(0, grid.Model()->index(0, 2).data().toInt());
  EXPECT_LE(painted(), limit);

  grid.Model()->ResetCellReads();
  QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(kRows, cds.RecNo());
  EXPECT_EQ(kRows - 1, grid.currentIndex().row());
  EXPECT_GT(painted(), 0u);
  EXPECT_LE(grid.Model()->CellReads(), limit);
}

}  // namespace
