#include "app/startup.h"

#include "platform/data/errors.h"
#include "platform/net/signalwatcher.h"
#include "platform/ui/application.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace {

// Our exceptions name their class; for others the C++ type name serves.
QString ClassOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return QString::fromLatin1(own->ClassName());
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status),
                                              std::free);
  return QString::fromLatin1(status == 0 && name ? name.get() : typeid(error).name());
}

QString MessageOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return QString::fromUtf8(error.what());
}

void ShowStartUpFailure(const std::exception& error) {
  const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), StartUpFailureText(error, executable),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

QString StartUpFailureText(const std::exception& error, const QString& executable) {
  return QStringLiteral("Exception %1 in module %2.\n%3")
      .arg(ClassOf(error), executable, TApplication::DisplayText(MessageOf(error)));
}

int StartUp(int& argc, char** argv, const std::function<void()>& createModules) {
  QApplication qt(argc, argv);
  // The window system groups the program's windows under its desktop entry
  // (data/docreg.desktop) and shows that entry's name and icon for them.
  QGuiApplication::setDesktopFileName(QStringLiteral("docreg"));
  TApplication application;
  try {
    createModules();
  } catch (const std::exception& error) {
    ShowStartUpFailure(error);
    return 1;
  } catch (...) {
    ShowStartUpFailure(std::runtime_error("Неизвестная ошибка"));
    return 1;
  }
  // Asked to end by the system (a logout, kill): as if the program were told
  // to terminate, so dialogs end with cancel and the connections close.
  TSignalWatcher systemSignals;
  QObject::connect(&systemSignals, &TSignalWatcher::Terminate, [&application](int) { application.Terminate(); });
  application.Run();
  return 0;
}
