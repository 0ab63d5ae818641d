#include "platform/ui/dbedit.h"

#include "platform/data/datasource.h"
#include "platform/ui/handler.h"

#include <QFocusEvent>

namespace {

constexpr int kUnlimitedLength = 32767;  // QLineEdit's own default

// A focus change that only means the window lost or regained the activation.
bool WindowFocusOnly(const QFocusEvent* e) {
  return e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason;
}

}  // namespace

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textEdited, this, &TDBEdit::OnTextEdited);
}

TDBEdit::~TDBEdit() {
  for (const auto& c : FConnections) disconnect(c);
}

TClientDataSet* TDBEdit::DataSet() const { return FSource ? FSource->DataSet() : nullptr; }

void TDBEdit::SetDataSource(TDataSource* source) {
  for (const auto& c : FConnections) disconnect(c);
  FConnections.clear();
  if (FSource) FSource->RemoveUpdaters(this);
  FSource = source;
  if (source) {
    FConnections = {
        connect(source, &TDataSource::ActiveChanged, this, &TDBEdit::Bind),
        connect(source, &TDataSource::Reset, this, &TDBEdit::Refresh),
        connect(source, &TDataSource::Scrolled, this, &TDBEdit::Refresh),
        connect(source, &TDataSource::RecordChanged, this, &TDBEdit::OnRecordChanged),
        connect(source, &TDataSource::StateChanged, this,
                [this](TDataSetState state) {
                  // Posted or cancelled: the field's value is the truth again.
                  // Entering edit state keeps what the user is typing.
                  if (!IsEditing(state) || !FModified) Refresh();
                }),
        connect(source, &TDataSource::FocusControl, this,
                [this](TField* field) {
                  if (!field || field != FField) return;
                  setFocus(Qt::OtherFocusReason);
                  selectAll();
                }),
    };
    source->AddUpdater(this, [this] { TakeTypedText(); });
  }
  Bind();
}

void TDBEdit::SetDataField(const QString& name) {
  FDataField = name;
  Bind();
}

void TDBEdit::SetReadOnly(bool value) {
  FReadOnly = value;
  Bind();
}

void TDBEdit::Bind() {
  const TClientDataSet* ds = DataSet();
  FField = ds && ds->Active() && !FDataField.isEmpty() ? ds->FindField(FDataField) : nullptr;
  const bool text = FField && FField->DataType() == TFieldType::String && FField->Size() > 0;
  setMaxLength(text ? FField->Size() : kUnlimitedLength);
  // Values computed by the dataset are not typed in.
  const bool computed =
      FField && (FField->FieldKind() == TFieldKind::Calculated || FField->FieldKind() == TFieldKind::Lookup ||
                 FField->FieldKind() == TFieldKind::Aggregate);
  setReadOnly(FReadOnly || (FField && (FField->ReadOnly() || computed)));
  Refresh();
}

void TDBEdit::Refresh() {
  FModified = false;
  const TClientDataSet* ds = DataSet();
  QString value;
  if (FField && ds && ds->Active()) {
    try {
      value = hasFocus() ? FField->EditText() : FField->DisplayText();
    } catch (const std::exception&) {
      value.clear();  // an unreadable value shows empty rather than failing a repaint
    }
  }
  if (value != text()) setText(value);
}

void TDBEdit::OnRecordChanged(int row, TField* field) {
  const TClientDataSet* ds = DataSet();
  if (FModified || !ds || row != ds->CurrentRow()) return;
  if (!field || field == FField) Refresh();
}

void TDBEdit::OnTextEdited(const QString& typed) {
  TClientDataSet* ds = DataSet();
  if (!FField || !ds || !ds->Active()) {
    Refresh();
    return;
  }
  FModified = true;  // the notifications of Edit below must not overwrite the typing
  if (!IsEditing(ds->State())) {
    const int cursor = cursorPosition();
    if (!CallHandler([&] { ds->Edit(); }) || !IsEditing(ds->State())) {
      Refresh();
      return;
    }
    if (text() != typed) {
      setText(typed);
      setCursorPosition(cursor);
    }
  }
}

void TDBEdit::TakeTypedText() {
  if (!FModified || !FField) return;
  TClientDataSet* ds = DataSet();
  if (ds && ds->State() == TDataSetState::Browse) ds->Edit();
  // A refused value keeps the typing, so that the user can correct it.
  FField->SetAsString(text());
  FModified = false;
  Refresh();
}

bool TDBEdit::UpdateRecord() {
  if (!FModified || !FField) return true;
  const bool ok = CallHandler([this] { TakeTypedText(); });
  if (!ok) {
    FModified = false;
    Refresh();
  }
  return ok;
}

void TDBEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!WindowFocusOnly(event) && !FModified) Refresh();  // the editing text, without formatting
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (WindowFocusOnly(event)) return;
  if (FModified)
    UpdateRecord();
  else
    Refresh();
}
