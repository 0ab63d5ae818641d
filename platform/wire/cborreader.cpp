#include "platform/wire/cborreader.h"

#include "platform/data/errors.h"
#include "platform/wire/cborfaults.h"

TCborReader::TCborReader(const QByteArray& bytes, qsizetype offset) : FBytes(bytes), FCursor(FBytes, offset) {}

void TCborReader::FailBudget() const {
  if (FBudget->Used() > FBudget->Limit())
    throw EDecodeError(QStringLiteral("Запрос слишком велик: его значения заняли бы в памяти больше %1 МБ (байт %2)")
                           .arg(FBudget->Limit() >> 20)
                           .arg(Offset()));
  throw EDecodeError(QStringLiteral(
      "Сервер занят разбором других больших запросов, и памяти для этого нет: повторите действие позже"));
}

void TCborReader::ExpectEnd() {
  if (!AtEnd()) Fail(CborFault::TrailingData());
}
