#pragma once
// Keeps a child at its designed distance from its parent's right edge when the
// parent is resized (a control anchored to the top and right). The window then
// also gets a minimum size that keeps the anchored controls clear of the
// controls left of them (platform/ui/windowlayout.h).

#include <QWidget>

// "designedParentWidth" is the parent's width in the window's description, in
// designed pixels, as the child's geometry still is while the window is built;
// the distance is scaled with the rest of the design when the window is
// loaded (TForm::ScaleToFont).
void AnchorTopRight(QWidget* child, int designedParentWidth);
