#include "platform/ui/fontscale.h"

#include <QFontMetrics>
#include <QFontMetricsF>

namespace {

// The designed font: "MS Sans Serif" 8 points at 96 pixels per inch. Its
// average letter, the advance of "a".."z" and "A".."Z" together over 52, is
// about 5.7 pixels (the window system rounds it to 6 for its dialog units),
// and its height, ascent plus descent, 13 pixels.
constexpr double kDesignedAverageLetterWidth = 5.7;
constexpr double kDesignedFontHeight = 13.0;

}  // namespace

int TLayoutScale::ScaleX(int designed) const { return qRound(designed * X); }

int TLayoutScale::ScaleY(int designed) const { return qRound(designed * Y); }

QRect TLayoutScale::Scaled(const QRect& designed) const {
  const int left = ScaleX(designed.left());
  const int top = ScaleY(designed.top());
  return QRect(left, top, ScaleX(designed.left() + designed.width()) - left,
               ScaleY(designed.top() + designed.height()) - top);
}

QSize TLayoutScale::Scaled(const QSize& designed) const {
  return QSize(ScaleX(designed.width()), ScaleY(designed.height()));
}

TLayoutScale LayoutScaleFor(const QFont& font) {
  const QFontMetricsF letters(font);
  double advances = 0;
  for (char16_t c = u'a'; c <= u'z'; ++c) advances += letters.horizontalAdvance(QChar(c));
  for (char16_t c = u'A'; c <= u'Z'; ++c) advances += letters.horizontalAdvance(QChar(c));
  const double average = advances / 52;
  const double height = QFontMetrics(font).height();
  return {qMax(1.0, average / kDesignedAverageLetterWidth), qMax(1.0, height / kDesignedFontHeight)};
}
