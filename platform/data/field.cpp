/*
 * Gives one column its typed value, text parsing and display text, while the record's values stay
 * with the dataset. Value and SetValue hand over to the dataset's implementation, and SetAsString
 * ends in SetValue or Clear, so parsed text takes the same path as a typed value. Text for display
 * runs from Value through TextOf to the OnGetText hook, whereas EditText uses neither the display
 * format nor the hook.
 */
#include "platform/data/field.h"

#include "platform/data/dataset.h"
#include "platform/data/dataset_p.h"
#include "platform/data/datetime.h"
#include "platform/data/errors.h"

#include <QLocale>
#include <cmath>

TField::TField(TClientDataSet* dataSet, TFieldDef def, TFieldKind kind)
    : FDataSet(dataSet), FDef(std::move(def)), FKind(kind) {
  FVisible = !FDef.Hidden;
}

// A width set explicitly wins; otherwise a string or memo field with a declared size uses that
// size.
int TField::DisplayWidth() const {
  if (FDisplayWidth > 0) return FDisplayWidth;
  if ((FDef.DataType == TFieldType::String || FDef.DataType == TFieldType::Memo) && FDef.Size > 0) return FDef.Size;
  return 10;
}

Variant TField::Value() const { return FDataSet ? FDataSet->FImpl->FieldValue(FIndex) : Variant(); }

void TField::SetValue(const Variant& value) {
  if (!FDataSet) throw EDatabaseError(QStringLiteral("Поле '%1' не принадлежит таблице").arg(DisplayName()));
  FDataSet->FImpl->SetFieldValue(*this, value);
}

void TField::SetAsString(const QString& input) {
  const QString text = input.trimmed();
  // Blank text means null except in String and Memo fields, which store it as text.
  if (text.isEmpty() && FDef.DataType != TFieldType::String && FDef.DataType != TFieldType::Memo) return Clear();
  const auto bad = [&] {
    return EConvertError(QStringLiteral("'%1' не является допустимым значением поля '%2'").arg(input, DisplayName()));
  };
  const QLocale locale;
  switch (FDef.DataType) {
    case TFieldType::Integer:
    case TFieldType::LargeInt: {
      bool ok = false;
      qlonglong v = locale.toLongLong(text, &ok);
      // The second attempt reads C-locale notation, so a float typed as "1.5" still works where
      // the locale's decimal sign is a comma.
      if (!ok) v = text.toLongLong(&ok);
      if (!ok) throw bad();
      return SetValue(Variant(int64_t(v)));
    }
    case TFieldType::Float: {
      bool ok = false;
      double v = locale.toDouble(text, &ok);
      if (!ok) v = text.toDouble(&ok);
      if (!ok || !std::isfinite(v)) throw bad();
      return SetValue(Variant(v));
    }
    case TFieldType::Currency: return SetValue(Variant(Currency::Parse(text, locale)));
    case TFieldType::Date:
    case TFieldType::DateTime:
      // A day of this month, or a day and month of this year, typed in part.
      if (const QDate partial = PartialDate(text, QDate::currentDate(), locale); partial.isValid())
        return SetValue(Variant(TDateTime::FromDate(partial)));
      // A whole date is not a partial one, so it goes on to the general conversion.
      [[fallthrough]];
    case TFieldType::Boolean: {
      const Variant converted = ConvertToFieldType(Variant(text), FDef.DataType);
      return SetValue(converted);
    }
    // Stores the input as typed: trimming served only the test for blank text, so outer spaces
    // survive.
    default: return SetValue(Variant(input));
  }
}

namespace {

// Numbers with a "# ##0.00"-style format go through Currency's formatter, which
// rounds exactly; values beyond its range fall back to the locale's own text.
QString FormatNumber(const Variant& value, const QString& format) {
  try {
    return value.AsCurrency().Format(format);
  } catch (const Exception&) {
    // The display format is not applied here: the number gets two decimals in the default locale's
    // notation.
    return QLocale().toString(value.AsFloat(), 'f', 2);
  }
}

}  // namespace

QString TField::TextOf(const Variant& value) const {
  if (value.IsNull()) return QString();
  switch (FDef.DataType) {
    case TFieldType::Currency: {
      const Currency money = value.AsCurrency();
      return FDisplayFormat.isEmpty() ? money.ToCurrencyString() : money.Format(FDisplayFormat);
    }
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::Float: return FDisplayFormat.isEmpty() ? value.AsString() : FormatNumber(value, FDisplayFormat);
    case TFieldType::Date:
      // For dates the display format is a Qt date pattern such as "dd.MM.yyyy", not a number mask.
      if (!FDisplayFormat.isEmpty()) return value.AsDate().toString(FDisplayFormat);
      return QLocale().toString(value.AsDate(), QLocale::ShortFormat);
    case TFieldType::DateTime:
      if (!FDisplayFormat.isEmpty()) return value.AsDateTime().ToDateTime().toString(FDisplayFormat);
      return value.AsString();
    default: return value.AsString();
  }
}

QString TField::DisplayText() const {
  QString text = TextOf(Value());
  // The hook needs a record to refer to, so without a current one the plain text stands.
  if (OnGetText && FDataSet && FDataSet->RecNo() > 0) OnGetText(*this, FDataSet->CurrentRow(), text);
  return text;
}

QString TField::EditText() const {
  const Variant value = Value();
  if (value.IsNull()) return QString();
  if (FDef.DataType == TFieldType::Currency) return value.AsCurrency().ToString();
  if (FDef.DataType == TFieldType::Date) return QLocale().toString(value.AsDate(), QLocale::ShortFormat);
  return value.AsString();
}

// Each observer is told; a TDataSource passes it on as its FocusControl signal.
void TField::FocusControl() {
  if (!FDataSet) return;
  FDataSet->FImpl->Notify([this](IDataSetObserver* o) { o->OnFocusControl(this); });
}
