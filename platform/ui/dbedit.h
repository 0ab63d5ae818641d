#pragma once
// A data-aware edit box: shows the text of one field of the current record.
// Typing puts the dataset into edit state (a refusal brings the field's text
// back); the typed text goes into the field when the box is left or when the
// dataset posts. A value the field refuses is shown and the box shows the
// field's value again. The field's size limits the length of the text.

#include "platform/data/datasource.h"
#include "platform/ui/dataaware.h"

#include <QLineEdit>
#include <QPointer>
#include <vector>

class TField;
class TClientDataSet;

class TDBEdit : public QLineEdit, public IDataAware {
  Q_OBJECT
  Q_PROPERTY(QString dataField READ DataField WRITE setDataField)
 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  ~TDBEdit() override;

  // "*source" must outlive the edit while it is set.
  void SetDataSource(TDataSource* source) override;
  TDataSource* DataSource() const override { return FSource; }
  const QString& DataField() const { return FDataField; }
  void SetDataField(const QString& name);
  void setDataField(const QString& name) { SetDataField(name); }
  // The bound field; null while the dataset is closed or has no such field.
  TField* Field() const { return FField; }

  // The box's own read-only flag: nothing is typed in, whatever the field
  // allows (a field that is read-only or computed makes the box read-only too).
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

  // Puts pending typed text into the field. A refusal is shown (CallHandler),
  // the field's value comes back, and the result is false.
  bool UpdateRecord();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Puts the typed text into the field; raises when the field refuses it.
  void TakeTypedText();
  TClientDataSet* DataSet() const;
  void Bind();
  void Refresh();
  void OnTextEdited(const QString& text);
  void OnRecordChanged(int row, TField* field);

  QPointer<TDataSource> FSource;
  std::vector<QMetaObject::Connection> FConnections;
  QString FDataField;
  TField* FField = nullptr;
  bool FModified = false;  // typed text not yet in the field
  bool FReadOnly = false;
};
