#pragma once
// A client dataset's persistent data fields from its provider's declared
// columns (remotemodules.h), so that the client names no column the server
// does not declare.
//
// A field takes from its column the wire's definition but for the provider
// flags: those stay the client's own (update and where, as a persistent
// field's are unless the client sets them), since they are what its change
// log carries. Calculated fields, display formats and widths the client
// declares on top.

#include "platform/data/dataset.h"
#include "platform/net/moduletable.h"

// Declares every column of "provider" on "dataSet", in column order, before
// whatever the client declares after them. The dataset must have no field of
// those names yet.
void DeclareProviderFields(TClientDataSet& dataSet, const RemoteModules::TProviderDecl& provider);

// A column "Provider" declares: naming another does not compile.
template <const RemoteModules::TProviderDecl& Provider>
struct TDeclaredColumn {
  consteval TDeclaredColumn(const char* name) : Name(RemoteModules::ColumnName(Provider, name)) {}
  const char* Name;
};

// The dataset's data field of a declared column, for a design-named field
// pointer: EDatabaseError when the dataset has no such data field (its fields
// were declared from another provider, or not at all).
TField* DeclaredField(const TClientDataSet& dataSet, const char* column);
template <const RemoteModules::TProviderDecl& Provider>
TField* ProviderField(const TClientDataSet& dataSet, TDeclaredColumn<Provider> column) {
  return DeclaredField(dataSet, column.Name);
}
