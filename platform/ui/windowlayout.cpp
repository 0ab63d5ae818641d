#include "platform/ui/windowlayout.h"

#include "platform/ui/dbgrid.h"
#include "platform/ui/tpanel.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLayout>

namespace {

const QString kAnchorName = QStringLiteral("AnchorRight");
const QString kKeeperName = QStringLiteral("KeepControlsApart");

// Lives as a child of the anchored control and moves it whenever its parent
// is resized.
class TRightAnchor : public QObject {
 public:
  TRightAnchor(QWidget* control, int rightGap)
      : QObject(control), FControl(control), FRightGap(rightGap), FDesignedLeft(control->x()) {
    setObjectName(kAnchorName);
    control->parentWidget()->installEventFilter(this);
  }

  int RightGap() const { return FRightGap; }
  // Before the control itself is scaled: the parent's edge and the control's
  // right edge scale as edges, so the gap is what lies between them then.
  void Scale(const TLayoutScale& scale) {
    const int right = FControl->x() + FControl->width();
    FRightGap = scale.ScaleX(right + FRightGap) - scale.ScaleX(right);
    FDesignedLeft = scale.ScaleX(FDesignedLeft);
  }
  // Where the control stood when it was anchored: the controls left of that
  // are the ones it must not cover.
  int DesignedLeft() const { return FDesignedLeft; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && watched == FControl->parentWidget())
      FControl->move(FControl->parentWidget()->width() - FRightGap - FControl->width(), FControl->y());
    return false;
  }

 private:
  QWidget* FControl;
  int FRightGap;
  int FDesignedLeft;
};

// One per window with anchored controls: sets the window's minimum size each
// time it is shown, when the controls have taken the sizes their fonts need.
class TKeepApart : public QObject {
 public:
  explicit TKeepApart(QWidget* window) : QObject(window), FWindow(window) {
    setObjectName(kKeeperName);
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FWindow && event->type() == QEvent::Show) FWindow->setMinimumSize(MinimumWindowSize(FWindow));
    return false;
  }

 private:
  QWidget* FWindow;
};

const TRightAnchor* AnchorOf(const QWidget* control) {
  // Only TRightAnchor objects carry this name.
  return static_cast<const TRightAnchor*>(control->findChild<QObject*>(kAnchorName, Qt::FindDirectChildrenOnly));
}

TRightAnchor* AnchorOf(QWidget* control) {
  return static_cast<TRightAnchor*>(control->findChild<QObject*>(kAnchorName, Qt::FindDirectChildrenOnly));
}

bool SameRow(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && a.bottom() >= b.top(); }

}  // namespace

void AnchorRight(QWidget* control, int rightGap) {
  if (AnchorOf(control)) return;
  new TRightAnchor(control, rightGap);
  QWidget* window = control->window();
  if (!window->findChild<QObject*>(kKeeperName, Qt::FindDirectChildrenOnly)) new TKeepApart(window);
}

bool IsAnchoredRight(const QWidget* control) { return AnchorOf(control) != nullptr; }

void WidenInRow(QWidget* control, int width) {
  const QRect old = control->geometry();
  const int grow = width - old.width();
  if (grow <= 0) return;
  if (QWidget* parent = control->parentWidget()) {
    for (QObject* child : parent->children()) {
      auto* sibling = qobject_cast<QWidget*>(child);
      if (!sibling || sibling == control || sibling->isWindow() || IsAnchoredRight(sibling)) continue;
      const QRect r = sibling->geometry();
      if (SameRow(r, old) && r.left() > old.center().x()) sibling->move(r.x() + grow, r.y());
    }
  }
  control->resize(width, old.height());
}

QSize MinimumWindowSize(const QWidget* window) {
  QSize result = window->layout() ? window->layout()->totalMinimumSize() : QSize(0, 0);
  for (const QObject* object : window->findChildren<QObject*>(kAnchorName)) {
    const auto* anchor = static_cast<const TRightAnchor*>(object);
    const auto* control = static_cast<const QWidget*>(anchor->parent());
    const QWidget* parent = control->parentWidget();
    if (control->isHidden() || !parent || control->window() != window) continue;
    // The parent stretches with the window: it is narrower by a fixed amount.
    const int outside = parent == window ? 0 : window->width() - parent->width();
    for (const QObject* child : parent->children()) {
      const auto* sibling = qobject_cast<const QWidget*>(child);
      if (!sibling || sibling == control || sibling->isWindow() || sibling->isHidden() || IsAnchoredRight(sibling))
        continue;
      const QRect r = sibling->geometry();
      if (!SameRow(r, control->geometry()) || r.left() >= anchor->DesignedLeft()) continue;
      const int parentWidth = r.right() + 1 + kControlsApart + control->width() + anchor->RightGap();
      result.setWidth(qMax(result.width(), parentWidth + outside));
    }
  }
  return result;
}

namespace {

// A limit of 0 or of QWIDGETSIZE_MAX means none and stays so.
int ScaledLimit(int limit, int scaled) { return limit == 0 || limit == QWIDGETSIZE_MAX ? limit : scaled; }

void ScaleLimits(QWidget* w, const TLayoutScale& scale) {
  const QSize min = w->minimumSize();
  const QSize max = w->maximumSize();
  w->setMinimumSize(ScaledLimit(min.width(), scale.ScaleX(min.width())),
                    ScaledLimit(min.height(), scale.ScaleY(min.height())));
  w->setMaximumSize(ScaledLimit(max.width(), scale.ScaleX(max.width())),
                    ScaledLimit(max.height(), scale.ScaleY(max.height())));
}

bool PlacedByLayout(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  return parent && parent->layout() && parent->layout()->indexOf(w) >= 0;
}

// The containers whose children the description places as well.
bool HoldsDesignedControls(const QWidget* w) {
  return qobject_cast<const TPanel*>(w) || w->metaObject() == &QWidget::staticMetaObject;
}

void ScaleChildren(QWidget* parent, const TLayoutScale& scale) {
  if (QLayout* layout = parent->layout()) {
    const QMargins m = layout->contentsMargins();
    layout->setContentsMargins(scale.ScaleX(m.left()), scale.ScaleY(m.top()), scale.ScaleX(m.right()),
                               scale.ScaleY(m.bottom()));
    // The descriptions' layouts are boxes, with the spacing they give.
    if (auto* box = qobject_cast<QBoxLayout*>(layout); box && box->spacing() > 0)
      box->setSpacing(box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft
                          ? scale.ScaleX(box->spacing())
                          : scale.ScaleY(box->spacing()));
  }
  for (QObject* object : parent->children()) {
    auto* control = qobject_cast<QWidget*>(object);
    if (!control || control->isWindow()) continue;
    if (TRightAnchor* anchor = AnchorOf(control)) anchor->Scale(scale);
    // A layout places its controls within the limits the description gives
    // them; the others the description places itself.
    if (PlacedByLayout(control))
      ScaleLimits(control, scale);
    else
      control->setGeometry(scale.Scaled(control->geometry()));
    if (auto* grid = qobject_cast<TDBGrid*>(control)) grid->SetDesignScale(scale.X);
    if (HoldsDesignedControls(control)) ScaleChildren(control, scale);
  }
}

}  // namespace

void ScaleLayout(QWidget* window, const TLayoutScale& scale) {
  if (scale.IsIdentity()) return;
  const QSize designed = window->size();
  ScaleChildren(window, scale);
  ScaleLimits(window, scale);
  window->resize(scale.Scaled(designed));
}
