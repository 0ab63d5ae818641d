#pragma once
// Window-level placement rules for controls placed at fixed pixel positions:
//
// - a control anchored to its parent's right edge keeps its distance to that
//   edge when the parent is resized;
// - a control that needs more room than its designed width widens in its row,
//   moving the controls right of it in that row along (anchored ones stay);
// - a window with anchored controls gets a minimum size at each showing, so
//   that shrinking it never moves an anchored control over the controls left
//   of it in its row;
// - a window drawn in another font than its design's has its designed pixels
//   scaled to that font (ScaleLayout).

#include "platform/ui/fontscale.h"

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

// Scales what the description of "window" gives in pixels: its size (a fixed
// size stays fixed) and its size limits; the geometry of each control it and
// its panels place by pixel, and the size limits of those a layout places;
// the layouts' margins and spacing; the distances of the anchored controls to
// their parents' right edges; the grids' designed widths (TDBGrid::
// SetDesignScale). Positions and sizes scale as edges (TLayoutScale::Scaled).
// The controls inside other controls (a picker's edit area, a grid's scroll
// bars) are their control's own. Call it once, after the window is built and
// before it is first shown; the identity scale changes nothing.
void ScaleLayout(QWidget* window, const TLayoutScale& scale);
