/*
 * Builds a row of buttons that insert, delete, edit, post or cancel on the dataset of a data
 * source. The kLooks table drives it: a button's place there is also its index in FButtons, and
 * Slot finds that place from the kind. Notifications of the source and finished clicks both end in
 * UpdateButtons, which derives what is enabled from the dataset afresh.
 */
#include "platform/ui/dbnavigator.h"

#include "platform/data/datasource.h"
#include "platform/ui/handler.h"
#include "platform/ui/messagebox.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace {

const QString kConfirmDelete = QStringLiteral("Удалить запись?");

// Name becomes the object name and is read as Latin-1, so it must stay plain; Glyph and Hint are
// read as UTF-8.
struct TButtonLook {
  TNavigateBtn Kind;
  const char* Name;
  const char* Glyph;
  const char* Hint;
};

// In the order the buttons stand, left to right.
constexpr TButtonLook kLooks[] = {
    {nbInsert, "nbInsert", "+", "Вставить запись"},         {nbDelete, "nbDelete", "\u2212", "Удалить запись"},
    {nbEdit, "nbEdit", "\u25B2", "Редактировать запись"},   {nbPost, "nbPost", "\u2713", "Сохранить изменения"},
    {nbCancel, "nbCancel", "\u2717", "Отменить изменения"},
};

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kButtonCount; ++i) {
    const TButtonLook& look = kLooks[i];
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(look.Name));
    b->setText(QString::fromUtf8(look.Glyph));
    b->setToolTip(QString::fromUtf8(look.Hint));
    b->setAccessibleName(QString::fromUtf8(look.Hint));  // the glyph says nothing read aloud
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b->setFocusPolicy(Qt::NoFocus);  // a click must not take the focus from the control being edited
    // Copied so that the lambda holds its own value after this pass of the loop ends.
    const TNavigateBtn kind = look.Kind;
    connect(b, &QToolButton::clicked, this, [this, kind] { BtnClick(kind); });
    layout->addWidget(b);
    FButtons[size_t(i)] = b;
  }
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  for (const auto& c : FConnections) disconnect(c);
}

// Gives -1 for a kind missing from kLooks, and Button() then null. UpdateButtons uses its five
// buttons unchecked, so each of those kinds must keep its entry.
int TDBNavigator::Slot(TNavigateBtn kind) {
  for (int i = 0; i < kButtonCount; ++i)
    if (kLooks[i].Kind == kind) return i;
  return -1;
}

QToolButton* TDBNavigator::Button(TNavigateBtn kind) const {
  const int i = Slot(kind);
  return i < 0 ? nullptr : FButtons[size_t(i)];
}

TClientDataSet* TDBNavigator::DataSet() const { return FSource ? FSource->DataSet() : nullptr; }

void TDBNavigator::SetDataSource(TDataSource* source) {
  // Old connections go first, so setting the same source twice does not run each update twice.
  for (const auto& c : FConnections) disconnect(c);
  FConnections.clear();
  FSource = source;
  if (source) {
    auto update = [this] { UpdateButtons(); };
    // These cover what UpdateButtons reads: whether the dataset is open, its state and its row
    // count. Changed field values alone do not matter to it.
    FConnections = {
        connect(source, &TDataSource::ActiveChanged, this, update),
        connect(source, &TDataSource::StateChanged, this, update),
        connect(source, &TDataSource::Reset, this, update),
        connect(source, &TDataSource::RowInserted, this, update),
        connect(source, &TDataSource::RowRemoved, this, update),
        connect(source, &TDataSource::Scrolled, this, update),
        connect(source, &TDataSource::destroyed, this, update),
    };
  }
  UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet buttons) {
  FVisible = buttons;
  // Hidden buttons leave the layout, and the remaining ones share the room.
  for (int i = 0; i < kButtonCount; ++i) FButtons[size_t(i)]->setVisible(buttons.testFlag(kLooks[i].Kind));
}

void TDBNavigator::SetFlat(bool value) {
  FFlat = value;
  for (QToolButton* b : FButtons) b->setAutoRaise(value);
}

// An open dataset of 3 rows in Browse enables insert, delete and edit; once editing, edit goes off
// while post and cancel come on. Without an open dataset all five are off.
void TDBNavigator::UpdateButtons() {
  const TClientDataSet* ds = DataSet();
  const bool open = ds && ds->Active();
  const bool editing = open && IsEditing(ds->State());
  const bool hasRow = open && ds->RowCount() > 0;
  Button(nbInsert)->setEnabled(open);
  Button(nbDelete)->setEnabled(hasRow);
  Button(nbEdit)->setEnabled(open && !editing);
  Button(nbPost)->setEnabled(editing);
  Button(nbCancel)->setEnabled(editing);
}

void TDBNavigator::BtnClick(TNavigateBtn kind) {
  TClientDataSet* ds = DataSet();
  if (!ds) return;
  CallHandler([&] {
    switch (kind) {
      case nbInsert: ds->Insert(); break;
      case nbDelete:
        // Leaves only the lambda: UpdateButtons below still runs after a declined deletion.
        if (FConfirmDelete && ConfirmOkCancel(kConfirmDelete) != mrOk) return;
        // Looked up after the question is answered, so the choice rests on the state at that
        // moment.
        if (ds->State() == TDataSetState::Insert)
          ds->Cancel();  // a new row not stored yet: dropping it is its deletion
        else
          ds->Delete();
        break;
      case nbEdit: ds->Edit(); break;
      case nbPost: ds->Post(); break;
      case nbCancel: ds->Cancel(); break;
    }
  });
  UpdateButtons();
}
