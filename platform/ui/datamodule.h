#pragma once
// A non-visual container of components, built in its constructor. Its object
// name is its instance name ("DMCommon"), by which windows bind to its
// components; the components that windows bind to are QObjects whose object
// name is the component's name ("dsDocList", "actShowClients").
//
// Destruction goes last-declared first:
// - components held as plain members (a TClientDataSet, or a QObject member
//   constructed with this module as parent) are destroyed by C++ in reverse
//   declaration order, so declare them in the order of the description;
// - components created with "new X(this)" are deleted by this class's
//   destructor, last created first, after the derived class's members.

#include <QObject>
#include <QString>

class TDataModule : public QObject {
  Q_OBJECT
 public:
  explicit TDataModule(const QString& instanceName, QObject* parent = nullptr);
  ~TDataModule() override;

  // The live data module with that instance name, or nullptr.
  static TDataModule* Find(const QString& instanceName);
};
