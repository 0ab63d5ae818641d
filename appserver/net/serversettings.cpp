#include "appserver/net/serversettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

namespace tavrel {

QString TServerSettings::DefaultDatabasePath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("tavrel.sqlite");
}

bool TServerSettings::Parse(const QStringList& arguments, TServerSettings* settings, QString* error) {
  QCommandLineParser parser;
  parser.setApplicationDescription("tavrel: the application server of the document register");
  const QCommandLineOption listen("listen", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1");
  const QCommandLineOption port("port", "TCP port (default 211).", "port", "211");
  const QCommandLineOption database("database", "SQLite file, or postgresql://user@host:port/db.", "database");
  const QCommandLineOption demo("demo", "Fill an empty database with demonstration data.");
  const QCommandLineOption maxFrame("max-frame", "Largest request accepted, in bytes (default 268435456).", "bytes",
                                    QString::number(Protocol::kDefaultMaxFrame));
  const QCommandLineOption frameTimeout("frame-timeout", "Seconds a peer may stall inside a frame (default 60).",
                                        "seconds", QString::number(Protocol::kDefaultFrameTimeoutMs / 1000));
  parser.addOptions({listen, port, database, demo, maxFrame, frameTimeout});
  const QCommandLineOption help = parser.addHelpOption();
  if (!parser.parse(QStringList{"tavrel"} + arguments)) {
    *error = parser.errorText();
    return false;
  }
  if (parser.isSet(help)) {
    *error = parser.helpText();
    return false;
  }
  TServerSettings s;
  if (!s.Listen.setAddress(parser.value(listen))) {
    *error = QStringLiteral("Неверный адрес --listen: %1").arg(parser.value(listen));
    return false;
  }
  bool ok = false;
  const uint p = parser.value(port).toUInt(&ok);
  if (!ok || p == 0 || p > 65535) {
    *error = QStringLiteral("Неверный порт --port: %1").arg(parser.value(port));
    return false;
  }
  s.Port = quint16(p);
  const qulonglong frame = parser.value(maxFrame).toULongLong(&ok);
  if (!ok || frame < 64 || frame > 0xFFFFFFFFull) {
    *error = QStringLiteral("Неверный размер --max-frame: %1").arg(parser.value(maxFrame));
    return false;
  }
  s.MaxFrame = quint32(frame);
  const double seconds = parser.value(frameTimeout).toDouble(&ok);
  if (!ok || seconds <= 0 || seconds > 86400) {
    *error = QStringLiteral("Неверное время --frame-timeout: %1").arg(parser.value(frameTimeout));
    return false;
  }
  s.FrameTimeoutMs = int(seconds * 1000);
  try {
    s.Database = TDatabaseSettings::Parse(parser.isSet(database) ? parser.value(database) : DefaultDatabasePath());
  } catch (const Exception& e) {
    *error = e.Message();
    return false;
  }
  s.Demo = parser.isSet(demo);
  *settings = s;
  return true;
}

}  // namespace tavrel
