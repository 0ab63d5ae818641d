#pragma once
// The server-wide bounds on memory that peers can make the server hold,
// shared by all connections (serversettings.h gives the sizes).

#include "appserver/net/serversettings.h"
#include "platform/wire/decodebudget.h"

namespace tavrel {

struct TMemoryBudgets {
  // The values of requests being decoded and handled.
  TSharedBudget Decoded{kSharedDecodeBytes};
  // The bytes of frames received and not yet handled.
  TSharedBudget Frames{kFrameBudgetBytes};
  // The parts of long lists held for clients that have not taken the parts before.
  TSharedBudget HeldLists{kHeldListsBytes};
};

}  // namespace tavrel
