/*
 * Turns a failure a backend has already interpreted into one log line and one exception, whose
 * general text joins Doing's phrase with the fault's Cause.
 */
#include "appserver/storage/driverfault.h"

#include "appserver/storage/storage.h"

#include <QDebug>

namespace tavrel {

// The first word alone picks the phrase, in any letter case and after leading spaces; each phrase
// is declined to follow "при". Other verbs get the last one: "SET jit = off" gives "выполнении
// запроса".
QString Doing(const QString& sql) {
  const QString verb = sql.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toUpper();
  if (verb == QLatin1String("INSERT")) return QStringLiteral("записи");
  if (verb == QLatin1String("UPDATE")) return QStringLiteral("изменении");
  if (verb == QLatin1String("DELETE")) return QStringLiteral("удалении");
  if (verb == QLatin1String("SELECT")) return QStringLiteral("чтении");
  if (verb == QLatin1String("BEGIN") || verb == QLatin1String("SAVEPOINT")) return QStringLiteral("начале транзакции");
  if (verb == QLatin1String("COMMIT") || verb == QLatin1String("RELEASE"))
    return QStringLiteral("сохранении изменений");
  if (verb == QLatin1String("ROLLBACK")) return QStringLiteral("отмене изменений");
  if (verb == QLatin1String("CREATE")) return QStringLiteral("создании таблиц");
  return QStringLiteral("выполнении запроса");
}

void RaiseFault(const QString& sql, const TDriverFault& fault) {
  qWarning().noquote() << "database error:" << fault.Code << fault.Text.trimmed() << "in" << sql.left(200);
  // The fault carries no name or identifier, so these texts are made from an empty name and 0. The
  // name wins if both flags are set.
  if (fault.ClientNameTaken) throw EClientNameTaken(ClientNameTaken(QString()));
  if (fault.ClientIdTaken) throw EClientIdTaken(ClientIdTaken(0));
  const QString text = QStringLiteral("Ошибка базы данных при %1: %2").arg(Doing(sql), fault.Cause);
  if (fault.ConnectionLost) throw EDatabaseLost(text);
  throw EStorageError(text);
}

}  // namespace tavrel
