#include "appserver/tavrelapp.h"

#include "appserver/net/freedmemory.h"
#include "appserver/net/serversettings.h"
#include "appserver/net/tavrelserver.h"
#include "appserver/storage/demodata.h"
#include "appserver/storage/doctotals.h"
#include "appserver/storage/drafts.h"
#include "appserver/storage/storage.h"
#include "platform/net/signalwatcher.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace tavrel {

namespace {

void PrintLine(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

// The one line of standard output, for whoever started the server: where it
// listens, the port being the one bound (the system's choice for --port 0).
void ReportListening(const QHostAddress& address, quint16 port) {
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QStringLiteral("[%1]").arg(address.toString())
                           : address.toString();
  std::fprintf(stdout, "%s\n", QStringLiteral("tavrel: слушает %1:%2").arg(host).arg(port).toLocal8Bit().constData());
  std::fflush(stdout);
}

// What the database needs of the program and the machine, the schema,
// leftovers of an earlier run, demonstration data.
bool PrepareDatabase(const TServerSettings& settings) {
  try {
    TStorage::PrepareFor(settings.Database);
    TStorage storage(settings.Database);
    storage.CreateSchema();
    storage.RemoveOrphanLines();
    if (settings.Demo) {
      if (FillDemoData(storage))
        PrintLine(QStringLiteral("tavrel: база данных заполнена демонстрационными данными"));
      else
        PrintLine(QStringLiteral("tavrel: база данных не пуста, демонстрационные данные не добавлены"));
    }
    if (const int restored = RestoreTotals(storage); restored > 0)
      PrintLine(QStringLiteral("tavrel: итоги документов подсчитаны заново: %1").arg(restored));
    return true;
  } catch (const Exception& e) {
    PrintLine(QStringLiteral("tavrel: %1").arg(e.Message()));
    return false;
  }
}

// Each client connection takes a descriptor: the soft limit is raised to what
// the system allows, so that the cap on connections is the one that counts.
void RaiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

// The listening socket that systemd hands over when it starts the server on
// the first connection (socket activation): descriptor 3, when LISTEN_PID
// names this process. -1 when none was handed over.
int HandedOverSocket() {
  const QByteArray pid = qgetenv("LISTEN_PID"), fds = qgetenv("LISTEN_FDS");
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  bool ok = false;
  if (pid.isEmpty() || pid.toLongLong(&ok) != qint64(getpid()) || !ok) return -1;
  if (fds.toInt(&ok) < 1 || !ok) return -1;
  return 3;  // SD_LISTEN_FDS_START
}

bool Listen(TTavrelServer& server, const TServerSettings& settings) {
  const int handed = HandedOverSocket();
  if (handed < 0) {
    if (server.listen(settings.Listen, settings.Port)) return true;
    QString reason = server.errorString();
    if (server.serverError() == QAbstractSocket::SocketAccessError) reason += QStringLiteral(" (permission denied)");
    PrintLine(QStringLiteral("tavrel: не удается открыть порт %1:%2: %3")
                  .arg(settings.Listen.toString())
                  .arg(settings.Port)
                  .arg(reason));
    return false;
  }
  if (!server.setSocketDescriptor(handed)) {
    PrintLine(QStringLiteral("tavrel: не удается принять сокет, переданный системой: %1").arg(server.errorString()));
    return false;
  }
  // The same rule as for --listen: the protocol has no login.
  if (!server.serverAddress().isLoopback()) {
    PrintLine(QStringLiteral("tavrel: переданный системой сокет слушает %1, а не адрес обратной петли (127.0.0.0/8 "
                             "или ::1): протокол не проверяет, кто подключается")
                  .arg(server.serverAddress().toString()));
    return false;
  }
  PrintLine(QStringLiteral("tavrel: сокет передан системой; --listen и --port не действуют"));
  return true;
}

}  // namespace

int RunTavrel(int argc, char** argv) {
  TFreedMemory::SetUp();  // before any thread is started
  TStorage::SetUpLibraries();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tavrel"));
  qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} tavrel: %{message}"));

  TServerSettings settings;
  QString text;
  switch (TServerSettings::Parse(app.arguments().mid(1), &settings, &text)) {
    case TServerSettings::TParse::Ok: break;
    case TServerSettings::TParse::Help: PrintLine(text); return 0;
    case TServerSettings::TParse::Error: PrintLine(text); return 1;
  }
  if (!PrepareDatabase(settings)) return 1;

  RaiseOpenFileLimit();
  TTavrelServer server(settings);
  if (!Listen(server, settings)) return 2;
  PrintLine(QStringLiteral("tavrel: база данных %1, не более %2 соединений клиентов и %3 соединений с базой")
                .arg(settings.Database.Describe())
                .arg(settings.MaxConnections)
                .arg(settings.DbConnections));

  // While it runs, the server takes again what it holds of new documents in
  // progress when the database lost its holding, and sweeps, a batch a tick,
  // the lines that servers gone since left (drafts.h).
  std::unique_ptr<TStorage> renewer;
  QTimer renewal;
  QObject::connect(&renewal, &QTimer::timeout, [&] {
    try {
      if (!renewer) renewer = std::make_unique<TStorage>(settings.Database);
      KeepDrafts(*renewer);
    } catch (const Exception& e) {
      qWarning().noquote() << "keeping new documents in progress:" << e.Message();
      renewer.reset();  // a fresh connection next time
    }
  });
  renewal.start(kDraftRenewMs);

  QTimer returnFreed;
  QObject::connect(&returnFreed, &QTimer::timeout, [] { TFreedMemory::Return(); });
  returnFreed.start(TFreedMemory::kReturnIntervalMs);

  TSignalWatcher watcher;
  QObject::connect(&watcher, &TSignalWatcher::Terminate, &app, [&](int signal) {
    PrintLine(QStringLiteral("tavrel: сигнал %1, завершение работы").arg(signal));
    server.Shutdown();
    app.quit();
  });
  // Whoever waits for this line may stop the server at once: SIGTERM is handled by now.
  ReportListening(server.serverAddress(), server.serverPort());
  const int code = app.exec();
  server.Shutdown();
  return code;
}

}  // namespace tavrel
