#pragma once
// Connects a dataset to data-aware controls: it forwards every change of the
// dataset as a signal, in the order "about to change" then "changed", so that a
// Qt model can map them one for one onto beginInsertRows/endInsertRows etc.

#include "platform/data/dataset.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class TDataSource : public QObject, public IDataSetObserver {
  Q_OBJECT
 public:
  explicit TDataSource(QString name, QObject* parent = nullptr);
  ~TDataSource() override;
  const QString& Name() const { return FName; }
  // Either side may be destroyed first: a dataset going away sets this back to
  // null. SetDataSet emits ActiveChanged, as the rows and fields shown change.
  TClientDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TClientDataSet* dataSet);
  TDataSetState State() const { return FDataSet ? FDataSet->State() : TDataSetState::Inactive; }

  // A control that holds typed text not yet in its field registers here. Before
  // a post the updater puts that text into the field and raises when the field
  // refuses it, so that the post stops with the record still in edit instead of
  // storing it without the user's value. Removed with RemoveUpdaters or when
  // the control is destroyed.
  void AddUpdater(QObject* control, std::function<void()> updater);
  void RemoveUpdaters(const QObject* control);

 signals:
  void ActiveChanged();  // opened or closed: fields and rows replaced
  void AboutToReset();   // rows about to be reordered or replaced wholesale
  void Reset();          // ... done
  void RowAboutToBeInserted(int row);
  void RowInserted(int row);
  void RowAboutToBeRemoved(int row);
  void RowRemoved(int row);
  void RecordChanged(int row, TField* field);  // field null: the whole record
  void Scrolled(int row);                      // the current record moved
  void StateChanged(TDataSetState state);
  void FocusControl(TField* field);  // a field's control should take the focus
  void UpdateData();                 // before a post: put pending edits into fields

 private:
  // The dataset's notifications, each emitted as the signal of the same name.
  void OnActiveChanged() override { emit ActiveChanged(); }
  void OnAboutToReset() override { emit AboutToReset(); }
  void OnReset() override { emit Reset(); }
  void OnRowAboutToBeInserted(int row) override { emit RowAboutToBeInserted(row); }
  void OnRowInserted(int row) override { emit RowInserted(row); }
  void OnRowAboutToBeRemoved(int row) override { emit RowAboutToBeRemoved(row); }
  void OnRowRemoved(int row) override { emit RowRemoved(row); }
  void OnRecordChanged(int row, TField* field) override { emit RecordChanged(row, field); }
  void OnScrolled(int row) override { emit Scrolled(row); }
  void OnStateChanged(TDataSetState state) override { emit StateChanged(state); }
  void OnFocusControl(TField* field) override { emit FocusControl(field); }
  // Runs every updater (see AddUpdater), then emits UpdateData. What an
  // updater raises goes to the dataset's caller: the post stops.
  void OnUpdateData() override;
  void OnDataSetDestroying() override { SetDataSet(nullptr); }

  QString FName;
  TClientDataSet* FDataSet = nullptr;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> FUpdaters;
};
