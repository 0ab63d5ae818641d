#pragma once
// A small in-memory dataset with its data source, and a shown window to put
// data-aware controls in, for the tests of the grid, the edit and the navigator.

#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/data/errors.h"

#include <QApplication>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

// ID integer, NAME string(20), QTY integer (ten times the ID): "1 Anna 10", "2 Boris 20", ...
inline Variant DbPacket(const std::vector<std::pair<int, QString>>& rows) {
  auto packet = std::make_shared<TDataPacket>();
  packet->Fields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
                    TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 20},
                    TFieldDef{.Name = "QTY", .DataType = TFieldType::Integer}};
  for (const auto& [id, name] : rows) packet->Rows.push_back({Variant(id), Variant(name), Variant(id * 10)});
  return Variant(TDataPacketPtr(std::move(packet)));
}

inline Variant DbPeople() { return DbPacket({{1, "Anna"}, {2, "Boris"}, {3, "Clara"}, {4, "Denis"}}); }

// The values of one field in display order: "Anna,Boris,Clara".
inline QString DbColumn(const TClientDataSet& ds, const QString& field) {
  QStringList values;
  const int f = ds.FieldByName(field)->Index();
  for (int row = 0; row < ds.RowCount(); ++row) {
    const Variant v = ds.ValueAt(row, f);
    values << (v.IsNull() ? QStringLiteral("null") : v.AsString());
  }
  return values.join(',');
}

// A shown, active window holding the control under test and a plain edit
// ("other") after it, to move the focus to.
class DbHost {
 public:
  QWidget Window;
  QLineEdit* Other;

  // The control stays the caller's: it is given back before the window goes.
  explicit DbHost(QWidget* control) : FControl(control) {
    auto* layout = new QVBoxLayout(&Window);
    layout->addWidget(control);
    Other = new QLineEdit(&Window);
    Other->setObjectName("other");
    layout->addWidget(Other);
    Window.resize(600, 300);
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    control->setFocus();
  }
  ~DbHost() {
    FControl->hide();
    FControl->setParent(nullptr);
  }

 private:
  QWidget* FControl;
};

class DbTest : public ::testing::Test {
 protected:
  TClientDataSet Cds{"cdsTest"};
  TDataSource Source{"dsTest"};
  void SetUp() override {
    Source.SetDataSet(&Cds);
    Cds.SetData(DbPeople());
  }
};
