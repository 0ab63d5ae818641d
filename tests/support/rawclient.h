#pragma once
// A client of the real server that writes frames by hand and reads replies
// only when asked to: for what the program's own client never sends, and for
// peers that misbehave (that pipeline, stall, or take no replies).

#include "platform/net/remotemodules.h"
#include "platform/wire/frame.h"
#include "platform/wire/message.h"

#include <QTcpSocket>
#include <optional>

class TRawClient {
 public:
  bool Open(quint16 port);
  // Writes all of "bytes", waiting for each megabyte to leave; false when the
  // server closed the connection first.
  bool SendBytes(const QByteArray& bytes);
  bool Send(const TRequest& request) { return SendBytes(Frame::Encode(MessageCodec::EncodeRequest(request))); }
  // The next reply, also one that came just before the server closed; nothing
  // when the connection is closed with none left, or "ms" pass first.
  std::optional<TReply> Read(int ms = 5000);
  // Whether the server has not closed it yet, as far as has arrived by now.
  bool StillOpen();
  bool WaitClosed(int ms);

 private:
  QTcpSocket FSocket;
  Frame::TFrameReader FReader{1u << 30};
};

// The request that binds a connection to "module".
TRequest ConnectRequest(const RemoteModules::TModuleId& module, quint64 id = 1);

// Requests as a client sends them, for tests that write them by hand.
namespace Requests {
TRequest Connect(quint64 id, const QString& server, const QString& guid);
TRequest Records(quint64 id, const QString& provider, TParamList params = {});
TRequest Apply(quint64 id, const QString& provider, TDelta delta, int maxErrors = -1);
TRequest Invoke(quint64 id, int dispId, TInvokeAccess access, std::vector<Variant> args = {});
}  // namespace Requests
