/*
 * Copies one settings record into a connection through its setters; the module supplies both the
 * server name (ProgId) and the server GUID (ClassId).
 */
#include "server/ServerSettings.h"

#include "platform/net/socketconnection.h"

namespace ServerSettings {

void Configure(TSocketConnection& connection, const TConnectionSettings& settings) {
  connection.setObjectName(settings.Name);
  connection.SetAddress(settings.Address);
  connection.SetPort(settings.Port);
  connection.SetServerName(settings.Module.ProgId);
  connection.SetServerGUID(settings.Module.ClassId);
}

}  // namespace ServerSettings
