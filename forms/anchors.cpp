#include "forms/anchors.h"

#include <QEvent>

namespace {

class TRightAnchor : public QObject {
 public:
  TRightAnchor(QWidget* child, int rightGap) : QObject(child), FChild(child), FRightGap(rightGap) {
    child->parentWidget()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && watched == FChild->parentWidget())
      FChild->move(FChild->parentWidget()->width() - FRightGap - FChild->width(), FChild->y());
    return false;
  }

 private:
  QWidget* FChild;
  int FRightGap;
};

}  // namespace

void AnchorTopRight(QWidget* child, int designedParentWidth) {
  new TRightAnchor(child, designedParentWidth - child->geometry().right() - 1);
}
