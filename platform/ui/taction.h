#pragma once
// Actions: a named command with a caption that buttons show and execute.
// An action is usually a child of a TActionList, which is a component of a
// data module; both are found by object name.

#include <QObject>
#include <QString>
#include <functional>

class TActionList : public QObject {
  Q_OBJECT
 public:
  explicit TActionList(QObject* parent = nullptr);
  TActionList(const QString& name, QObject* parent);
};

class TAction : public QObject {
  Q_OBJECT
 public:
  explicit TAction(QObject* parent = nullptr);
  TAction(const QString& name, QObject* parent);

  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& caption);
  const QString& Category() const { return FCategory; }
  void SetCategory(const QString& category) { FCategory = category; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);

  std::function<void()> OnExecute;
  // Runs OnExecute directly; what it raises goes to the caller, who decides
  // whether it passes through CallHandler. False when there is no handler.
  bool Execute();

 signals:
  void Changed();  // caption or enabled state

 private:
  QString FCaption;
  QString FCategory;
  bool FEnabled = true;
};
