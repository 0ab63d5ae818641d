/*
 * Turns constant column declarations into run-time field definitions, singly or by the span.
 */
#include "platform/net/moduletable.h"

namespace RemoteModules {

TFieldDef FieldDef(const TColumnDecl& column) {
  TProviderFlags flags;
  // Flags of 39 (1+2+4+32) set all three provider flags here and ReadOnly below, leaving Required
  // and Hidden false.
  if (column.Flags & cfUpdate) flags |= TProviderFlag::InUpdate;
  if (column.Flags & cfWhere) flags |= TProviderFlag::InWhere;
  if (column.Flags & cfKey) flags |= TProviderFlag::InKey;
  // Latin-1 would split a non-ASCII label into one character per byte, hence fromUtf8 for the
  // label.
  return TFieldDef{.Name = QLatin1StringView(column.Name),
                   .DataType = column.Type,
                   .Size = column.Size,
                   .Required = (column.Flags & cfRequired) != 0,
                   .DisplayLabel = QString::fromUtf8(column.Label),
                   .ReadOnly = (column.Flags & cfReadOnly) != 0,
                   .Hidden = (column.Flags & cfHidden) != 0,
                   .ProviderFlags = flags};
}

QVector<TFieldDef> FieldDefs(std::span<const TColumnDecl> columns) {
  QVector<TFieldDef> defs;
  defs.reserve(qsizetype(columns.size()));
  // Keeps declaration order, so a ColumnNumber index also fits the result.
  for (const TColumnDecl& column : columns) defs.push_back(FieldDef(column));
  return defs;
}

}  // namespace RemoteModules
