/*
 * Turns on auto-fill, without which Qt would not paint the button-role background.
 */
#include "platform/ui/tpanel.h"

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
}
