#pragma once
// A row of buttons that drive the dataset of a data source: insert, delete
// (after "Удалить запись?" unless the confirmation is off), edit, post, cancel.
// Insert is enabled while the dataset is open; delete also needs a record;
// edit while no record is being edited; post and cancel only while one is.
// The enabling follows the dataset's state live; each click runs through CallHandler.
// Each button shows a glyph; its hint ("Вставить запись", ...) is also its
// accessible name.

#include "platform/data/datasource.h"
#include "platform/ui/dataaware.h"

#include <QFlags>
#include <QPointer>
#include <QWidget>
#include <array>
#include <vector>

class QToolButton;
class TClientDataSet;

enum TNavigateBtn { nbInsert = 0x1, nbDelete = 0x2, nbEdit = 0x4, nbPost = 0x8, nbCancel = 0x10 };
Q_DECLARE_FLAGS(TNavButtonSet, TNavigateBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TNavButtonSet)

inline constexpr TNavButtonSet kAllNavButtons{nbInsert | nbDelete | nbEdit | nbPost | nbCancel};

class TDBNavigator : public QWidget, public IDataAware {
  Q_OBJECT
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  // "*source" must outlive the navigator while it is set.
  void SetDataSource(TDataSource* source) override;
  TDataSource* DataSource() const override { return FSource; }

  TNavButtonSet VisibleButtons() const { return FVisible; }
  void SetVisibleButtons(TNavButtonSet buttons);
  bool Flat() const { return FFlat; }
  void SetFlat(bool value);
  bool ConfirmDelete() const { return FConfirmDelete; }
  void SetConfirmDelete(bool value) { FConfirmDelete = value; }

  // The button for one kind (object name "nbInsert", ...); for tests and layouts.
  QToolButton* Button(TNavigateBtn kind) const;
  // Performs a button's action as a click does, through CallHandler.
  void BtnClick(TNavigateBtn kind);

 private:
  static constexpr int kButtonCount = 5;
  static int Slot(TNavigateBtn kind);
  TClientDataSet* DataSet() const;
  void UpdateButtons();

  QPointer<TDataSource> FSource;
  std::vector<QMetaObject::Connection> FConnections;
  std::array<QToolButton*, kButtonCount> FButtons{};
  TNavButtonSet FVisible = kAllNavButtons;
  bool FFlat = false;
  bool FConfirmDelete = true;
};
