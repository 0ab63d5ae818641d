/*
 * Puts a module's declaration into words: a fault found by matching handlers to declared members
 * or providers becomes a Russian message, and declared columns become the head of a SELECT. The
 * functions keep no state and work only from their arguments.
 */
#include "appserver/modules/declaredmodule.h"

namespace tavrel {

QString HandlerFaultText(const RemoteModules::TModuleDecl& module, const THandlerFault& fault) {
  const QString name = QLatin1String(module.Name), member = QLatin1String(fault.Name);
  switch (fault.Kind) {
    case THandlerFault::None: return {};
    case THandlerFault::Unhandled:
      // This form of arg fills both places in one pass, so a percent sign inside a name is not
      // taken for a place marker.
      return QStringLiteral("Модуль %1: у объявленного члена %2 нет обработчика").arg(name, member);
    case THandlerFault::Undeclared:
      return QStringLiteral("Модуль %1: обработчик %2 не относится ни к одному объявленному члену").arg(name, member);
    case THandlerFault::HandledTwice:
      return QStringLiteral("Модуль %1: у члена %2 больше одного обработчика").arg(name, member);
  }
  // Reached only if Kind holds none of the enumerators, since each case returns.
  return {};
}

QString ProviderFaultText(const RemoteModules::TModuleDecl& module, const THandlerFault& fault) {
  const QString name = QLatin1String(module.Name), provider = QLatin1String(fault.Name);
  switch (fault.Kind) {
    case THandlerFault::None: return {};
    case THandlerFault::Unhandled:
      return QStringLiteral("Модуль %1: у объявленного провайдера %2 нет обработчика").arg(name, provider);
    case THandlerFault::Undeclared:
      return QStringLiteral("Модуль %1: обработчик %2 не относится ни к одному объявленному провайдеру")
          .arg(name, provider);
    case THandlerFault::HandledTwice:
      return QStringLiteral("Модуль %1: у провайдера %2 больше одного обработчика").arg(name, provider);
  }
  return {};
}

bool IsProvider(const QString& name, const RemoteModules::TProviderDecl& provider) {
  return name.compare(QLatin1StringView(provider.Name), Qt::CaseInsensitive) == 0;
}

// Names go in unquoted and "rest" unchanged after one space, so "rest" brings its own FROM.
// Callers may read the result by position, because the order is that of "columns".
QString SelectColumns(std::span<const RemoteModules::TColumnDecl> columns, const char* rest) {
  QString statement = QStringLiteral("SELECT ");
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) statement += QLatin1String(", ");
    statement += QLatin1StringView(columns[i].Name);
  }
  return statement + QLatin1Char(' ') + QLatin1StringView(rest);
}

}  // namespace tavrel
