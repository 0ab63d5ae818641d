#include "platform/ui/form.h"

#include "platform/data/datasource.h"
#include "platform/data/errors.h"
#include "platform/ui/application.h"
#include "platform/ui/dataaware.h"
#include "platform/ui/datamodule.h"
#include "platform/ui/handler.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/taction.h"
#include "platform/ui/tbutton.h"
#include "platform/ui/tlabel.h"
#include "platform/ui/windowlayout.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QVariant>

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {}

TForm::~TForm() {
  // The components go last-built first; QWidget would delete them in
  // building order.
  // One at a time from the live list: a component's destructor may take others with it.
  while (!children().isEmpty()) delete children().constLast();
}

void TForm::SetModalResult(int result) {
  FModalResult = result;
  // Queued, so the code that sets the result finishes first: a button passes its result on before
  // OnClick runs, and OnClick can still change it or reset it to mrNone.
  if (result != mrNone && FLoop) QMetaObject::invokeMethod(this, &TForm::TryEndModal, Qt::QueuedConnection);
}

int TForm::ShowModal() {
  // Qt applies a changed modality only when a window is next shown, and a nested call would
  // overwrite FLoop.
  if (FLoop || isVisible()) throw Exception(QStringLiteral("Нельзя показать модально уже видимое окно"));
  QEventLoop loop;
  FLoop = &loop;
  FEnded = false;
  FModalResult = mrNone;
  if (Application) Application->PushModal(this);
  // Runs on every way out, exceptions included, and before "loop" is destroyed, so FLoop is not
  // left pointing at a dead object.
  const auto restore = qScopeGuard([this] {
    if (Application) Application->PopModal(this);
    FLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
  });
  setWindowModality(Qt::ApplicationModal);
  show();  // OnShow runs here
  if (Application && Application->Terminated()) EndModal(mrCancel);
  // exec() forgets an exit() given before it started, so an ending during show() is recognised by
  // FEnded instead.
  if (!FEnded) loop.exec(QEventLoop::DialogExec);
  // The loop can also be ended from outside (QCoreApplication::exit).
  if (!FEnded) FModalResult = mrCancel;
  return FModalResult;
}

void TForm::TryEndModal() {
  if (!FLoop || FEnded || FModalResult == mrNone) return;
  if (!RunOnClose()) {
    // A refused ending drops the result, so the window stays open until a new one is set.
    FModalResult = mrNone;
    return;
  }
  FEnded = true;
  FLoop->exit(0);
}

void TForm::EndModal(int result) {
  if (!FLoop || FEnded) return;
  FModalResult = result;
  RunOnClose();  // the ending is not refused: the program is going away
  FEnded = true;
  FLoop->exit(0);
}

// OnClose refuses by raising: CallHandler then returns false. A window without OnClose may close.
bool TForm::RunOnClose() { return !OnClose || CallHandler(OnClose); }

void TForm::Close() {
  if (FLoop) {
    // OnClose is not run here, because TryEndModal runs it when the queued ending arrives.
    SetModalResult(mrCancel);
    return;
  }
  if (!RunOnClose()) return;
  hide();
  if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::Release() { deleteLater(); }

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  PlaceOnScreen();
  // Before OnShow, which may move the focus itself.
  if (!focusWidget())
    if (QWidget* first = FirstTabControl()) first->setFocus(Qt::TabFocusReason);
  // The control that starts with the focus shows its focus frame, as after a
  // Tab: the keyboard is what a window starts with.
  setAttribute(Qt::WA_KeyboardFocusChange);
  if (OnShow) CallHandler(OnShow);
}

namespace {

// isVisibleTo, unlike isVisible, gives a useful answer even before the window itself is shown.
bool TakesTabFocus(const QWidget* control, const QWidget* window) {
  return control && control->window() == window && (control->focusPolicy() & Qt::TabFocus) && control->isEnabled() &&
         control->isVisibleTo(window);
}

}  // namespace

void TForm::SetTabOrder(std::initializer_list<QWidget*> controls) {
  FTabOrder.clear();
  QWidget* previous = nullptr;
  for (QWidget* control : controls) {
    // For a, b, c this links a to b, then b to c. Going forward matters, as each call moves its
    // second widget to just behind the first.
    if (previous) QWidget::setTabOrder(previous, control);
    FTabOrder.append(control);
    previous = control;
  }
}

QWidget* TForm::FirstTabControl() const {
  for (const QPointer<QWidget>& control : FTabOrder)
    if (TakesTabFocus(control, this)) return control;
  // Qt's own choice: the focus chain from the window.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (TakesTabFocus(w, this)) return w;
  return nullptr;
}

void TForm::PlaceOnScreen() {
  if (FPosition != TFormPosition::ScreenCenter || !screen()) return;
  // The frame, title bar included, is what the user sees centred.
  const QRect available = screen()->availableGeometry();
  const QSize frame = frameGeometry().size();
  // With an available centre of (959, 519) and an 800 by 600 frame, the corner goes to (559, 219).
  move(available.center() - QPoint(frame.width() / 2, frame.height() / 2) + (pos() - frameGeometry().topLeft()));
}

void TForm::closeEvent(QCloseEvent* event) {
  // Close decides (and hides the window itself when it may close).
  event->ignore();
  Close();
}

TButton* TForm::FindButton(bool (*match)(const TButton*)) const {
  const QList<TButton*> buttons = findChildren<TButton*>();
  for (TButton* button : buttons)
    if (button->window() == this && button->isVisibleTo(this) && button->isEnabled() && match(button)) return button;
  return nullptr;
}

void TForm::keyPressEvent(QKeyEvent* event) {
  // Enter on the numeric keypad carries KeypadModifier, so that one is masked out; Ctrl+Enter is
  // not plain.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  TButton* button = nullptr;
  if (plain && event->key() == Qt::Key_Escape)
    button = FindButton([](const TButton* b) { return b->Cancel(); });
  else if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
    button = FindButton([](const TButton* b) { return b->isDefault(); });
  if (button) {
    event->accept();
    button->Click();
    return;
  }
  QWidget::keyPressEvent(event);
}

namespace {

// "Module.component" -> the component, or nullptr.
QObject* FindComponent(const QString& path) {
  const qsizetype dot = path.indexOf(u'.');
  // Covers both a path without a dot (-1) and one with an empty module name (0).
  if (dot <= 0) return nullptr;
  TDataModule* module = TDataModule::Find(path.left(dot));
  if (!module) return nullptr;
  // The search is recursive, so an action inside a module's TActionList is found too.
  return module->findChild<QObject*>(path.mid(dot + 1));
}

[[noreturn]] void Unresolved(const QWidget* control, const char* property, const QString& path) {
  throw Exception(QStringLiteral("%1: не найден компонент %2 '%3'")
                      .arg(control->objectName(), QString::fromLatin1(property), path));
}

}  // namespace

void TForm::Loaded() {
  // Before the bindings: a grid makes its columns' widths as its dataset binds.
  ScaleToFont();
  ResolveBindings();
  NameControls();
}

void TForm::ScaleToFont() {
  if (FScaled) return;
  // A second pass would multiply the factors: at 1.25, a width of 100 would become 125, then 156.
  FScaled = true;
  FScale = LayoutScaleFor(font());
  ScaleLayout(this, FScale);
}

void TForm::NameControls() {
  const QList<QLabel*> labels = findChildren<QLabel*>();
  for (const QLabel* label : labels) {
    QWidget* named = label->buddy();
    if (!named || label->window() != this || !named->accessibleName().isEmpty()) continue;
    named->setAccessibleName(TLabel::PlainCaption(label->text()));
  }
}

void TForm::ResolveBindings() {
  const QList<QWidget*> controls = findChildren<QWidget*>();
  for (QWidget* control : controls) {
    const QVariant source = control->property("dataSource");
    // A property that is set but empty is still valid; it finds no component and throws.
    if (source.isValid()) {
      const QString path = source.toString();
      auto* aware = dynamic_cast<IDataAware*>(control);
      auto* dataSource = qobject_cast<TDataSource*>(FindComponent(path));
      if (!aware || !dataSource) Unresolved(control, "dataSource", path);
      aware->SetDataSource(dataSource);
    }
    const QVariant action = control->property("action");
    if (action.isValid()) {
      const QString path = action.toString();
      auto* link = dynamic_cast<IActionLink*>(control);
      auto* target = qobject_cast<TAction*>(FindComponent(path));
      if (!link || !target) Unresolved(control, "action", path);
      link->SetAction(target);
    }
  }
}
