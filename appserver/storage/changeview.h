#pragma once
// Reading one change of a client's change log by field name, and the checks
// every provider makes before it writes: is the record still as the client
// read it.

#include "platform/data/datapacket.h"
#include "platform/data/errors.h"

#include <QString>
#include <QVariant>

namespace tavrel {

// The refusal of one change; the text goes back to the client for that record.
DOCREG_EXCEPTION(ERefusal, Exception);

inline const char* const kRecordChanged = "Запись изменена другим пользователем";

// A column of a table as a provider delivers it.
struct TColumn {
  const char* Name;
  TFieldType Type;
  int Size = 0;  // characters, for strings
};

class TChangeView {
 public:
  // ERefusal when the change does not fit the delta's field list.
  TChangeView(const TDelta& delta, const TChange& change);

  TUpdateKind Kind() const { return FChange.Kind; }
  bool HasField(const char* name) const { return FieldIndex(name) >= 0; }
  // The value as read (modify, delete); null when the field is absent.
  Variant Old(const char* name) const;
  // The value after the change: insert: the new one; modify: the new one when
  // the field changed, else the old one.
  Variant New(const char* name) const;
  bool Changed(const char* name) const;  // modify: the client changed it
  // Whether the client asks the field's original value to locate the record.
  bool LocatesBy(const char* name) const;

 private:
  int FieldIndex(const char* name) const;
  const TDelta& FDelta;
  const TChange& FChange;
};

// A stored value as the provider delivers it (currency from its scaled integer,
// dates as dates).
Variant FromSql(const QVariant& value, TFieldType type);
// The value to bind for a column (currency as its scaled integer).
QVariant ToSql(const Variant& value, TFieldType type);
// Whether two values of a column are the same; text compares null and empty
// as equal, dates by the day.
bool SameValue(TFieldType type, const Variant& a, const Variant& b);

// ERefusal kRecordChanged unless every column the change locates by still has
// its original value in "current" (the stored row, in "columns" order).
void CheckUnchanged(const TChangeView& change, const TColumn* columns, int count, const std::vector<Variant>& current);

// The characters (code points) of a text: a pair of surrogates is one, as a
// VARCHAR of either storage counts it.
qsizetype CharacterCount(QStringView text);
// Text of a string column, trimmed; ERefusal when it has more characters than
// the column holds.
QString CheckedText(const Variant& value, const TColumn& column, const QString& label);

}  // namespace tavrel
