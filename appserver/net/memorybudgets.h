#pragma once
// The server-wide bounds on memory that peers can make the server hold,
// shared by all connections (serversettings.h gives the sizes).

#include "appserver/net/serversettings.h"
#include "platform/wire/decodebudget.h"

#include <QString>

namespace tavrel {

// The refusal of a request the server has not the memory for: an allocation
// failed (std::bad_alloc) while it was received, decoded or handled. Only that
// request is refused; the server goes on serving the others.
inline QString OutOfMemoryText() {
  return QStringLiteral("Недостаточно памяти для запроса: сервер не может выполнить его сейчас, повторите позже");
}

struct TMemoryBudgets {
  // The values of requests being decoded and handled.
  TSharedBudget Decoded{kSharedDecodeBytes};
  // The bytes of frames received and not yet handled.
  TSharedBudget Frames{kFrameBudgetBytes};
  // The parts of long lists held for clients that have not taken the parts before.
  TSharedBudget HeldLists{kHeldListsBytes};
};

}  // namespace tavrel
