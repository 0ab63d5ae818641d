/*
 * Turns the child's designed place into a right margin; QRect::right() is the last pixel inside,
 * so width 352 and right() 339 leave 12.
 */
#include "forms/anchors.h"

#include "platform/ui/windowlayout.h"

void AnchorTopRight(QWidget* child, int designedParentWidth) {
  AnchorRight(child, designedParentWidth - child->geometry().right() - 1);
}
