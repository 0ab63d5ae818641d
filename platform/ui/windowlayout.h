#pragma once
// Window-level placement rules for controls placed at fixed pixel positions:
//
// - a control anchored to its parent's right edge keeps its distance to that
//   edge when the parent is resized;
// - a control that needs more room than its designed width widens in its row,
//   moving the controls right of it in that row along (anchored ones stay);
// - a window with anchored controls gets a minimum size at each showing, so
//   that shrinking it never moves an anchored control over the controls left
//   of it in its row.

#include <QWidget>

// "rightGap" is the distance from the control's right edge to its parent's
// right edge that the control keeps. The control must have a parent.
void AnchorRight(QWidget* control, int rightGap);
bool IsAnchoredRight(const QWidget* control);

// Makes "control" "width" pixels wide, keeping its left edge; the controls of
// the same parent that lie right of it in its row (their vertical extents
// overlap) and are not anchored to the right move right by the same amount.
// Nothing happens when the control is already that wide or wider.
void WidenInRow(QWidget* control, int width);

// The smallest size of "window" that keeps each anchored control at least
// kControlsApart pixels away from every control left of it in its row, and no
// smaller than the window's layout needs.
inline constexpr int kControlsApart = 4;
QSize MinimumWindowSize(const QWidget* window);
