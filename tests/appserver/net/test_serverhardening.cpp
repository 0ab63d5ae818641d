// The real tavrel process: what it refuses on a bound connection, where it
// listens, how its files are created and how safely SQLite writes them.
#include "appserver/net/serversettings.h"
#include "appserver/storage/storage.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/wire/frame.h"
#include "platform/wire/message.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/rawclient.h"
#include "tests/support/tavrel_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace Requests;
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

// The text the server gives for an address beyond this machine.
std::string NotLoopback(const char* address) {
  return QStringLiteral(
             "Адрес --listen %1 не является адресом обратной петли (127.0.0.0/8 или ::1): протокол не проверяет, "
             "кто подключается, и любой, кто доберется до порта, сможет читать и изменять все документы")
      .arg(QString::fromLatin1(address))
      .toStdString();
}

TEST(ListenAddress, OnlyLoopbackAddressesAreAccepted) {
  struct Case {
    const char* Address;
    std::string Error;  // empty: accepted
  };
  const Case cases[] = {
      {"127.0.0.1", ""},
      {"127.10.20.30", ""},
      {"127.255.255.254", ""},
      {"::1", ""},
      {"0.0.0.0", NotLoopback("0.0.0.0")},
      {"::", NotLoopback("::")},
      {"192.168.1.10", NotLoopback("192.168.1.10")},
      {"128.0.0.1", NotLoopback("128.0.0.1")},
      {"::2", NotLoopback("::2")},
      {"fe80::1", NotLoopback("fe80::1")},
      {"::ffff:10.0.0.1", NotLoopback("::ffff:10.0.0.1")},
      {"nowhere", "Неверный адрес --listen: nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Address);
    TServerSettings settings;
    QString text;
    const auto parsed =
        TServerSettings::Parse({"--listen", c.Address, "--database", "/nonexistent/t.sqlite"}, &settings, &text);
    if (c.Error.empty()) {
      EXPECT_EQ(TServerSettings::TParse::Ok, parsed) << text.toStdString();
      EXPECT_EQ(QHostAddress(QString::fromLatin1(c.Address)), settings.Listen);
    } else {
      EXPECT_EQ(TServerSettings::TParse::Error, parsed);
      EXPECT_EQ(c.Error, text.toStdString());
    }
  }
}

TEST(ListenAddress, TheProgramRefusesAnyAddressAtStartAndListensOnIpv6Loopback) {
  QTemporaryDir dir;
  const QString database = dir.filePath("t.sqlite");
  QProcess refused;
  refused.start(TavrelPath(), {"--listen", "0.0.0.0", "--port", "0", "--database", database});
  ASSERT_TRUE(refused.waitForFinished(10000));
  EXPECT_EQ(QProcess::NormalExit, refused.exitStatus());
  EXPECT_EQ(1, refused.exitCode());                              // as any other bad argument
  EXPECT_EQ("", refused.readAllStandardOutput().toStdString());  // never said it listens
  const QString said = QString::fromLocal8Bit(refused.readAllStandardError());
  EXPECT_TRUE(said.contains(QString::fromStdString(NotLoopback("0.0.0.0")))) << said.toStdString();
  EXPECT_FALSE(QFileInfo::exists(database));  // refused before the database is touched

  TavrelProcess server(TestStorage::Sqlite, {"--listen", "::1"});
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHostIPv6, server.Port());
  EXPECT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
}

// The permission bits of a file or folder, -1 when it is not there.
int Mode(const QString& path) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

// A new database, its -wal and -shm files are its owner's only, whatever the
// umask, and so are the folders tavrel creates for it; a folder that exists
// keeps its mode.
TEST(FileModes, ANewDatabaseItsJournalsAndTheFoldersMadeForItAreTheOwnersOnly) {
  // The usual umask, which lets others read what is created; tavrel inherits it.
  struct TUmask {
    mode_t Before = ::umask(022);
    ~TUmask() { ::umask(Before); }
  } umask;
  struct Case {
    const char* What;
    const char* Existing;  // a folder made before the start, "" for none
    int ExistingMode;
    const char* Database;  // below the temporary folder
    QStringList Created;   // folders tavrel must create
  };
  const Case cases[] = {
      {"new folders", "", 0, "data/tavrel/t.sqlite", {"data", "data/tavrel"}},
      {"an existing folder", "shared", 0750, "shared/t.sqlite", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    QTemporaryDir dir;
    if (*c.Existing) {
      ASSERT_TRUE(QDir(dir.path()).mkdir(c.Existing));
      ASSERT_EQ(0, ::chmod(QFile::encodeName(dir.filePath(c.Existing)).constData(), mode_t(c.ExistingMode)));
    }
    const QString database = dir.filePath(c.Database);
    TavrelProcess server;
    server.UseDatabase(database);
    ASSERT_TRUE(server.Start()) << server.Log().toStdString();
    // A connection that has written holds the -wal and -shm files open.
    TRequestClient client;
    ASSERT_TRUE(client.Open(server.Port()));
    const auto bound = client.Ask(Connect(1, RemoteModules::kRdmCommon.ProgId, RemoteModules::kRdmCommon.ClassId));
    ASSERT_TRUE(bound && bound->Ok);
    const auto written = client.Ask(Invoke(2, RemoteModules::kDispNewClientID, TInvokeAccess::Call));
    ASSERT_TRUE(written);
    ASSERT_TRUE(written->Ok) << written->Error.toStdString();

    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
      SCOPED_TRACE(("file " + database + suffix).toStdString());
      EXPECT_EQ(0600, Mode(database + suffix));
    }
    for (const QString& folder : c.Created) {
      SCOPED_TRACE(("folder " + folder).toStdString());
      EXPECT_EQ(0700, Mode(dir.filePath(folder)));
    }
    if (*c.Existing) {
      EXPECT_EQ(c.ExistingMode, Mode(dir.filePath(c.Existing)));
    }
  }
}

// The setting from the command line as a storage opened with it, as each of the
// server's connections does, holds to it: every commit durable unless lowered.
TEST(SqliteSync, FullUnlessLoweredAndTheStorageOpensWithIt) {
  struct Case {
    QStringList Args;
    bool Durable;
  };
  const Case cases[] = {
      {{}, true},
      {{"--sqlite-sync", "full"}, true},
      {{"--sqlite-sync", "normal"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    QTemporaryDir dir;
    TServerSettings settings;
    QString text;
    ASSERT_EQ(TServerSettings::TParse::Ok,
              TServerSettings::Parse(QStringList{"--database", dir.filePath("t.sqlite")} + c.Args, &settings, &text))
        << text.toStdString();
    TStorage storage(settings.Database);
    EXPECT_EQ(c.Durable, storage.CommitsDurable());
    // Lowered, SQLite syncs only at its checkpoints (NORMAL).
    if (!c.Durable) {
      EXPECT_EQ(1, storage.Scalar(QStringLiteral("PRAGMA synchronous")).toInt());
    }
  }
}

TEST(SqliteSync, TheProgramRefusesAnyOtherValueAndListsTheOption) {
  struct Case {
    QStringList Args;
    int ExitCode;
    const char* Says;
  };
  const Case cases[] = {
      {{"--sqlite-sync", "off"}, 1, "Неверное значение --sqlite-sync: off (допустимы full и normal)"},
      {{"--sqlite-sync", "2"}, 1, "Неверное значение --sqlite-sync: 2 (допустимы full и normal)"},
      {{"--sqlite-sync", ""}, 1, "Неверное значение --sqlite-sync:  (допустимы full и normal)"},
      {{"--help"}, 0, "--sqlite-sync <full|normal>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    QTemporaryDir dir;
    QProcess tavrel;
    tavrel.start(TavrelPath(), QStringList{"--port", "0", "--database", dir.filePath("t.sqlite")} + c.Args);
    ASSERT_TRUE(tavrel.waitForFinished(10000));
    EXPECT_EQ(QProcess::NormalExit, tavrel.exitStatus());
    EXPECT_EQ(c.ExitCode, tavrel.exitCode());
    const QString said = QString::fromLocal8Bit(tavrel.readAllStandardError());
    EXPECT_TRUE(said.contains(QString::fromUtf8(c.Says))) << said.toStdString();
  }
}

}  // namespace
