/*
 * Builds the settings of a run from the command line, or a text saying why it can't. Parse
 * declares the options, lets QCommandLineParser split the arguments, then converts and checks the
 * values one after another in a local copy, stopping at the first bad one. The order matters in
 * places: the database is settled before the size of its connection pool and its SQLite sync mode,
 * which build on it. The caller's settings are written only when everything has passed.
 */
#include "appserver/net/serversettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

namespace tavrel {

// AppDataLocation is built from the application's organization and name, so these must be set
// before this is called, or the path differs. Only the path is composed here; neither the folder
// nor the file is created.
QString TServerSettings::DefaultDatabasePath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("tavrel.sqlite");
}

TServerSettings::TParse TServerSettings::Parse(const QStringList& arguments, TServerSettings* settings, QString* text) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("tavrel: сервер приложений реестра документов"));
  const QCommandLineOption listen(
      QStringLiteral("listen"),
      QStringLiteral("Адрес, на котором сервер принимает соединения (по умолчанию 127.0.0.1): только адрес "
                     "обратной петли, 127.0.0.0/8 или ::1."),
      QStringLiteral("адрес"), QStringLiteral("127.0.0.1"));
  // The defaults named in the help texts are written out by hand, while the values used come from
  // the constants: changing a constant means changing its text too.
  const QCommandLineOption port(
      QStringLiteral("port"),
      QStringLiteral("TCP-порт (по умолчанию 211); 0: свободный порт по выбору системы. Начав слушать, сервер пишет "
                     "в стандартный вывод одну строку \"tavrel: слушает АДРЕС:ПОРТ\" (адрес IPv6 в квадратных "
                     "скобках)."),
      QStringLiteral("порт"), QString::number(Protocol::kDefaultPort));
  const QCommandLineOption database(QStringLiteral("database"),
                                    QStringLiteral("Файл SQLite или postgresql://пользователь@хост:порт/база."),
                                    QStringLiteral("база"));
  const QCommandLineOption sqliteSync(
      QStringLiteral("sqlite-sync"),
      QStringLiteral("Как SQLite записывает подтвержденные изменения на диск: full (по умолчанию) не теряет их при "
                     "отключении питания, normal быстрее, но может потерять последние. Только для SQLite."),
      QStringLiteral("full|normal"), QStringLiteral("full"));
  const QCommandLineOption demo(QStringLiteral("demo"),
                                QStringLiteral("Заполнить пустую базу данных демонстрационными данными."));
  const QCommandLineOption maxFrame(QStringLiteral("max-frame"),
                                    QStringLiteral("Наибольший размер запроса в байтах (по умолчанию 268435456)."),
                                    QStringLiteral("байты"), QString::number(Protocol::kDefaultMaxFrame));
  // The option is in seconds and the constant in milliseconds; the integer division would drop a
  // part of a second from the default.
  const QCommandLineOption frameTimeout(
      QStringLiteral("frame-timeout"),
      QStringLiteral(
          "За сколько секунд от первого байта кадр запроса должен прийти целиком, иначе соединение закрывается "
          "(по умолчанию 60)."),
      QStringLiteral("секунды"), QString::number(Protocol::kDefaultFrameTimeoutMs / 1000));
  const QCommandLineOption maxConnections(
      QStringLiteral("max-connections"),
      QStringLiteral("Наибольшее число одновременных соединений (по умолчанию 256). Соединение сверх него получает "
                     "отказ в ответ на первый запрос и закрывается."),
      QStringLiteral("число"), QString::number(kDefaultMaxConnections));
  const QCommandLineOption maxApplyChanges(
      QStringLiteral("max-apply-changes"),
      QStringLiteral("Наибольшее число изменений в одном сохранении (по умолчанию 50000). Сохранение больше этого "
                     "отклоняется целиком: пока одно сохранение пишется, остальные ждут его."),
      QStringLiteral("число"), QString::number(kDefaultMaxApplyChanges));
  // Has no default value here because the default depends on the database chosen, which is known
  // only after parsing.
  const QCommandLineOption dbConnections(
      QStringLiteral("db-connections"),
      QStringLiteral("Наибольшее число соединений с базой данных (по умолчанию 8 для PostgreSQL и 16 для SQLite). Их "
                     "делят между собой все соединения клиентов: каждый запрос берет одно на время своего "
                     "выполнения, а когда все заняты, ждет до 20 секунд."),
      QStringLiteral("число"));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Эта справка."));
  parser.addOptions({listen, port, database, sqliteSync, demo, maxFrame, frameTimeout, maxConnections, maxApplyChanges,
                     dbConnections, help});
  // The parser takes the first string for the program's name and skips it, so one is put in front;
  // without it the first real argument would be lost. Unlike process(), parse() returns on an
  // error and leaves the exit to the caller.
  if (!parser.parse(QStringList{"tavrel"} + arguments)) {
    *text = parser.errorText();
    return TParse::Error;
  }
  // Asked before any value is checked, so --help together with a bad --port still gives the help;
  // an unknown option has already failed above.
  if (parser.isSet(help)) {
    *text = parser.helpText();
    return TParse::Help;
  }
  TServerSettings s;
  // Takes literal addresses only: a host name such as localhost is not looked up and is refused
  // here.
  if (!s.Listen.setAddress(parser.value(listen))) {
    *text = QStringLiteral("Неверный адрес --listen: %1").arg(parser.value(listen));
    return TParse::Error;
  }
  // The protocol has no login: whoever reaches the port reads and changes every
  // document, so the server never listens beyond this machine.
  if (!s.Listen.isLoopback()) {
    *text = QStringLiteral(
                "Адрес --listen %1 не является адресом обратной петли (127.0.0.0/8 или ::1): протокол не проверяет, "
                "кто подключается, и любой, кто доберется до порта, сможет читать и изменять все документы")
                .arg(parser.value(listen));
    return TParse::Error;
  }
  // Shared by the number conversions below, each overwriting it, so it must be tested before the
  // next one.
  bool ok = false;
  const uint p = parser.value(port).toUInt(&ok);
  // The range is checked before narrowing: 65536 cast to quint16 would become 0, which means a
  // port of the system's choosing.
  if (!ok || p > 65535) {
    *text = QStringLiteral("Неверный порт --port: %1").arg(parser.value(port));
    return TParse::Error;
  }
  s.Port = quint16(p);
  const qulonglong frame = parser.value(maxFrame).toULongLong(&ok);
  // Read as 64 bits so that a size over 32 bits is refused here instead of being cut by the cast.
  if (!ok || frame < 64 || frame > 0xFFFFFFFFull) {
    *text = QStringLiteral("Неверный размер --max-frame: %1").arg(parser.value(maxFrame));
    return TParse::Error;
  }
  s.MaxFrame = quint32(frame);
  const double seconds = parser.value(frameTimeout).toDouble(&ok);
  if (!ok || seconds <= 0 || seconds > 86400) {
    *text = QStringLiteral("Неверное время --frame-timeout: %1").arg(parser.value(frameTimeout));
    return TParse::Error;
  }
  // Fractions are accepted: 0.5 gives 500 ms. The upper bound of a day, 86400 s, gives 86400000
  // ms, which fits an int.
  s.FrameTimeoutMs = int(seconds * 1000);
  const uint connections = parser.value(maxConnections).toUInt(&ok);
  if (!ok || connections == 0 || connections > 100000) {
    *text = QStringLiteral("Неверное число --max-connections: %1").arg(parser.value(maxConnections));
    return TParse::Error;
  }
  s.MaxConnections = int(connections);
  const uint changes = parser.value(maxApplyChanges).toUInt(&ok);
  // The bound also keeps the value within int for the cast below.
  if (!ok || changes == 0 || changes > 100'000'000) {
    *text = QStringLiteral("Неверное число --max-apply-changes: %1").arg(parser.value(maxApplyChanges));
    return TParse::Error;
  }
  s.MaxApplyChanges = int(changes);
  try {
    // A malformed database text is reported by an exception, turned here into the same Error
    // result as the other options.
    s.Database = TDatabaseSettings::Parse(parser.isSet(database) ? parser.value(database) : DefaultDatabasePath());
  } catch (const Exception& e) {
    *text = e.Message();
    return TParse::Error;
  }
  // Must follow the parsing of the database: the initializer in the struct was computed for a
  // default one.
  s.DbConnections = TStorage::DefaultConnections(s.Database);
  if (parser.isSet(dbConnections)) {
    const uint pooled = parser.value(dbConnections).toUInt(&ok);
    if (!ok || pooled == 0 || pooled > 10000) {
      *text = QStringLiteral("Неверное число --db-connections: %1").arg(parser.value(dbConnections));
      return TParse::Error;
    }
    s.DbConnections = int(pooled);
  }
  // Set after the database is parsed, since that assignment replaces the whole structure. The
  // spelling is exact, so "Full" is refused, and a wrong value is an error with PostgreSQL too.
  const QString sync = parser.value(sqliteSync);
  if (sync == QLatin1String("full")) {
    s.Database.SqliteSync = TDatabaseSettings::TSqliteSync::Full;
  } else if (sync == QLatin1String("normal")) {
    s.Database.SqliteSync = TDatabaseSettings::TSqliteSync::Normal;
  } else {
    *text = QStringLiteral("Неверное значение --sqlite-sync: %1 (допустимы full и normal)").arg(sync);
    return TParse::Error;
  }
  s.Demo = parser.isSet(demo);
  *settings = s;
  return TParse::Ok;
}

}  // namespace tavrel
