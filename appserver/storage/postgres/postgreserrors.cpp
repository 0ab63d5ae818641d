/*
 * Turns a failed statement's SQLSTATE into the Russian cause and raises it as a fault. The
 * no-connection text doubles as the mark by which FailPostgres recognizes a lost connection.
 */
#include "appserver/storage/postgres/postgreserrors.h"

#include <QSqlError>

namespace tavrel {

namespace {

const QString kNoConnection = QStringLiteral("нет связи с базой данных");

}  // namespace

QString PostgresCause(const QString& s, bool connectionLost) {
  // Exact codes must stay above their class prefix: 23505 gets the uniqueness text, while an
  // unlisted 23xxx code falls through to the general integrity one.
  if (s == QLatin1String("23505")) return QStringLiteral("нарушено ограничение уникальности");
  if (s == QLatin1String("23502")) return QStringLiteral("нарушено ограничение обязательного значения");
  if (s == QLatin1String("23503")) return QStringLiteral("нарушено ограничение ссылочной целостности");
  if (s == QLatin1String("23514")) return QStringLiteral("нарушено ограничение проверки значений");
  if (s.startsWith(QLatin1String("23"))) return QStringLiteral("нарушено ограничение целостности");
  if (s == QLatin1String("40001") || s == QLatin1String("40P01") || s == QLatin1String("55P03"))
    return QStringLiteral("база данных занята");
  // Tested after the integrity and busy codes, so 40001 stays "busy" even when connectionLost is
  // set.
  if (connectionLost || s.startsWith(QLatin1String("08")) || s.startsWith(QLatin1String("57P"))) return kNoConnection;
  if (s == QLatin1String("22001")) return QStringLiteral("слишком длинное значение");
  if (s.startsWith(QLatin1String("22"))) return QStringLiteral("неверное значение");
  if (s.startsWith(QLatin1String("53"))) return QStringLiteral("серверу базы данных недостаточно ресурсов");
  if (s.isEmpty()) return kNoConnection;
  return QStringLiteral("внутренняя ошибка PostgreSQL (код %1)").arg(s);
}

void FailPostgres(const QString& sql, const QSqlError& error) {
  TDriverFault f;
  f.Code = error.nativeErrorCode();
  f.Text = error.text();
  f.Cause = PostgresCause(f.Code, error.type() == QSqlError::ConnectionError);
  // The code alone does not tell which unique constraint was hit, so its name is looked for in the
  // message.
  f.ClientNameTaken = f.Code == QLatin1String("23505") && f.Text.contains(QLatin1String("clients_name_key"));
  f.ClientIdTaken = f.Code == QLatin1String("23505") && f.Text.contains(QLatin1String("clients_pkey"));
  // True for 08xxx, 57Pxx and empty codes too, whatever error type the driver gave.
  f.ConnectionLost = f.Cause == kNoConnection;
  RaiseFault(sql, f);
}

}  // namespace tavrel
