#pragma once
// The settings of one run of the server, from its command line.

#include "appserver/storage/storage.h"
#include "platform/wire/protocol.h"

#include <QHostAddress>
#include <QStringList>

namespace tavrel {

inline constexpr int kDefaultMaxConnections = 256;
// Changes of one apply at most: an apply holds SQLite's one writer for all of
// its changes, and every other save waits for it (a few tenths of a second
// at this size). A document's lines come a few at a time.
inline constexpr int kDefaultMaxApplyChanges = 50'000;
// How long a request waits for a database connection when all are lent.
inline constexpr int kDbConnectionWaitMs = 20'000;

// What peers can make the server hold in memory, at most: together under half
// a gigabyte whatever they send.
// - The values one request decodes into, and all requests decoding at once.
inline constexpr qint64 kRequestDecodeBytes = 64ll << 20;
inline constexpr qint64 kSharedDecodeBytes = 128ll << 20;
// - Frames of requests received and not yet handled, of all connections,
//   beyond the first kOwnFrameBytes of each.
inline constexpr qint64 kFrameBudgetBytes = 256ll << 20;
inline constexpr qint64 kOwnFrameBytes = 64 << 10;
// - Replies not yet taken by their client, per connection: no further request
//   of it is read until they are down to half of this.
inline constexpr qint64 kUnsentReplyBytes = 4 << 20;
// - The parts of a long list read on while its client takes none, so that the
//   request gives its database connection back instead of waiting with it:
//   per connection, and of all connections together. Beyond either the list
//   is refused.
inline constexpr qint64 kHeldListBytes = 32ll << 20;
inline constexpr qint64 kHeldListsBytes = 64ll << 20;

struct TServerSettings {
  QHostAddress Listen = QHostAddress::LocalHost;
  quint16 Port = Protocol::kDefaultPort;  // 0: a free port of the system's choosing
  TDatabaseSettings Database;
  bool Demo = false;
  quint32 MaxFrame = Protocol::kDefaultMaxFrame;          // bytes of one request
  int FrameTimeoutMs = Protocol::kDefaultFrameTimeoutMs;  // a stalled frame is dropped after this
  int MaxConnections = kDefaultMaxConnections;            // open at once; one more is refused
  int MaxApplyChanges = kDefaultMaxApplyChanges;          // of one apply; more are refused
  // Database connections at most, shared by all client connections and lent per
  // request: the database's own default (TStorage::DefaultConnections) unless told.
  int DbConnections = TStorage::DefaultConnections(Database);

  enum class TParse { Ok, Help, Error };
  // Parses the arguments (without the program name). Error: the reason is in
  // "*text"; Help: "*text" holds the usage text.
  static TParse Parse(const QStringList& arguments, TServerSettings* settings, QString* text);
  // The SQLite file used when no --database is given, in the user's data folder.
  static QString DefaultDatabasePath();
};

}  // namespace tavrel
