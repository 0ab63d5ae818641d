#include "platform/ui/application.h"

#include "platform/data/errors.h"
#include "platform/ui/form.h"
#include "platform/ui/messagebox_p.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>

TApplication* Application = nullptr;

static void InitPictures() { Q_INIT_RESOURCE(platform_ui); }

namespace {

// "MS Sans Serif" 8 points where installed, else a plain sans-serif of that size.
QFont ProgramFont() {
  const QString preferred = QStringLiteral("MS Sans Serif");
  QFont font;
  if (QFontDatabase::families().contains(preferred, Qt::CaseInsensitive)) {
    font.setFamily(preferred);
  } else {
    font.setFamilies({QStringLiteral("Sans Serif"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPointSize(8);
  return font;
}

}  // namespace

QString ApplicationTitle() {
  if (Application) return Application->Title();
  return TApplication::TitleFromFileName(QCoreApplication::applicationFilePath());
}

TApplication::TApplication() : FTitle(TitleFromFileName(QCoreApplication::applicationFilePath())) {
  if (!Application) Application = this;
  // The program ends when the main window closes, not when the last window
  // hides (Qt's default would also end every nested modal loop at once).
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(ProgramFont());
  InitPictures();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/platform_ui/mainicon.png")));
  // Debian: qt6-translations-l10n. Without it Qt's texts stay English.
  if (FQtTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&FQtTexts);
}

TApplication::~TApplication() {
  QCoreApplication::removeTranslator(&FQtTexts);
  DestroyComponents();
  if (Application == this) Application = nullptr;
}

QString TApplication::TitleFromFileName(const QString& path) {
  QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return name;
  return name.left(1).toUpper() + name.mid(1).toLower();
}

void TApplication::Adopt(QObject* object, TForm* asForm) {
  FOwned.append(object);
  if (asForm && !FMainForm) FMainForm = asForm;
}

void TApplication::Run() {
  if (FTerminated) return;
  if (FMainForm) FMainForm->show();
  if (FTerminated) return;  // the main window's OnShow may have ended the program
  QEventLoop loop;
  FLoop = &loop;
  loop.exec();
  FLoop = nullptr;
}

void TApplication::Terminate() {
  FTerminated = true;
  // Innermost first, so that each showing operation finishes as after a cancel
  // before the one below it resumes.
  const QList<TForm*> modal = FModal;
  for (auto it = modal.rbegin(); it != modal.rend(); ++it) (*it)->EndModal(mrCancel);
  if (FLoop) FLoop->exit(0);
}

void TApplication::PushModal(TForm* form) { FModal.append(form); }
void TApplication::PopModal(TForm* form) { FModal.removeOne(form); }

void TApplication::CloseBlocked(TForm* form) {
  if (form == FMainForm) {
    Terminate();
    return;
  }
  // indexOf gives -1 for a window that is not modal: every modal window is above it.
  const QList<TForm*> above = FModal.mid(FModal.indexOf(form) + 1);
  const QPointer<TForm> target = form;  // an OnClose of those above might release it
  for (auto it = above.rbegin(); it != above.rend(); ++it) (*it)->EndModal(mrCancel);
  // A modal window's Close takes effect from its own loop: after the showings
  // above it have returned.
  if (target) target->Close();
}

void TApplication::DestroyComponents() {
  while (!FOwned.isEmpty()) {
    QPointer<QObject> object = FOwned.takeLast();
    delete object.data();
  }
  FMainForm = nullptr;
}

QString TApplication::DisplayText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

void TApplication::HandleException(const std::exception& error) { ShowDefaultError(error); }

void ShowDefaultError(const std::exception& error) {
  if (dynamic_cast<const EAbort*>(&error)) return;
  const auto* own = dynamic_cast<const Exception*>(&error);
  const QString message = own ? own->Message() : QString::fromUtf8(error.what());
  ShowBox(QMessageBox::Critical, ApplicationTitle(), TApplication::DisplayText(message), {{QStringLiteral("OK"), mrOk}},
          mrOk, mrOk);
}
