#pragma once
// What a window's stored description can bind by name: a data-aware control
// takes a data source, a button or other control an action. The names are
// written in the .ui file as the dynamic properties "dataSource" and "action"
// ("DMCommon.dsDocList") and resolved by TForm when the window is created.

class TDataSource;
class TAction;

class IDataAware {
 public:
  virtual ~IDataAware() = default;
  virtual void SetDataSource(TDataSource* source) = 0;
  virtual TDataSource* DataSource() const = 0;
};

class IActionLink {
 public:
  virtual ~IActionLink() = default;
  virtual void SetAction(TAction* action) = 0;
};
