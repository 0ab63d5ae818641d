// The wait cursor while a call to the server is outstanding: a stand-in
// server answers, refuses, garbles or stays silent; the cursor is looked at
// from the connection's own handlers, which run inside the call, and after
// the call has returned or raised.
#include "platform/data/errors.h"
#include "platform/net/socketconnection.h"
#include "platform/ui/application.h"
#include "tests/support/fakepeer.h"

#include <QCursor>
#include <QGuiApplication>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

// The override cursor's shape, or nothing when no override cursor is set.
std::optional<Qt::CursorShape> Override() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  if (!cursor) return std::nullopt;
  return cursor->shape();
}

// What the cursor was at each point a case looks at it.
struct TSeen {
  std::optional<Qt::CursorShape> AfterConnect;      // inside the connect of the first call
  std::optional<Qt::CursorShape> NestedCallEnded;   // inside it still, after a call of its own
  std::optional<Qt::CursorShape> BeforeDisconnect;  // inside a call that broke
  QString Error;                                    // the message the call raised, if any
  quint16 Port = 0;                                 // where the connection went
};

// Makes one dispatch call through a fresh connection to a peer running "script";
// an application-wide cross cursor stands for an override set before the call.
TSeen CallWhileOverridden(const TFakePeer::Script& script, bool reachable = true) {
  TFakePeer peer(script);
  const quint16 port = reachable ? peer.Start() : ClosedPort();
  TSocketConnection connection;
  connection.SetPort(port);
  connection.SetServerName(QStringLiteral("Tavrel.rdmCommon"));
  connection.SetReplyTimeoutMs(300);
  TSeen seen;
  seen.Port = port;
  connection.AfterConnect = [&](TSocketConnection& c) {
    seen.AfterConnect = Override();
    c.AppServer().Call(7, {Variant(1)});  // a request of its own, nested in the outer wait
    seen.NestedCallEnded = Override();
  };
  connection.BeforeDisconnect = [&](TSocketConnection&) { seen.BeforeDisconnect = Override(); };

  QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
  try {
    connection.AppServer().Call(1, {Variant(42)});
  } catch (const Exception& e) {
    seen.Error = e.Message();
  }
  EXPECT_EQ(Override(), Qt::CrossCursor) << "the override set before the call is back after it";
  QGuiApplication::restoreOverrideCursor();
  EXPECT_EQ(Override(), std::nullopt) << "every wait cursor set was taken off again";
  connection.BeforeDisconnect = nullptr;
  return seen;
}

// Answers the connect and the nested call; the outer call (dispatch 1) gets "outer".
TFakePeer::Script OuterCall(std::function<QByteArray(const TRequest&)> outer) {
  return [outer](const TRequest& q, int) {
    if (q.Op == TRequestOp::Invoke && q.DispId == 1) return outer(q);
    return TFakePeer::Normal(q);
  };
}

TEST(WaitCursor, IsTheWaitCursorDuringEveryCallAndRestoredHoweverItEnds) {
  TApplication app;
  const struct {
    const char* Ending;
    TFakePeer::Script Script;
    bool Broke;     // the connection breaks under the call (BeforeDisconnect runs inside it)
    QString Error;  // what the call raises: the whole text, or its beginning followed by "..."
  } cases[] = {
      {"a reply", OuterCall([](const TRequest& q) { return TFakePeer::Ok(q, Variant(5)); }), false, {}},
      {"a refusal", OuterCall([](const TRequest& q) { return TFakePeer::Error(q, QStringLiteral("Документ занят")); }),
       false, QStringLiteral("Документ занят")},
      {"silence", OuterCall([](const TRequest&) { return QByteArray(); }), true,
       QStringLiteral("Сервер приложений 127.0.0.1:%1 не ответил за 0,3 с")},
      {"a garbled reply", OuterCall([](const TRequest&) { return TFakePeer::kThenClose; }), true,
       QStringLiteral("Неверный ответ сервера приложений 127.0.0.1:%1: ...")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ending);
    const TSeen seen = CallWhileOverridden(c.Script);
    EXPECT_EQ(seen.AfterConnect, Qt::WaitCursor);
    EXPECT_EQ(seen.NestedCallEnded, Qt::WaitCursor) << "a nested call's end must not end the outer wait";
    EXPECT_EQ(seen.BeforeDisconnect, c.Broke ? std::optional(Qt::WaitCursor) : std::nullopt);
    const QString expected = c.Error.contains(u'%') ? c.Error.arg(seen.Port) : c.Error;
    if (expected.endsWith(QStringLiteral("...")))
      EXPECT_TRUE(seen.Error.startsWith(expected.chopped(3))) << seen.Error.toStdString();
    else
      EXPECT_EQ(seen.Error, expected);
  }
}

TEST(WaitCursor, NobodyListeningRestoresTheCursorWithTheConnectError) {
  TApplication app;
  const TSeen seen = CallWhileOverridden(TFakePeer::Script(), false);
  EXPECT_EQ(seen.AfterConnect, std::nullopt);
  EXPECT_EQ(seen.Error, QStringLiteral("Не удается подключиться к серверу приложений 127.0.0.1:%1").arg(seen.Port));
}

TEST(WaitCursor, WithoutTheApplicationObjectNoCursorIsSet) {
  std::optional<TApplication> app(std::in_place);
  app.reset();  // its wait hook goes with it
  const TSeen seen = CallWhileOverridden(OuterCall([](const TRequest& q) { return TFakePeer::Ok(q); }));
  EXPECT_EQ(seen.AfterConnect, Qt::CrossCursor);
  EXPECT_EQ(seen.Error, QString());
}

}  // namespace
