#include "tlabel.h"

TLabel::TLabel(QWidget* parent) : QLabel(parent) {}

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {}
