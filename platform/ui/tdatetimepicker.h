#pragma once
// A date picker: date only, in the short date format of the program's locale
// (QLocale(), the system's unless the program set another), with a drop-down
// calendar. The user edits the parts of the date (day, month, year) or picks a
// day.
//
// Keys: the picker is one Tab stop (Tab and Shift+Tab leave it from any part);
// Left and Right move between its parts, Up and Down change the part;
// Alt+Down (and F4) opens the calendar. Digits typed in the first part make a
// date typed in part, shown as typed and taken when the picker is left or
// Enter is pressed: the parts not typed come from today ("5" is the 5th of
// this month, "5.3" the 5th of March of this year, "5.3.21" of 2021); a text
// that makes no date leaves the date as it was. Esc drops what was typed.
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

  // A whole day: the one typed in part, while the user types one that makes a date.
  TDateTime Date() const;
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

  // The date a text typed in part stands for in "format", the parts not typed
  // taken from "today"; an invalid date when the text makes none.
  static QDate DateTypedInPart(const QString& typed, const QString& format, QDate today);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void FitToContents();
  int EditAreaWidth(int pickerWidth) const;
  void ShowTyped();
  // Takes what was typed in part, if anything, as the date.
  void TakeTyped();
  void DropTyped();
  void OpenCalendar();

  int FFittedYear = 0;
  QString FTyped;  // a date being typed in part; empty when none
};
