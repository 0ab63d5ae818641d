/*
 * Sets a button up by its kind, cuts its icons out of a picture strip and lets the close kind
 * close its window. SetKind fills in the caption and picture through the ordinary setters, so
 * calls made after it replace them.
 */
#include "platform/ui/tbitbtn.h"

#include "platform/ui/form.h"
#include "platform/ui/messagebox.h"

#include <QBitmap>
#include <QIcon>
#include <QImage>

// Resources linked in from a static library need this explicit registration before their paths can
// be read.
static void InitPictures() { Q_INIT_RESOURCE(platform_ui); }

TBitBtn::TBitBtn(QWidget* parent) : TButton(parent) {}

QPixmap TBitBtn::StockPixmap(TStockGlyph glyph) {
  InitPictures();
  switch (glyph) {
    case sgGreenTick: return QPixmap(QStringLiteral(":/platform_ui/greentick.png"));
    case sgRedTick: return QPixmap(QStringLiteral(":/platform_ui/redtick.png"));
    case sgCancel: return QPixmap(QStringLiteral(":/platform_ui/cancel.png"));
    case sgClose: return QPixmap(QStringLiteral(":/platform_ui/close.png"));
    case sgNone: break;
  }
  return {};
}

void TBitBtn::SetStockGlyph(TStockGlyph glyph) {
  FStockGlyph = glyph;
  SetGlyph(StockPixmap(glyph), glyph == sgNone ? 1 : 2);
}

void TBitBtn::SetGlyph(const QPixmap& glyph, int numGlyphs) {
  if (glyph.isNull() || numGlyphs < 1) {
    setIcon(QIcon());
    return;
  }
  // A strip 36 pixels wide with two images gives a width of 18: image 0 starts at x = 0, image 1
  // at x = 18.
  const int width = glyph.width() / numGlyphs;
  auto image = [&](int index) {
    QPixmap part = glyph.copy(index * width, 0, width, glyph.height());
    // Taken from each part separately, so the two images may have different background colours.
    const QColor transparent = part.toImage().pixelColor(0, part.height() - 1);
    part.setMask(part.createMaskFromColor(transparent, Qt::MaskInColor));
    return part;
  };
  QIcon icon;
  icon.addPixmap(image(0), QIcon::Normal);
  if (numGlyphs >= 2) icon.addPixmap(image(1), QIcon::Disabled);
  setIcon(icon);
  setIconSize(QSize(width, glyph.height()));
}

void TBitBtn::SetKind(TBitBtnKind kind) {
  FKind = kind;
  switch (kind) {
    case bkCancel:
      setText(QStringLiteral("Отмена"));
      SetStockGlyph(sgCancel);
      SetModalResult(mrCancel);
      SetCancel(true);
      break;
    case bkClose:
      setText(QStringLiteral("&Закрыть"));
      SetStockGlyph(sgClose);
      break;
    case bkCustom: break;
  }
}

void TBitBtn::DoClick() {
  // OnClick or the action runs first, while the window is still open.
  TButton::DoClick();
  if (FKind == bkClose)
    if (auto* form = qobject_cast<TForm*>(window())) form->Close();
}
