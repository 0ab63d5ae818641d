#pragma once
// The settings of one run of the server, from its command line.

#include "appserver/storage/storage.h"
#include "platform/net/protocol.h"

#include <QHostAddress>
#include <QStringList>

namespace tavrel {

struct TServerSettings {
  QHostAddress Listen = QHostAddress::LocalHost;
  quint16 Port = Protocol::kDefaultPort;
  TDatabaseSettings Database;
  bool Demo = false;
  quint32 MaxFrame = Protocol::kDefaultMaxFrame;          // bytes of one request
  int FrameTimeoutMs = Protocol::kDefaultFrameTimeoutMs;  // a stalled frame is dropped after this

  // Parses the arguments (without the program name). On failure returns false
  // with the reason in "*error"; --help gives false with the usage text.
  static bool Parse(const QStringList& arguments, TServerSettings* settings, QString* error);
  // The SQLite file used when no --database is given, in the user's data folder.
  static QString DefaultDatabasePath();
};

}  // namespace tavrel
