#pragma once
// A plain container strip in the button-face colour, without a bevel.

#include <QFrame>

class TPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TPanel(QWidget* parent = nullptr);
};
