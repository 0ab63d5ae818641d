#pragma once
// The table model of a data grid: a view over the dataset of a data source that
// reads only the cells the view asks for. Nothing is copied: data() reads the
// dataset's DisplayTextAt/ValueAt for the requested cell. The dataset's
// notifications map one for one onto the model's begin/end signals.
//
// Columns: one per visible field (TField::Visible and not hidden by its
// definition), in field order, remade whenever the dataset
// opens or closes (their title fonts start plain again).

#include "platform/data/datasource.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QMetaObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

class TClientDataSet;
class TField;
class TDBGridModel;

// One column of a grid: the field it shows and the font of its title.
class TDBGridColumn {
 public:
  TDBGridColumn(TDBGridModel* owner, TField* field, QFont titleFont)
      : FOwner(owner), FField(field), FTitleFont(std::move(titleFont)) {}
  TField* Field() const { return FField; }
  QString Title() const;  // the field's display name
  const QFont& TitleFont() const { return FTitleFont; }
  // The header repaints the title in the new font (bold marks a sorted column).
  void SetTitleFont(const QFont& font);
  int Index() const;

 private:
  TDBGridModel* FOwner;
  TField* FField;
  QFont FTitleFont;
};

class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDBGridModel(QObject* parent = nullptr);
  ~TDBGridModel() override;

  // "*source" must outlive the model while it is set (or be a QObject that
  // announces its destruction, which it is).
  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const { return FSource; }
  TClientDataSet* DataSet() const;  // null without a source or dataset

  int ColumnCount() const { return int(FColumns.size()); }
  TDBGridColumn* Column(int index) const;        // null when out of range
  int ColumnOfField(const TField* field) const;  // -1 when not shown
  // The font new columns' titles start with.
  void SetDefaultTitleFont(const QFont& font) { FDefaultTitleFont = font; }
  // Whether cells accept edits at all (the grid's editing option).
  void SetEditable(bool value) { FEditable = value; }

  // How many times the model read a cell from the dataset; for tests and
  // benchmarks that check only the visible cells are read.
  std::uint64_t CellReads() const { return FCellReads; }
  void ResetCellReads() { FCellReads = 0; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Takes the text into the field of the current record (TField::SetAsString),
  // the dataset being in edit or insert state. A refused value is shown through
  // CallHandler and gives false; the field keeps its value.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  // The same without the error display: raises when the field refuses the text.
  // False when the cell takes no edits.
  bool TakeText(const QModelIndex& index, const QString& text);
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The columns were remade (the dataset opened, closed or changed source).
  void ColumnsChanged();

 private:
  friend class TDBGridColumn;
  void TitleFontChanged(const TDBGridColumn* column);
  void Connect();
  void Disconnect();
  void RebuildColumns();
  void BeginReset();
  void EndReset();
  void OnActiveChanged();
  void OnRecordChanged(int row, TField* field);
  void OnIndicatorMoved();

  QPointer<TDataSource> FSource;
  std::vector<QMetaObject::Connection> FConnections;
  std::vector<std::unique_ptr<TDBGridColumn>> FColumns;
  QFont FDefaultTitleFont;
  bool FEditable = false;
  bool FResetting = false;
  int FIndicatorRow = -1;
  mutable std::uint64_t FCellReads = 0;
};
