#pragma once
// A static text, sized to its text (AutoSize, on by default): the width and
// height follow the caption and font, keeping the left edge, or the right edge
// when the text is right-aligned, so that a label stays next to what it names
// whatever the font's metrics. "&" marks the accelerator of its buddy.
// The buddy, the control the label names, carries the label's text as its
// accessible name (TForm::NameControls); a new caption renames it.

#include <QLabel>

class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent = nullptr);
  TLabel(const QString& caption, QWidget* parent);

  QString Caption() const { return text(); }
  void SetCaption(const QString& caption);
  // The caption as read aloud: without the accelerator marks ("&&" is a plain "&").
  static QString PlainCaption(const QString& caption);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool autoSize);

 protected:
  bool event(QEvent* event) override;

 private:
  void AdjustBounds();

  bool FAutoSize = true;
};
