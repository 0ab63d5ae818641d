#include "platform/data/datasource.h"

TDataSource::TDataSource(QString name, QObject* parent) : QObject(parent), FName(std::move(name)) {
  setObjectName(FName);
}

TDataSource::~TDataSource() {
  if (FDataSet) FDataSet->DetachObserver(this);
}

void TDataSource::SetDataSet(TClientDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) FDataSet->DetachObserver(this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->AttachObserver(this);
  // Controls rebuild as on open or close: the fields and rows they show changed.
  emit ActiveChanged();
}

void TDataSource::AddUpdater(QObject* control, std::function<void()> updater) {
  FUpdaters.emplace_back(control, std::move(updater));
}

void TDataSource::RemoveUpdaters(const QObject* control) {
  std::erase_if(FUpdaters, [control](const auto& u) { return u.first == control || u.first.isNull(); });
}

void TDataSource::OnUpdateData() {
  // A copy: an updater may make a control go away.
  const auto updaters = FUpdaters;
  for (const auto& [control, update] : updaters)
    if (control) update();
  emit UpdateData();
}
