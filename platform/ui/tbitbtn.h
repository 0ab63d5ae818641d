#pragma once
// A push button with a picture and a kind.
// - bkCustom: a plain TButton with an optional picture.
// - bkCancel: caption "Отмена", the cancel picture, the cancel modal result,
//   and it is the window's cancel button (Esc).
// - bkClose: caption "&Закрыть", the close picture; a click closes its window,
//   which ends a modal showing with the cancel result.
// The picture (Glyph) may hold several images side by side: the first is
// shown normally, the second when disabled. The colour of the bottom-left
// pixel is shown as transparent.

#include "platform/ui/tbutton.h"

#include <QPixmap>

class TBitBtn : public TButton {
  Q_OBJECT
  Q_PROPERTY(TBitBtnKind kind READ Kind WRITE setKind)
  Q_PROPERTY(TStockGlyph stockGlyph READ StockGlyph WRITE setStockGlyph)
 public:
  enum TBitBtnKind { bkCustom, bkCancel, bkClose };
  Q_ENUM(TBitBtnKind)
  // The pictures the program carries.
  enum TStockGlyph { sgNone, sgGreenTick, sgRedTick, sgCancel, sgClose };
  Q_ENUM(TStockGlyph)

  explicit TBitBtn(QWidget* parent = nullptr);

  TBitBtnKind Kind() const { return FKind; }
  void SetKind(TBitBtnKind kind);

  // "numGlyphs" images of equal width side by side in "glyph".
  void SetGlyph(const QPixmap& glyph, int numGlyphs = 1);
  TStockGlyph StockGlyph() const { return FStockGlyph; }
  void SetStockGlyph(TStockGlyph glyph);
  // A stock picture as stored: normal and disabled images side by side.
  static QPixmap StockPixmap(TStockGlyph glyph);

  void setKind(TBitBtnKind kind) { SetKind(kind); }
  void setStockGlyph(TStockGlyph glyph) { SetStockGlyph(glyph); }

 protected:
  void DoClick() override;

 private:
  TBitBtnKind FKind = bkCustom;
  TStockGlyph FStockGlyph = sgNone;
};
