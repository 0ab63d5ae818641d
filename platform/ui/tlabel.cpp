#include "platform/ui/tlabel.h"

#include <QEvent>

TLabel::TLabel(QWidget* parent) : QLabel(parent) {}

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {}

void TLabel::SetCaption(const QString& caption) {
  const QString before = PlainCaption(text());
  setText(caption);
  // The buddy follows the label only while it bears the label's name.
  if (QWidget* named = buddy(); named && named->accessibleName() == before)
    named->setAccessibleName(PlainCaption(caption));
  AdjustBounds();
}

QString TLabel::PlainCaption(const QString& caption) {
  QString plain;
  plain.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&') {
      if (++i == caption.size()) break;  // a trailing "&" marks nothing
    }
    plain += caption[i];
  }
  return plain;
}

void TLabel::SetAutoSize(bool autoSize) {
  FAutoSize = autoSize;
  AdjustBounds();
}

bool TLabel::event(QEvent* event) {
  const bool result = QLabel::event(event);
  // Polish comes once before the first showing, after a Designer file has set
  // the text and geometry; setText itself cannot be intercepted.
  if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange) AdjustBounds();
  return result;
}

void TLabel::AdjustBounds() {
  if (!FAutoSize || parentWidget() == nullptr) return;
  const QSize wanted = sizeHint();
  QRect bounds = geometry();
  if (alignment() & Qt::AlignRight)
    bounds.setLeft(bounds.right() + 1 - wanted.width());
  else
    bounds.setWidth(wanted.width());
  bounds.setHeight(wanted.height());
  setGeometry(bounds);
}
