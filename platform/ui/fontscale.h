#pragma once
// The windows' descriptions give every position and size in pixels for the
// font they were drawn with. A window shown in another font scales them by how
// much wider and taller that font's characters are than the designed font's,
// so that the controls keep the room their texts had in the design.

#include <QFont>
#include <QRect>
#include <QSize>

struct TLayoutScale {
  double X = 1.0;  // horizontal factor
  double Y = 1.0;  // vertical factor

  bool IsIdentity() const { return X == 1.0 && Y == 1.0; }
  bool operator==(const TLayoutScale&) const = default;
  int ScaleX(int designed) const;
  int ScaleY(int designed) const;
  // The edges are scaled, not the sizes: controls that touch in the design
  // still touch, and a right edge at the parent's edge stays there.
  QRect Scaled(const QRect& designed) const;
  QSize Scaled(const QSize& designed) const;
};

// The factors for a window drawn in "font": its average letter's width and its
// height over the designed font's, each never below 1 (a font smaller than the
// design's keeps the designed pixels).
TLayoutScale LayoutScaleFor(const QFont& font);
