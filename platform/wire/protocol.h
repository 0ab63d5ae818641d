#pragma once
// The wire protocol between the client and the application server, shared by
// both ends. The grammar is in docs/protocol.md.
//
// TCP. A frame is a 4-byte unsigned big-endian length and that many bytes
// holding exactly one CBOR map. Requests carry "op" and "id"; replies echo "id"
// and carry "ok" and either the op's result keys or "error".

#include <QLatin1StringView>
#include <cstdint>

namespace Protocol {

inline constexpr quint32 kDefaultMaxFrame = 256u * 1024u * 1024u;  // bytes; a server setting
inline constexpr int kDefaultFrameTimeoutMs = 60'000;              // a stalled frame is dropped after this
inline constexpr int kDefaultReplyTimeoutMs = 30'000;              // the client's wait for a reply
inline constexpr quint16 kDefaultPort = 211;

// Ops.
inline constexpr QLatin1StringView kOpConnect{"connect"};
inline constexpr QLatin1StringView kOpRecords{"records"};
inline constexpr QLatin1StringView kOpApply{"apply"};
inline constexpr QLatin1StringView kOpInvoke{"invoke"};

// Keys.
inline constexpr QLatin1StringView kOp{"op"};
inline constexpr QLatin1StringView kId{"id"};
inline constexpr QLatin1StringView kOk{"ok"};
inline constexpr QLatin1StringView kError{"error"};
inline constexpr QLatin1StringView kServer{"server"};
inline constexpr QLatin1StringView kGuid{"guid"};
inline constexpr QLatin1StringView kProvider{"provider"};
inline constexpr QLatin1StringView kParams{"params"};
inline constexpr QLatin1StringView kPacket{"packet"};
inline constexpr QLatin1StringView kDelta{"delta"};
inline constexpr QLatin1StringView kMaxErrors{"maxErrors"};
inline constexpr QLatin1StringView kErrorCount{"errorCount"};
inline constexpr QLatin1StringView kErrors{"errors"};
inline constexpr QLatin1StringView kChange{"change"};
inline constexpr QLatin1StringView kMessage{"message"};
inline constexpr QLatin1StringView kMerged{"merged"};
inline constexpr QLatin1StringView kValues{"values"};
inline constexpr QLatin1StringView kRolledBack{"rolledBack"};
inline constexpr QLatin1StringView kMore{"more"};
inline constexpr QLatin1StringView kDispId{"dispid"};
inline constexpr QLatin1StringView kAccess{"access"};
inline constexpr QLatin1StringView kArgs{"args"};
inline constexpr QLatin1StringView kResult{"result"};

// Invoke access kinds.
inline constexpr QLatin1StringView kAccessGet{"get"};
inline constexpr QLatin1StringView kAccessPut{"put"};
inline constexpr QLatin1StringView kAccessCall{"call"};

}  // namespace Protocol
