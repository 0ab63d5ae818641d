#include "datasource.h"

TDataSource::TDataSource(QString name, QObject* parent) : QObject(parent), FName(std::move(name)) {
  setObjectName(FName);
}

TDataSource::~TDataSource() {
  if (FDataSet) FDataSet->DetachDataSource(this);
}

void TDataSource::SetDataSet(TClientDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) FDataSet->DetachDataSource(this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->AttachDataSource(this);
  // Controls rebuild as on open or close: the fields and rows they show changed.
  emit ActiveChanged();
}
