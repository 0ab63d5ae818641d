#pragma once
// A date picker: date only, in the short date format of the program's locale
// (QLocale(), the system's unless the program set another), with a drop-down
// calendar. The user edits the parts of the date (day, month, year) or picks a
// day; typed text is never parsed as a whole.
//
// The picker is never narrower than the widest date of its year needs in its
// format and font: when a window's description gives it less, it widens as it
// is polished or its font changes, and the controls right of it in its row
// move along (WidenInRow), so that the whole date shows and editing the year
// never scrolls the text.

#include "platform/data/datetime.h"

#include <QDateEdit>
#include <QLineEdit>

class TDateTimePicker : public QDateEdit {
  Q_OBJECT
 public:
  explicit TDateTimePicker(QWidget* parent = nullptr);

  // A whole day.
  TDateTime Date() const { return TDateTime::FromDate(date()); }
  // The time of day is dropped (truncated toward zero).
  void SetDate(TDateTime value) { setDate(value.DateOnly().ToDate()); }

  // The short date format of the program's locale, with the year always in
  // four digits so that editing it never moves to another century.
  static QString ShortDateFormat();

  // The line edit that shows the date.
  QLineEdit* EditArea() const { return lineEdit(); }

  // The widest text of a day of the year of date() in the picker's format.
  QString WidestText() const;
  // The width the edit area needs to show WidestText() with the cursor beside it.
  int TextAreaWidth() const;
  // The smallest width of the whole picker whose edit area is TextAreaWidth() wide.
  int ContentWidth() const;

 protected:
  bool event(QEvent* event) override;

 private:
  void FitToContents();
  int EditAreaWidth(int pickerWidth) const;

  int FFittedYear = 0;
};
