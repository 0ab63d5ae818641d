/*
 * Creates a dataset's data fields from a provider's columns, and finds one by column name,
 * refusing a field of another kind.
 */
#include "server/ProviderFields.h"

void DeclareProviderFields(TClientDataSet& dataSet, const RemoteModules::TProviderDecl& provider) {
  for (const RemoteModules::TColumnDecl& column : provider.Columns) {
    TFieldDef def = RemoteModules::FieldDef(column);
    // Replaces the flags from FieldDef, and must precede AddField, which receives the definition.
    def.ProviderFlags = kDefaultProviderFlags;
    dataSet.AddField(def, TFieldKind::Data);
  }
}

TField* DeclaredField(const TClientDataSet& dataSet, const char* column) {
  TField* field = dataSet.FieldByName(QLatin1StringView(column));
  if (field->FieldKind() != TFieldKind::Data)
    throw EDatabaseError(
        QStringLiteral("%1: поле '%2' не является полем данных провайдера").arg(dataSet.Name(), field->FieldName()));
  return field;
}
