#pragma once
// A date picker: date only, in the system's short date format, with a
// drop-down calendar. The user edits the parts of the date (day, month, year)
// or picks a day; typed text is never parsed as a whole.

#include "platform/data/datetime.h"

#include <QDateEdit>

class TDateTimePicker : public QDateEdit {
  Q_OBJECT
 public:
  explicit TDateTimePicker(QWidget* parent = nullptr);

  // A whole day.
  TDateTime Date() const { return TDateTime::FromDate(date()); }
  // The time of day is dropped (truncated toward zero).
  void SetDate(TDateTime value) { setDate(value.DateOnly().ToDate()); }

  // The system's short date format, with the year always in four digits so
  // that editing it never moves to another century.
  static QString ShortDateFormat();
};
