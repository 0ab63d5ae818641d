/*
 * Looks up one change's values by field name and converts values between the database's form and
 * the client's. The constructor proves that the change's arrays fit the field list, and the
 * lookups index them on the strength of that. CheckUnchanged then compares a change's old values
 * with a stored row already turned into Variants.
 */
#include "appserver/storage/changeview.h"

#include "appserver/storage/storage.h"

namespace tavrel {

// A modify carries the whole old row but only a sparse map of changed values, so the keys of the
// map are checked too: with 5 fields, key 5 is refused. The view keeps references, so delta and
// change must outlive it.
TChangeView::TChangeView(const TDelta& delta, const TChange& change) : FDelta(delta), FChange(change) {
  const size_t n = size_t(delta.Fields.size());
  bool ok = true;
  switch (change.Kind) {
    case TUpdateKind::Insert: ok = change.New.size() == n; break;
    case TUpdateKind::Delete: ok = change.Old.size() == n; break;
    case TUpdateKind::Modify:
      ok = change.Old.size() == n;
      for (const auto& [index, value] : change.Changed) ok = ok && index >= 0 && size_t(index) < n;
      break;
  }
  if (!ok) throw ERefusal(QStringLiteral("Запись журнала изменений не соответствует списку полей"));
}

int TChangeView::FieldIndex(const char* name) const {
  const QLatin1StringView n(name);
  for (int i = 0; i < FDelta.Fields.size(); ++i)
    if (FDelta.Fields[i].Name.compare(n, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

Variant TChangeView::Old(const char* name) const {
  const int i = FieldIndex(name);
  // The constructor checks only the New array of an insert, so Old must not be indexed for it.
  if (i < 0 || FChange.Kind == TUpdateKind::Insert) return Variant();
  return FChange.Old[size_t(i)];
}

Variant TChangeView::New(const char* name) const {
  const int i = FieldIndex(name);
  if (i < 0) return Variant();
  switch (FChange.Kind) {
    case TUpdateKind::Insert: return FChange.New[size_t(i)];
    case TUpdateKind::Delete: return FChange.Old[size_t(i)];
    case TUpdateKind::Modify: {
      const auto it = FChange.Changed.find(i);
      return it != FChange.Changed.end() ? it->second : FChange.Old[size_t(i)];
    }
  }
  return Variant();
}

bool TChangeView::Changed(const char* name) const {
  const int i = FieldIndex(name);
  return i >= 0 && FChange.Kind == TUpdateKind::Modify && FChange.Changed.count(i) > 0;
}

bool TChangeView::LocatesBy(const char* name) const {
  const int i = FieldIndex(name);
  if (i < 0) return false;
  const TProviderFlags flags = FDelta.Fields[i].ProviderFlags;
  return flags.testFlag(TProviderFlag::InWhere) || flags.testFlag(TProviderFlag::InKey);
}

Variant FromSql(const QVariant& value, TFieldType type) {
  // Null is settled first, since toInt or toLongLong would turn it into 0.
  if (value.isNull()) return Variant();
  switch (type) {
    case TFieldType::Integer: return Variant(int32_t(value.toInt()));
    case TFieldType::LargeInt: return Variant(int64_t(value.toLongLong()));
    case TFieldType::Currency: return Variant(Currency::FromRaw(value.toLongLong()));
    case TFieldType::Date: return Variant(TStorage::DateValue(value));
    case TFieldType::DateTime: return Variant(TDateTime::FromDate(TStorage::DateValue(value)));
    default: return Variant(value.toString());
  }
}

QVariant ToSql(const Variant& value, TFieldType type) {
  if (value.IsNull()) return QVariant();
  switch (type) {
    case TFieldType::Integer: return QVariant(value.AsInteger());
    case TFieldType::LargeInt: return QVariant(qint64(value.AsLargeInt()));
    case TFieldType::Currency: return QVariant(qint64(value.AsCurrency().Raw()));
    default: return QVariant(value.AsString());
  }
}

bool SameValue(TFieldType type, const Variant& a, const Variant& b) {
  // Stands ahead of the null test, which would make a null and an empty text differ.
  if (type == TFieldType::String) return a.AsString() == b.AsString();
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull();
  switch (type) {
    case TFieldType::Integer:
    case TFieldType::LargeInt: return a.AsLargeInt() == b.AsLargeInt();
    case TFieldType::Currency: return a.AsCurrency() == b.AsCurrency();
    case TFieldType::Date:
    case TFieldType::DateTime: return a.AsDate() == b.AsDate();
    default: return a == b;
  }
}

// "current" needs at least "count" values, in the order of "columns". A column absent from the
// delta, or flagged neither InWhere nor InKey, is skipped, so another user's edit of it does not
// refuse the change.
void CheckUnchanged(const TChangeView& change, const TColumn* columns, int count, const std::vector<Variant>& current) {
  for (int i = 0; i < count; ++i) {
    if (!change.LocatesBy(columns[i].Name)) continue;
    bool same = false;
    try {
      same = SameValue(columns[i].Type, change.Old(columns[i].Name), current[size_t(i)]);
    } catch (const Exception&) {
      same = false;  // an original value of the wrong kind cannot match
    }
    if (!same) throw ERefusal(QString::fromUtf8(kRecordChanged));
  }
}

// A pair advances i twice but count once: a letter, a pair and a letter are 4 units and 3
// characters. A lone surrogate counts as one.
qsizetype CharacterCount(QStringView text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i, ++count)
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
  return count;
}

// Trimming comes first, so outer spaces do not use up the limit; a Size of 0 means no limit. With
// Size 5, a text of 6 units holding one pair has 5 characters and passes.
QString CheckedText(const Variant& value, const TColumn& column, const QString& label) {
  const QString text = value.AsString().trimmed();
  // At most one character per UTF-16 unit: most texts need no count.
  if (column.Size > 0 && text.size() > column.Size && CharacterCount(text) > column.Size)
    throw ERefusal(QStringLiteral("%1: не более %2 символов").arg(label).arg(column.Size));
  return text;
}

}  // namespace tavrel
