#pragma once
// A column of a client dataset and the value of that column in the current record.

#include "platform/data/datapacket.h"
#include "platform/data/variant.h"

#include <QString>
#include <functional>

class TClientDataSet;

enum class TFieldKind { Data, InternalCalc, Calculated, Lookup, Aggregate };

class TField {
 public:
  // Persistent fields are declared by the owner of the dataset (TClientDataSet::AddField);
  // others are built from the delivered packet at open.
  TField(TClientDataSet* dataSet, TFieldDef def, TFieldKind kind = TFieldKind::Data);

  TClientDataSet* DataSet() const { return FDataSet; }
  const QString& FieldName() const { return FDef.Name; }
  TFieldType DataType() const { return FDef.DataType; }
  TFieldKind FieldKind() const { return FKind; }
  int Index() const { return FIndex; }  // position among the dataset's fields
  int Size() const { return FDef.Size; }
  const TFieldDef& Def() const { return FDef; }

  bool Required() const { return FDef.Required; }
  void SetRequired(bool value) { FDef.Required = value; }
  const QString& DisplayLabel() const { return FDef.DisplayLabel; }
  void SetDisplayLabel(const QString& value) { FDef.DisplayLabel = value; }
  QString DisplayName() const { return FDef.DisplayLabel.isEmpty() ? FDef.Name : FDef.DisplayLabel; }
  const QString& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const QString& value) { FDisplayFormat = value; }
  // In characters; 0 means by type (10 for numbers and dates, Size for strings).
  int DisplayWidth() const;
  void SetDisplayWidth(int value) { FDisplayWidth = value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool value) { FVisible = value; }
  bool ReadOnly() const { return FDef.ReadOnly; }
  void SetReadOnly(bool value) { FDef.ReadOnly = value; }
  TProviderFlags ProviderFlags() const { return FDef.ProviderFlags; }
  void SetProviderFlags(TProviderFlags value) { FDef.ProviderFlags = value; }
  // Memo and blob fields cannot serve as an index.
  bool CanIndex() const { return FKind != TFieldKind::Aggregate && FieldTypeIsIndexable(FDef.DataType); }

  // The value in the current record (null on a closed or empty dataset).
  Variant Value() const;
  // Takes a value into the current record: the dataset must be in edit or
  // insert state (or computing fields); converts to the field's type, checks the
  // size, runs OnValidate with the new value readable through the field, and
  // refuses the value (leaving the old one) when OnValidate raises.
  void SetValue(const Variant& value);
  bool IsNull() const { return Value().IsNull(); }
  void Clear() { SetValue(Variant()); }

  int32_t AsInteger() const { return Value().AsInteger(); }
  int64_t AsLargeInt() const { return Value().AsLargeInt(); }
  bool AsBoolean() const { return Value().AsBoolean(); }
  double AsFloat() const { return Value().AsFloat(); }
  Currency AsCurrency() const { return Value().AsCurrency(); }
  TDateTime AsDateTime() const { return Value().AsDateTime(); }
  QString AsString() const { return Value().AsString(); }
  void SetAsInteger(int32_t v) { SetValue(Variant(v)); }
  void SetAsCurrency(Currency v) { SetValue(Variant(v)); }
  void SetAsDateTime(TDateTime v) { SetValue(Variant(v)); }
  // Parses text for the field's type (empty text clears the field).
  void SetAsString(const QString& text);

  // The text shown for a value of this field: DisplayFormat for numbers,
  // the regional money format for currency without one, short dates.
  QString TextOf(const Variant& value) const;
  QString DisplayText() const;  // of the current record, OnGetText applied
  // The text an editor starts from (no grouping, no currency sign).
  QString EditText() const;
  // Asks the control bound to this field for the focus (through the data sources).
  void FocusControl();

  // Runs before a new value is taken; raising refuses it.
  std::function<void(TField&)> OnValidate;
  // Runs after a value was taken.
  std::function<void(TField&)> OnChange;
  // May replace the text shown for the field in a record (0-based "row"),
  // given the text TextOf made of its value: for a cell whose meaning lies in
  // another field of the same record.
  std::function<void(const TField&, int row, QString& text)> OnGetText;

 private:
  friend class TClientDataSet;
  TClientDataSet* FDataSet;
  TFieldDef FDef;
  TFieldKind FKind;
  int FIndex = -1;
  QString FDisplayFormat;
  int FDisplayWidth = 0;
  bool FVisible = true;
};
