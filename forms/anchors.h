#pragma once
// Keeps a child at its designed distance from its parent's right edge when the
// parent is resized (a control anchored to the top and right).

#include <QWidget>

// "designedParentWidth" is the parent's width in the window's description.
void AnchorTopRight(QWidget* child, int designedParentWidth);
