#include "platform/ui/datamodule.h"

#include <QList>

namespace {

// Every live data module, in creation order. Only the user-interface thread
// creates and destroys modules.
QList<TDataModule*>& Registry() {
  static QList<TDataModule*> modules;
  return modules;
}

}  // namespace

TDataModule::TDataModule(const QString& instanceName, QObject* parent) : QObject(parent) {
  setObjectName(instanceName);
  Registry().append(this);
}

TDataModule::~TDataModule() {
  Registry().removeOne(this);
  // One at a time from the live list: a component's destructor may take others with it.
  while (!children().isEmpty()) delete children().constLast();
}

TDataModule* TDataModule::Find(const QString& instanceName) {
  const QList<TDataModule*>& modules = Registry();
  // The newest first: a module being rebuilt under the same name wins.
  for (auto it = modules.rbegin(); it != modules.rend(); ++it)
    if ((*it)->objectName() == instanceName) return *it;
  return nullptr;
}
