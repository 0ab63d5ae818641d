#include "platform/ui/tdatetimepicker.h"

#include "platform/ui/windowlayout.h"

#include <QEvent>
#include <QLineEdit>
#include <QLocale>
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
