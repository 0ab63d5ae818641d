// One connection's requests handled by the session itself, without a socket:
// the real modules over a pool of one database connection, the parts of a long
// list caught as the connection worker would send them. The fixture's own
// connection (ModuleTestBase) looks at what is stored.
#include "appserver/modules/rdmcommon.h"
#include "appserver/net/session.h"
#include "appserver/storage/storagepool.h"
#include "platform/net/remotemodules.h"
#include "platform/wire/message.h"
#include "tests/appserver/deltabuilder.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/rawclient.h"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Requests;
using namespace tavrel;

using RemoteModules::kRdmCommon;
using RemoteModules::kRdmDoc;

const QDate kDay(2024, 5, 20);
// Short, so that a request kept waiting for the connection the test holds
// fails fast with the pool's own text.
constexpr int kPoolWaitMs = 200;

const char* const kNotBound = "Соединение не связано с модулем сервера: сначала нужен запрос connect";

// "id: ok", or "id: the error's text".
std::string Outcome(const TReply& reply) {
  return std::to_string(reply.Id) + ": " + (reply.Ok ? std::string("ok") : reply.Error.toStdString());
}

// A reply's rows as the client reads them, whichever form the session gave them in.
TDataPacket PacketOf(const TReply& reply) {
  const TReply read = MessageCodec::DecodeReply(MessageCodec::EncodeReply(reply));
  if (!read.Packet) {
    ADD_FAILURE() << "reply " << reply.Id << " carries no packet";
    return {};
  }
  return *read.Packet;
}

TParamList Period(QDate first, QDate last) { return {{"FromDate", Variant(first)}, {"ToDate", Variant(last)}}; }

class SessionTest : public ModuleTestBase {
 protected:
  void SetUp() override {
    ModuleTestBase::SetUp();
    Pool = std::make_unique<TStoragePool>(Settings, 1, kPoolWaitMs);
    Session = std::make_unique<TSession>(*Pool);
  }
  void TearDown() override {
    Session.reset();
    Pool.reset();
    ModuleTestBase::TearDown();
  }

  // The reply to "request"; the parts sent ahead of it are in Parts.
  TReply Ask(const TRequest& request) {
    Parts.clear();
    return Session->Handle(request, [this](const TReply& part) { Parts.push_back(part); });
  }

  // Binds the session to rdmDoc with a new document of one line, 2 x 3.5.
  void StartDocumentWithALine() {
    ASSERT_EQ("1: ok", Outcome(Ask(ConnectRequest(kRdmDoc, 1))));
    ASSERT_EQ("2: ok", Outcome(Ask(Invoke(2, RemoteModules::kDispNewDoc, TInvokeAccess::Call))));
    const TReply posted = Ask(Apply(3, "dspBody", BodyLine(1, "Гвозди", "2", "3.5")));
    ASSERT_EQ("3: ok", Outcome(posted));
    ASSERT_EQ("", Errors(posted.Apply.value()));
    ASSERT_EQ(1, LineCount());
  }
  TDelta BodyLine(int num, const char* content, const char* count, const char* price) {
    return TDeltaBuilder(Doc->GetRecords("dspBody", {}).Fields)
        .Insert({{"LINE_NUM", Variant(int32_t(num))},
                 {"CONTENT", content},
                 {"COUNT_NUM", Cur(count)},
                 {"PRICE", Cur(price)}});
  }
  int HeldDrafts() { return Storage->Scalar(QStringLiteral("SELECT COUNT(*) FROM drafts")).toInt(); }

  std::unique_ptr<TStoragePool> Pool;
  std::unique_ptr<TSession> Session;
  std::vector<TReply> Parts;
};

// Until a connect binds it, the session answers nothing else, and neither a
// refused connect nor its refusals need a database connection: the test holds
// the pool's only one while they are answered.
TEST_P(SessionTest, BeforeAConnectOnlyAConnectToAKnownModuleIsAnswered) {
  {
    const TStoragePool::TLease held = Pool->Borrow();
    const TRequest early[] = {
        Records(11, "dspClient"),
        Apply(12, "dspClient", TDelta()),
        Invoke(13, RemoteModules::kDispNewClientID, TInvokeAccess::Call),
    };
    for (const TRequest& request : early) {
      const TReply reply = Ask(request);
      EXPECT_EQ(std::to_string(request.Id) + ": " + kNotBound, Outcome(reply));
      EXPECT_FALSE(reply.Packet || reply.Apply);
    }

    struct Case {
      const char* What;
      TRequest Request;
      const char* Expected;
    };
    const Case refused[] = {
        {"unknown name", Connect(21, "Tavrel.rdmNothing", kRdmCommon.ClassId),
         "21: Сервер приложений 'Tavrel.rdmNothing' не зарегистрирован"},
        {"class id of another module", Connect(22, kRdmCommon.ProgId, kRdmDoc.ClassId),
         "22: Идентификатор класса {CA38355C-4D18-11D6-B0C0-001022FE327D} не соответствует серверу приложений "
         "Tavrel.rdmCommon"},
    };
    for (const Case& c : refused) {
      SCOPED_TRACE(c.What);
      EXPECT_EQ(c.Expected, Outcome(Ask(c.Request)));
      EXPECT_FALSE(Session->Bound());
      EXPECT_TRUE(Session->ModuleName().isEmpty());
      EXPECT_EQ(std::string("23: ") + kNotBound,
                Outcome(Ask(Invoke(23, RemoteModules::kDispNewClientID, TInvokeAccess::Call))));
    }

    EXPECT_EQ("24: ok", Outcome(Ask(ConnectRequest(kRdmCommon, 24))));
    EXPECT_TRUE(Session->Bound());
    EXPECT_EQ(kRdmCommon.ProgId, Session->ModuleName());
  }
  // Bound, over the connection given back.
  const TReply id = Ask(Invoke(25, RemoteModules::kDispNewClientID, TInvokeAccess::Call));
  EXPECT_EQ("25: ok", Outcome(id));
  EXPECT_EQ(TVarType::Integer, id.Result.Type());
}

// Each kind of request is answered under its own id with its own kind of
// result, whatever the ids before it were.
TEST_P(SessionTest, RecordsApplyAndInvokeAreEachAnsweredUnderTheirId) {
  const quint64 kLarge = 0xFFFF'FFFF'FFFFull;
  ASSERT_EQ("900: ok", Outcome(Ask(ConnectRequest(kRdmDoc, 900))));
  EXPECT_EQ("7: ok", Outcome(Ask(Invoke(7, RemoteModules::kDispNewDoc, TInvokeAccess::Call))));

  const TReply empty = Ask(Records(kLarge, "dspBody"));
  EXPECT_EQ(std::to_string(kLarge) + ": ok", Outcome(empty));
  EXPECT_EQ("", Dump(PacketOf(empty)));

  const TReply applied = Ask(Apply(5, "dspBody", BodyLine(1, "Гвозди", "2", "3.5")));
  EXPECT_EQ("5: ok", Outcome(applied));
  ASSERT_TRUE(applied.Apply);
  EXPECT_EQ("", Errors(*applied.Apply));
  EXPECT_FALSE(applied.Packet);

  const TReply body = Ask(Records(5, "dspBody"));  // an id used before is the client's business
  EXPECT_EQ("5: ok", Outcome(body));
  EXPECT_EQ("1|Гвозди|2|3.5", Dump(PacketOf(body)));
  EXPECT_FALSE(body.Apply);

  const TReply summa = Ask(Invoke(6, RemoteModules::kDispDocSumma, TInvokeAccess::Get));
  EXPECT_EQ("6: ok", Outcome(summa));
  EXPECT_EQ(Variant(Cur("7")), summa.Result);
  EXPECT_FALSE(summa.Packet || summa.Apply);
  EXPECT_TRUE(Parts.empty());
}

// A list longer than a part leaves in parts under the request's id, each with
// More set, the reply after them without it; together, in order, they are the
// list the module gives in one piece. Without a receiver of parts it is one reply.
TEST_P(SessionTest, ALongDocumentListComesInPartsThatTogetherAreTheWholeList) {
  const int a = AddClient("Поставщик"), b = AddClient("Получатель");
  constexpr int kDocuments = 2 * TRdmCommon::kRowsPerPart + 9;
  {
    TWriteTransaction transaction(*Storage);
    for (int d = 1; d <= kDocuments; ++d) {
      Storage->Run(
          QStringLiteral("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, ?, ?)"),
          {d, QStringLiteral("ТН-%1").arg(d * 7919 % 100003, 6, 10, QChar('0')),
           Storage->DateParam(kDay.addDays(d % 5)), d % 2 ? a : b, d % 2 ? b : a});
      Storage->Run(QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (?, ?)"), {d, qint64(d) * 10001});
    }
    transaction.Commit();
  }
  const TParamList period = Period(kDay, kDay.addDays(4));
  const TDataPacket expected = DocList(kDay, kDay.addDays(4));
  ASSERT_EQ(size_t(kDocuments), expected.Rows.size());

  ASSERT_EQ("1: ok", Outcome(Ask(ConnectRequest(kRdmCommon, 1))));
  const TReply last = Ask(Records(77, "dspDocList", period));
  ASSERT_FALSE(Parts.empty());
  TDataPacket whole;
  for (const TReply& part : Parts) {
    EXPECT_EQ("77: ok", Outcome(part));
    EXPECT_TRUE(part.More);
    const TDataPacket rows = PacketOf(part);
    EXPECT_EQ(expected.Fields, rows.Fields);
    whole.Rows.insert(whole.Rows.end(), rows.Rows.begin(), rows.Rows.end());
  }
  EXPECT_EQ("77: ok", Outcome(last));
  EXPECT_FALSE(last.More);
  const TDataPacket lastRows = PacketOf(last);
  EXPECT_EQ(expected.Fields, lastRows.Fields);
  whole.Fields = lastRows.Fields;
  whole.Rows.insert(whole.Rows.end(), lastRows.Rows.begin(), lastRows.Rows.end());
  EXPECT_EQ(Dump(expected), Dump(whole));

  const TReply single = Session->Handle(Records(78, "dspDocList", period));
  EXPECT_EQ("78: ok", Outcome(single));
  EXPECT_FALSE(single.More);
  EXPECT_EQ(Dump(expected), Dump(PacketOf(single)));

  // The session goes on after both.
  const TReply name = Ask(Invoke(79, RemoteModules::kDispClientName, TInvokeAccess::Get, {Variant(int32_t(b))}));
  EXPECT_EQ("79: ok", Outcome(name));
  EXPECT_EQ("Получатель", name.Result.AsString().toStdString());
  EXPECT_TRUE(Parts.empty());
}

// What a module raises, and a database connection the pool cannot lend in
// time, come back as an error reply with the text and nothing else; the
// session then serves the next request over a database connection not left
// inside a transaction.
TEST_P(SessionTest, AFailedRequestIsAnErrorReplyWithItsTextAndTheSessionGoesOn) {
  ASSERT_EQ("1: ok", Outcome(Ask(ConnectRequest(kRdmCommon, 1))));
  const int first = Ask(Invoke(2, RemoteModules::kDispNewClientID, TInvokeAccess::Call)).Result.AsInteger();
  struct Case {
    const char* What;
    TRequest Request;
    const char* Expected;
  };
  const Case cases[] = {
      {"records of an unknown provider", Records(10, "dspNothing"), "10: Провайдер 'dspNothing' не найден"},
      {"a list without its period", Records(11, "dspDocList"), "11: Не задан параметр 'FromDate'"},
      {"a list with a text for a date", Records(12, "dspDocList", {{"FromDate", "вчера"}, {"ToDate", Variant(kDay)}}),
       "12: Параметр 'FromDate' должен быть датой"},
      {"apply to an unknown provider", Apply(13, "dspNothing", TDelta()), "13: Провайдер 'dspNothing' не найден"},
      {"an unknown member", Invoke(14, 99, TInvokeAccess::Call), "14: Метод с номером 99 не найден"},
      {"a member with the wrong access", Invoke(15, RemoteModules::kDispNewClientID, TInvokeAccess::Get),
       "15: Член 1 вызывается как 'call', а не 'get'"},
      {"a member short of arguments", Invoke(16, RemoteModules::kDispClientName, TInvokeAccess::Get),
       "16: Член 4 принимает аргументов: 1, передано: 0"},
  };
  int next = first + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TReply failed = Ask(c.Request);
    EXPECT_EQ(c.Expected, Outcome(failed));
    EXPECT_FALSE(failed.Packet || failed.Apply || failed.More);
    EXPECT_TRUE(failed.EncodedPacket.isEmpty());
    EXPECT_TRUE(failed.Result.IsNull());
    EXPECT_TRUE(Parts.empty());

    const TReply after = Ask(Invoke(c.Request.Id + 100, RemoteModules::kDispNewClientID, TInvokeAccess::Call));
    EXPECT_EQ(std::to_string(c.Request.Id + 100) + ": ok", Outcome(after));
    EXPECT_EQ(next++, after.Result.AsInteger());
  }

  {
    const TStoragePool::TLease held = Pool->Borrow();
    EXPECT_FALSE(held->InTransaction());
    EXPECT_EQ("30: Все соединения с базой данных заняты (1): сервер перегружен, повторите действие позже",
              Outcome(Ask(Invoke(30, RemoteModules::kDispNewClientID, TInvokeAccess::Call))));
  }
  const TReply after = Ask(Invoke(31, RemoteModules::kDispNewClientID, TInvokeAccess::Call));
  EXPECT_EQ("31: ok", Outcome(after));
  EXPECT_EQ(next, after.Result.AsInteger());
}

// A bound session is bound for good: a second connect, whatever it names, is
// refused under its id, and the first module keeps its new document.
TEST_P(SessionTest, ASecondConnectIsRefusedAndTheFirstModuleKeepsWhatItHolds) {
  StartDocumentWithALine();
  struct Case {
    const char* What;
    TRequest Request;
  };
  const Case cases[] = {
      {"the same module", ConnectRequest(kRdmDoc, 40)},
      {"another module", ConnectRequest(kRdmCommon, 41)},
      {"an unknown module", Connect(42, "Tavrel.rdmNothing", kRdmCommon.ClassId)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(std::to_string(c.Request.Id) + ": Соединение уже связано с модулем Tavrel.rdmDoc",
              Outcome(Ask(c.Request)));
    EXPECT_EQ(kRdmDoc.ProgId, Session->ModuleName());
    EXPECT_EQ(1, LineCount());
    // rdmDoc's DocSumma over the document it holds (rdmCommon's member 1 is a
    // call that gives an integer).
    const TReply summa = Ask(Invoke(c.Request.Id + 10, RemoteModules::kDispDocSumma, TInvokeAccess::Get));
    EXPECT_EQ(std::to_string(c.Request.Id + 10) + ": ok", Outcome(summa));
    EXPECT_EQ(Variant(Cur("7")), summa.Result);
  }
}

// The session's end closes its module over a database connection lent for
// it: a new document whose header never came leaves neither lines nor its
// holding, a stored one keeps its lines.
TEST_P(SessionTest, TheSessionsEndDropsANewDocumentsLinesButNotAStoredOnes) {
  const int a = AddClient("Альфа"), b = AddClient("Бета");
  for (const bool headerStored : {false, true}) {
    SCOPED_TRACE(headerStored ? "header stored" : "header never sent");
    Session = std::make_unique<TSession>(*Pool);
    StartDocumentWithALine();
    if (headerStored) {
      const TReply title = Ask(Apply(4, "dspTitle", TitleInsert("1", kDay, a, b), 0));
      ASSERT_EQ("4: ok", Outcome(title));
      ASSERT_EQ("", Errors(title.Apply.value()));
    }
    EXPECT_EQ(headerStored ? 0 : 1, HeldDrafts());
    Session.reset();
    EXPECT_EQ(headerStored ? 1 : 0, LineCount());
    EXPECT_EQ(0, HeldDrafts());
  }
}

// With no database connection to be had at its end, the session still ends:
// the new document's lines and holding stay for the holding to lapse and a
// start of the server to sweep them.
TEST_P(SessionTest, ASessionEndingWithoutADatabaseConnectionLeavesTheDraftHeld) {
  StartDocumentWithALine();
  {
    const TStoragePool::TLease held = Pool->Borrow();
    Session.reset();
  }
  EXPECT_EQ(1, LineCount());
  EXPECT_EQ(1, HeldDrafts());
}

// A cut database connection fails the request that meets it and is not given
// back: the next request gets a new one, and the module still holds its new
// document.
TEST_P(SessionTest, ALostDatabaseConnectionIsReplacedAndTheModuleKeepsItsDocument) {
  if (GetParam() != TestStorage::Postgres) GTEST_SKIP() << "an SQLite database is a file: its connection is not cut";
  StartDocumentWithALine();
  // Every other backend of the database, the pool's one among them.
  const QString others = QStringLiteral(
      " FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"
      " AND backend_type = 'client backend'");
  ASSERT_GT(Storage->Scalar(QStringLiteral("SELECT COUNT(pg_terminate_backend(pid))") + others).toInt(), 0);
  QDeadlineTimer deadline(5000);
  while (Storage->Scalar(QStringLiteral("SELECT COUNT(*)") + others).toInt() > 0 && !deadline.hasExpired())
    QThread::msleep(20);

  const TReply lost = Ask(Invoke(50, RemoteModules::kDispDocSumma, TInvokeAccess::Get));
  EXPECT_FALSE(lost.Ok);
  EXPECT_TRUE(lost.Error.endsWith(QStringLiteral(": нет связи с базой данных"))) << lost.Error.toStdString();
  EXPECT_EQ(0, Pool->OpenCount());

  const TReply summa = Ask(Invoke(51, RemoteModules::kDispDocSumma, TInvokeAccess::Get));
  EXPECT_EQ("51: ok", Outcome(summa));
  EXPECT_EQ(Variant(Cur("7")), summa.Result);
  EXPECT_EQ(1, Pool->OpenCount());
  Session.reset();
  EXPECT_EQ(0, LineCount());
}

INSTANTIATE_TEST_SUITE_P(Storages, SessionTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
