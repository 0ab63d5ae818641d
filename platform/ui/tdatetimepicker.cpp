#include "platform/ui/tdatetimepicker.h"

#include "platform/ui/windowlayout.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {

// The room a line edit keeps beside its text on each side, and the cursor's.
constexpr int kLineEditMargin = 2;
constexpr int kCursorWidth = 1;

}  // namespace

TDateTimePicker::TDateTimePicker(QWidget* parent) : QDateEdit(QDate::currentDate(), parent) {
  setLocale(QLocale());
  setDisplayFormat(ShortDateFormat());
  setCalendarPopup(true);
  // A date of another year may need another width (a font without tabular digits).
  connect(this, &QDateTimeEdit::dateChanged, this, [this](QDate value) {
    if (FFittedYear != 0 && value.year() != FFittedYear) FitToContents();
  });
}

QString TDateTimePicker::ShortDateFormat() {
  QString format = QLocale().dateFormat(QLocale::ShortFormat);
  static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
  format.replace(shortYear, QStringLiteral("yyyy"));
  return format;
}

QString TDateTimePicker::WidestText() const {
  const QFontMetrics metrics(font());
  const int year = date().year();
  QString widest;
  int widestWidth = -1;
  for (QDate day(year, 1, 1); day.year() == year; day = day.addDays(1)) {
    const QString text = locale().toString(day, displayFormat());
    if (const int width = metrics.horizontalAdvance(text); width > widestWidth) {
      widest = text;
      widestWidth = width;
    }
  }
  return widest;
}

int TDateTimePicker::TextAreaWidth() const {
  const QMargins margins = lineEdit()->textMargins();
  return QFontMetrics(font()).horizontalAdvance(WidestText()) + 2 * kLineEditMargin + kCursorWidth + margins.left() +
         margins.right();
}

// The edit area the style gives a picker of that width: with the calendar
// drop-down the picker is laid out as an editable combo box.
int TDateTimePicker::EditAreaWidth(int pickerWidth) const {
  QStyleOptionComboBox option;
  option.initFrom(this);
  option.rect = QRect(0, 0, pickerWidth, height());
  option.editable = true;
  option.frame = hasFrame();
  option.subControls = QStyle::SC_ComboBoxEditField;
  return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
}

int TDateTimePicker::ContentWidth() const {
  const int needed = TextAreaWidth();
  int width = needed + (this->width() - EditAreaWidth(this->width()));
  // The style's parts may not grow one for one with the width: step until it fits.
  for (int i = 0; i < 64 && EditAreaWidth(width) < needed; ++i) ++width;
  return width;
}

void TDateTimePicker::FitToContents() {
  FFittedYear = date().year();
  WidenInRow(this, ContentWidth());
}

bool TDateTimePicker::event(QEvent* event) {
  const bool result = QDateEdit::event(event);
  // Polish comes once before the first showing, after a Designer file has set
  // the geometry and all the controls of the row exist; a font set before
  // that is measured then.
  if (event->type() == QEvent::Polish || (event->type() == QEvent::FontChange && testAttribute(Qt::WA_WState_Polished)))
    FitToContents();
  return result;
}

namespace {

bool IsDateSeparator(QChar c) { return c == '.' || c == '/' || c == '-' || c == ',' || c == ' '; }

}  // namespace

QDate TDateTimePicker::DateTypedInPart(const QString& typed, const QString& format, QDate today) {
  // The order of the parts in the format: 'd', 'M' and 'y' as they first come.
  QString order;
  for (const QChar c : format)
    if ((c == 'd' || c == 'M' || c == 'y') && !order.contains(c)) order += c;
  QStringList parts;
  QString current;
  for (const QChar c : typed) {
    if (c.isDigit()) {
      current += c;
    } else if (IsDateSeparator(c)) {
      parts << current;
      current.clear();
    } else {
      return {};
    }
  }
  parts << current;
  // Digits without separators: two for the day, two for the month, the rest the year.
  if (parts.size() == 1 && parts[0].size() > 2 && order.startsWith('d')) {
    const QString digits = parts[0];
    parts = {digits.left(2), digits.mid(2, 2)};
    if (digits.size() > 4) parts << digits.mid(4);
  }
  if (parts.size() > order.size()) return {};
  int day = today.day(), month = today.month(), year = today.year();
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (parts[i].isEmpty()) {
      if (i == parts.size() - 1 && i > 0) break;  // "5." is "5"
      return {};
    }
    const int value = parts[i].toInt();
    switch (order[i].unicode()) {
      case 'd': day = value; break;
      case 'M': month = value; break;
      default: year = parts[i].size() <= 2 ? 2000 + value : value; break;
    }
  }
  return QDate(year, month, day);
}

TDateTime TDateTimePicker::Date() const {
  // An accelerator may run a window's command before the typing is taken.
  const QDate typed = FTyped.isEmpty() ? QDate() : DateTypedInPart(FTyped, displayFormat(), QDate::currentDate());
  return TDateTime::FromDate(typed.isValid() ? typed : date());
}

void TDateTimePicker::ShowTyped() {
  // The spin box's own reading of its text would take a part as the date.
  QLineEdit* edit = lineEdit();
  const bool blocked = edit->blockSignals(true);
  edit->setText(FTyped);
  edit->setCursorPosition(int(FTyped.size()));
  edit->blockSignals(blocked);
}

void TDateTimePicker::TakeTyped() {
  if (FTyped.isEmpty()) return;
  const QDate typed = DateTypedInPart(FTyped, displayFormat(), QDate::currentDate());
  FTyped.clear();
  // Setting a date shows it again, the same one included.
  setDate(typed.isValid() && typed >= minimumDate() && typed <= maximumDate() ? typed : date());
}

void TDateTimePicker::DropTyped() {
  if (FTyped.isEmpty()) return;
  FTyped.clear();
  setDate(date());
}

void TDateTimePicker::OpenCalendar() {
  // The spin box opens its calendar on a press of its drop-down arrow only.
  QStyleOptionComboBox option;
  option.initFrom(this);
  option.editable = true;
  option.frame = hasFrame();
  option.subControls = QStyle::SC_ComboBoxArrow;
  const QPoint arrow = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this).center();
  QMouseEvent press(QEvent::MouseButtonPress, arrow, mapToGlobal(arrow), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QDateEdit::mousePressEvent(&press);
}

void TDateTimePicker::keyPressEvent(QKeyEvent* event) {
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  const QString text = event->text();
  if (calendarPopup() && ((key == Qt::Key_Down && mods == Qt::AltModifier) || (key == Qt::Key_F4 && !mods))) {
    TakeTyped();
    OpenCalendar();
    event->accept();
    return;
  }
  if (!(mods & (Qt::ControlModifier | Qt::AltModifier)) && text.size() == 1) {
    const QChar c = text.at(0);
    // A date typed in part starts with a digit in the first part.
    const bool starts = FTyped.isEmpty() && c.isDigit() && currentSectionIndex() == 0;
    if (starts || (!FTyped.isEmpty() && (c.isDigit() || IsDateSeparator(c)))) {
      FTyped += c;
      ShowTyped();
      event->accept();
      return;
    }
  }
  if (!FTyped.isEmpty()) {
    if (key == Qt::Key_Backspace) {
      FTyped.chop(1);
      if (FTyped.isEmpty())
        DropTyped();
      else
        ShowTyped();
      event->accept();
      return;
    }
    if (key == Qt::Key_Escape) {
      DropTyped();
      event->accept();
      return;
    }
    TakeTyped();  // any other key goes on from the date typed
  }
  if ((key == Qt::Key_Left || key == Qt::Key_Right) && !mods) {
    const int index = qBound(0, currentSectionIndex() + (key == Qt::Key_Right ? 1 : -1), sectionCount() - 1);
    setCurrentSectionIndex(index);
    setSelectedSection(sectionAt(index));
    event->accept();
    return;
  }
  QDateEdit::keyPressEvent(event);
}

void TDateTimePicker::focusInEvent(QFocusEvent* event) {
  FTyped.clear();
  QDateEdit::focusInEvent(event);
}

void TDateTimePicker::focusOutEvent(QFocusEvent* event) {
  TakeTyped();
  QDateEdit::focusOutEvent(event);
}

bool TDateTimePicker::focusNextPrevChild(bool next) {
  // One Tab stop: Tab leaves the picker instead of going to its next part.
  TakeTyped();
  return QWidget::focusNextPrevChild(next);
}
