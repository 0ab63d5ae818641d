#include "appserver/tavrelapp.h"

#include "appserver/net/serversettings.h"
#include "appserver/net/tavrelserver.h"
#include "appserver/signalwatcher.h"
#include "appserver/storage/demodata.h"
#include "appserver/storage/sqlitelibrary.h"
#include "appserver/storage/storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace tavrel {

namespace {

void PrintLine(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

// The SQLite library, the schema, leftovers of an earlier run, demonstration data.
bool PrepareDatabase(const TServerSettings& settings) {
  try {
    if (settings.Database.Kind == TDatabaseSettings::TKind::Sqlite) {
      CheckSqliteLibrary();
      const QString folder = QFileInfo(settings.Database.Path).absolutePath();
      if (!QDir().mkpath(folder)) {
        PrintLine(QStringLiteral("tavrel: не удается создать папку %1").arg(folder));
        return false;
      }
    }
    TStorage storage(settings.Database);
    storage.CreateSchema();
    storage.RemoveOrphanLines();
    if (settings.Demo) {
      if (FillDemoData(storage))
        PrintLine(QStringLiteral("tavrel: база данных заполнена демонстрационными данными"));
      else
        PrintLine(QStringLiteral("tavrel: база данных не пуста, демонстрационные данные не добавлены"));
    }
    return true;
  } catch (const Exception& e) {
    PrintLine(QStringLiteral("tavrel: %1").arg(e.Message()));
    return false;
  }
}

}  // namespace

int RunTavrel(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tavrel"));
  qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} tavrel: %{message}"));

  TServerSettings settings;
  QString error;
  if (!TServerSettings::Parse(app.arguments().mid(1), &settings, &error)) {
    PrintLine(error);
    return error.startsWith(QLatin1String("Usage")) ? 0 : 1;
  }
  if (!PrepareDatabase(settings)) return 1;

  TTavrelServer server(settings);
  if (!server.listen(settings.Listen, settings.Port)) {
    QString reason = server.errorString();
    if (server.serverError() == QAbstractSocket::SocketAccessError) reason += QStringLiteral(" (permission denied)");
    PrintLine(QStringLiteral("tavrel: не удается открыть порт %1:%2: %3")
                  .arg(settings.Listen.toString())
                  .arg(settings.Port)
                  .arg(reason));
    return 2;
  }
  PrintLine(QStringLiteral("tavrel: слушает %1:%2, %3")
                .arg(settings.Listen.toString())
                .arg(server.serverPort())
                .arg(settings.Database.Describe()));

  TSignalWatcher watcher;
  QObject::connect(&watcher, &TSignalWatcher::Terminate, &app, [&](int signal) {
    PrintLine(QStringLiteral("tavrel: сигнал %1, завершение работы").arg(signal));
    server.Shutdown();
    app.quit();
  });
  const int code = app.exec();
  server.Shutdown();
  return code;
}

}  // namespace tavrel
