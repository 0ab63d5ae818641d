// The real tavrel process: what it refuses on a bound connection, where it
// listens, how its files are created and how safely SQLite writes them.
#include "appserver/net/serversettings.h"
#include "appserver/storage/storage.h"
#include "platform/data/errors.h"
#include "platform/net/frame.h"
#include "platform/net/message.h"
#include "platform/net/remotemodules.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/tavrel_process.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

using namespace tavrel;

using RemoteModules::TModuleId;

// One request at a time by hand, for what the client never sends.
class TRequestClient {
 public:
  bool Open(quint16 port) {
    FSocket.connectToHost(QHostAddress::LocalHost, port);
    return FSocket.waitForConnected(5000);
  }
  // The reply to "request", or nothing when the connection closes first.
  std::optional<TReply> Ask(const TRequest& request) {
    FSocket.write(Frame::Encode(MessageCodec::EncodeRequest(request)));
    FSocket.waitForBytesWritten(5000);
    QDeadlineTimer deadline(10000);
    QByteArray payload;
    for (;;) {
      if (FReader.Next(&payload) == Frame::TFrameReader::Status::Ready) return MessageCodec::DecodeReply(payload);
      if (deadline.hasExpired() || FSocket.state() != QAbstractSocket::ConnectedState) return std::nullopt;
      if (FSocket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
        FReader.Append(FSocket.readAll());
    }
  }

 private:
  QTcpSocket FSocket;
  Frame::TFrameReader FReader{1u << 30};
};

TRequest Connect(quint64 id, const QString& server, const QString& guid) {
  TRequest r;
  r.Op = TRequestOp::Connect;
  r.Id = id;
  r.Server = server;
  r.Guid = guid;
  return r;
}

TRequest Invoke(quint64 id, int dispId, TInvokeAccess access) {
  TRequest r;
  r.Op = TRequestOp::Invoke;
  r.Id = id;
  r.DispId = dispId;
  r.Access = access;
  return r;
}

class BoundConnectionTest : public ::testing::TestWithParam<TestStorage> {};

// A second connect, whatever it names, is refused and the first module stays
// bound: its new document is still there and its members still answer.
TEST_P(BoundConnectionTest, ASecondConnectIsRefusedAndTheFirstModuleGoesOn) {
  TavrelProcess server(GetParam());
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  TRequestClient client;
  ASSERT_TRUE(client.Open(server.Port()));
  quint64 id = 1;
  const auto bound = client.Ask(Connect(id++, RemoteModules::kRdmDoc.ProgId, RemoteModules::kRdmDoc.ClassId));
  ASSERT_TRUE(bound);
  ASSERT_TRUE(bound->Ok) << bound->Error.toStdString();
  const auto newDoc = client.Ask(Invoke(id++, RemoteModules::kDispNewDoc, TInvokeAccess::Call));
  ASSERT_TRUE(newDoc);
  ASSERT_TRUE(newDoc->Ok) << newDoc->Error.toStdString();

  struct Case {
    const char* What;
    QString Server, Guid;
  };
  const Case cases[] = {
      {"the same module", RemoteModules::kRdmDoc.ProgId, RemoteModules::kRdmDoc.ClassId},
      {"another module", RemoteModules::kRdmCommon.ProgId, RemoteModules::kRdmCommon.ClassId},
      {"an unknown module", "Tavrel.rdmNothing", RemoteModules::kRdmCommon.ClassId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const quint64 connectId = id++;
    const auto again = client.Ask(Connect(connectId, c.Server, c.Guid));
    ASSERT_TRUE(again) << "the connection was closed";
    EXPECT_EQ(connectId, again->Id);
    EXPECT_FALSE(again->Ok);
    EXPECT_EQ("Соединение уже связано с модулем Tavrel.rdmDoc", again->Error.toStdString());

    // Still rdmDoc's DocSumma (rdmCommon's member 1 is a call that gives an
    // integer) over the document NewDoc started: a currency.
    const auto summa = client.Ask(Invoke(id++, RemoteModules::kDispDocSumma, TInvokeAccess::Get));
    ASSERT_TRUE(summa);
    ASSERT_TRUE(summa->Ok) << summa->Error.toStdString();
    EXPECT_EQ(TVarType::Currency, summa->Result.Type());
    EXPECT_EQ(Currency(), summa->Result.AsCurrency());
  }
  EXPECT_FALSE(server.Log().contains(QStringLiteral("Внутренняя ошибка"))) << server.Log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Storages, BoundConnectionTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
