/*
 * Starts the cursor over FBytes, which must therefore stay declared before FCursor, and refuses
 * unread input.
 */
#include "platform/wire/cborreader.h"

#include "platform/wire/cborfaults.h"

TCborReader::TCborReader(const QByteArray& bytes, qsizetype offset) : FBytes(bytes), FCursor(FBytes, offset) {}

void TCborReader::ExpectEnd() {
  if (!AtEnd()) Fail(CborFault::TrailingData());
}
