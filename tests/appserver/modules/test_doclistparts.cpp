// The document list over the wire from the real tavrel: in parts of
// kRowsPerPart rows as the statement gives them, the documents without a
// stored total last, every value exact, in both of the client's forms.
#include "appserver/modules/rdmcommon.h"
#include "appserver/storage/doclist.h"
#include "appserver/storage/postgres/postgresdoclist.h"
#include "appserver/storage/storage.h"
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/net/socketconnection.h"
#include "platform/wire/message.h"
#include "tests/appserver/moduletestbase.h"
#include "tests/support/rawclient.h"
#include "tests/support/tavrel_process.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace tavrel;

const QDate kFirst(2026, 3, 1);
constexpr int kDays = 40;
constexpr int kClients = 7;
// Two full parts and a short last one, the last of them computed from lines.
constexpr int kDocuments = 2 * TRdmCommon::kRowsPerPart + 9;
constexpr int kUnsummed = 5;
constexpr qint64 kMostRaw = std::numeric_limits<qint64>::max();

struct TExpected {
  QString Num, From, To;
  QDate Date;
  Currency Sum;
};

QString ClientName(int c) { return QStringLiteral("ООО «Промторг %1»").arg(c * 7919); }

// The period's documents as written: a sum of every sign and size with four
// decimals, the largest a currency holds among them, some dated outside.
std::map<int, TExpected> Fill(const QString& databaseArg) {
  TStorage storage(TDatabaseSettings::Parse(databaseArg));
  TWriteTransaction transaction(storage);
  for (int c = 1; c <= kClients; ++c)
    storage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)"), {c, ClientName(c)});
  std::map<int, TExpected> inPeriod;
  for (int d = 1; d <= kDocuments + 20; ++d) {
    TExpected e;
    e.Num = QStringLiteral("ТН-%1").arg(d * 7 % 1000003, 7, 10, QChar('0'));
    e.Date = d > kDocuments ? kFirst.addDays(-1 - d % 3) : kFirst.addDays(d % kDays);
    const int from = 1 + d % kClients, to = 1 + (d + 3) % kClients;
    e.From = ClientName(from);
    e.To = ClientName(to);
    storage.Run(
        QStringLiteral("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, ?, ?)"),
        {d, e.Num, storage.DateParam(e.Date), from, to});
    if (d > kDocuments - kUnsummed && d <= kDocuments) {
      // No stored total: 3 x 1.0001 + 0.0003 x 2 from the lines.
      storage.Run(
          QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, ?, ?, ?, ?)"),
          {d, 1, QStringLiteral("Гвозди"), qint64(30000), qint64(10001)});
      storage.Run(
          QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, ?, ?, ?, ?)"),
          {d, 2, QStringLiteral("Шайбы"), qint64(3), qint64(20000)});
      e.Sum = Currency::FromRaw(30003 + 6);
    } else {
      const qint64 raw = d == 17 ? kMostRaw : d == 18 ? -kMostRaw : (d % 2 ? 1 : -1) * qint64(d) * 1000003;
      storage.Run(QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (?, ?)"), {d, raw});
      e.Sum = Currency::FromRaw(raw);
    }
    if (d <= kDocuments) inPeriod.emplace(d, e);
  }
  transaction.Commit();
  return inPeriod;
}

// The documents in the order the list's statement gives them (PostgreSQL's
// own for the period on PostgreSQL), then those without a stored total in
// theirs.
std::vector<int> StatementOrder(const QString& databaseArg, QDate first, QDate last, bool postgres) {
  TStorage storage(TDatabaseSettings::Parse(databaseArg));
  std::vector<int> summed, unsummed;
  QString sql =
      QString::fromLatin1(postgres ? DocListPostgresStatement(storage, first, last) : QByteArray(kDocListStatement));
  sql.replace(QStringLiteral("$1"), QStringLiteral("?")).replace(QStringLiteral("$2"), QStringLiteral("?"));
  TCursor& c = storage.Select(sql, {storage.DateParam(first), storage.DateParam(last)});
  const TCursorScope finish(c);
  while (c.Next()) (c.IsNull(5) ? unsummed : summed).push_back(int(c.Integer(0)));
  summed.insert(summed.end(), unsummed.begin(), unsummed.end());
  return summed;
}

// A connection of the test's own to the PostgreSQL database of "url", for
// statements that are not prepared; closed when "use" returns.
template <class TUse>
void WithPostgres(const TDatabaseSettings& s, TUse use) {
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("direct"));
    db.setHostName(s.Host);
    db.setPort(s.Port);
    db.setUserName(s.User);
    db.setPassword(s.Password);
    db.setDatabaseName(s.Database);
    if (db.open())
      use(db);
    else
      ADD_FAILURE() << db.lastError().text().toStdString();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("direct"));
}

template <class TUse>
void WithPostgres(const QString& url, TUse use) {
  WithPostgres(TDatabaseSettings::Parse(url), use);
}

// The list's statement has no order of its own: its rows come in its plan's
// order. Statistics gathered at once keep that plan, where PostgreSQL's own
// analysis of the new rows, run whenever it comes to it, could change it
// between the test's reading of the order and the server's.
void FixPlan(const QString& url) {
  WithPostgres(url, [](QSqlDatabase& db) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(QStringLiteral("ANALYZE"))) << q.lastError().text().toStdString();
  });
}

// Ends the server's sessions of its database, as a restart of the cluster does.
void CutDatabaseSessions(const QString& url) {
  WithPostgres(url, [](QSqlDatabase& db) {
    QSqlQuery q(db);
    const QString others =
        QStringLiteral(" FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT pg_terminate_backend(pid)") + others));
    for (int waited = 0; waited < 5000; waited += 20) {
      if (q.exec(QStringLiteral("SELECT COUNT(*)") + others) && q.next() && q.value(0).toInt() == 0) break;
      QThread::msleep(20);
    }
  });
}

class DocListPartsTest : public ::testing::TestWithParam<TestStorage> {
 protected:
  void SetUp() override {
    Server = std::make_unique<TavrelProcess>(GetParam());
    ASSERT_TRUE(Server->Start()) << Server->Log().toStdString();
    Expected = Fill(Server->DatabaseArg());
    if (GetParam() == TestStorage::Postgres) FixPlan(Server->DatabaseArg());
    Order = StatementOrder(Server->DatabaseArg(), kFirst, kFirst.addDays(kDays), GetParam() == TestStorage::Postgres);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << Server->Log().toStdString();
  }
  std::unique_ptr<TSocketConnection> Connection() {
    auto c = std::make_unique<TSocketConnection>();
    c->SetPort(Server->Port());
    c->SetServerName(RemoteModules::kRdmCommon.ProgId);
    c->SetServerGUID(RemoteModules::kRdmCommon.ClassId);
    return c;
  }
  TParamList Period() const { return {{"FromDate", Variant(kFirst)}, {"ToDate", Variant(kFirst.addDays(kDays))}}; }
  // One row as the list shows it, or what differs from the expected.
  std::string Row(int docId, const Variant& num, const Variant& date, const Variant& from, const Variant& to,
                  const Variant& sum) const {
    const auto it = Expected.find(docId);
    if (it == Expected.end()) return "document " + std::to_string(docId) + " is not of the period";
    const TExpected& e = it->second;
    std::string faults;
    if (num.AsString() != e.Num) faults += " DOC_NUM " + num.AsString().toStdString();
    if (date.AsDate() != e.Date) faults += " DOC_DATE " + date.AsDate().toString(Qt::ISODate).toStdString();
    if (from.AsString() != e.From) faults += " FROM_NAME " + from.AsString().toStdString();
    if (to.AsString() != e.To) faults += " TO_NAME " + to.AsString().toStdString();
    if (sum.Type() != TVarType::Currency || sum.AsCurrency() != e.Sum)
      faults += " DOC_SUM " + std::to_string(sum.AsCurrency().Raw()) + " for " + std::to_string(e.Sum.Raw());
    return faults.empty() ? "" : "document " + std::to_string(docId) + ":" + faults;
  }

  std::unique_ptr<TavrelProcess> Server;
  std::map<int, TExpected> Expected;
  std::vector<int> Order;
};

TEST_P(DocListPartsTest, ThePartsAreFullButTheLastAndHoldTheRowsInTheStatementsOrder) {
  ASSERT_EQ(size_t(kDocuments), Order.size());
  TRawClient raw;
  ASSERT_TRUE(raw.Open(Server->Port()));
  TRequest records;
  records.Op = TRequestOp::Records;
  records.Id = 2;
  records.Provider = QStringLiteral("dspDocList");
  records.Params = Period();
  ASSERT_TRUE(raw.Send(ConnectRequest(RemoteModules::kRdmCommon)) && raw.Send(records));
  std::vector<TReply> replies;
  while (replies.size() < 2 || replies.back().More) {
    std::optional<TReply> reply = raw.Read(60000);
    ASSERT_TRUE(reply) << "after " << replies.size() << " replies";
    replies.push_back(std::move(*reply));
  }
  ASSERT_EQ(4u, replies.size());  // the connect, then three parts
  std::string sizes, faults;
  size_t at = 0;
  for (size_t r = 1; r < replies.size(); ++r) {
    const TReply& part = replies[r];
    ASSERT_TRUE(part.Ok) << part.Error.toStdString();
    ASSERT_EQ(2u, part.Id);
    EXPECT_EQ(r + 1 < replies.size(), part.More);
    ASSERT_TRUE(part.Packet);
    sizes += std::to_string(part.Packet->Rows.size()) + " ";
    for (const TRow& row : part.Packet->Rows) {
      const int docId = row[0].AsInteger();
      if (at < Order.size() && docId != Order[at])
        faults += "row " + std::to_string(at) + ": document " + std::to_string(docId) + " for " +
                  std::to_string(Order[at]) + "; ";
      faults += Row(docId, row[1], row[2], row[3], row[4], row[5]);
      ++at;
    }
  }
  const std::string full = std::to_string(TRdmCommon::kRowsPerPart) + " ";
  EXPECT_EQ(full + full + "9 ", sizes);
  EXPECT_EQ("", faults);
  // Writing the parts warned of nothing: a log line per part would fill the
  // log of a long list, and stop the server where nobody reads it.
  EXPECT_FALSE(Server->Log().contains(QStringLiteral("QCborStreamWriter"))) << Server->Log().toStdString();
}

TEST_P(DocListPartsTest, BothFormsOfTheClientGetTheWholeListAndTheConnectionGoesOn) {
  auto common = Connection();
  TColumnarPacket columns;
  ASSERT_TRUE(common->GetRecordColumns("dspDocList", Period(), columns));
  ASSERT_EQ(kDocuments, columns.RowCount);
  const TDataPacket rows = common->GetRecords("dspDocList", Period());
  ASSERT_EQ(size_t(kDocuments), rows.Rows.size());
  EXPECT_EQ(rows.Fields, columns.Fields);
  std::string faults;
  for (int r = 0; r < kDocuments; ++r) {
    const TRow& row = rows.Rows[size_t(r)];
    const int docId = columns.Columns[0].Get(r).AsInteger();
    if (docId != Order[size_t(r)] || row[0].AsInteger() != docId)
      faults += "row " + std::to_string(r) + ": out of order; ";
    faults += Row(docId, columns.Columns[1].Get(r), columns.Columns[2].Get(r), columns.Columns[3].Get(r),
                  columns.Columns[4].Get(r), columns.Columns[5].Get(r));
    faults += Row(row[0].AsInteger(), row[1], row[2], row[3], row[4], row[5]);
  }
  EXPECT_EQ("", faults);
  // The stream is still in step, and a period of no documents is one empty part.
  EXPECT_EQ(ClientName(3).toStdString(),
            common->AppServer().Get(RemoteModules::kDispClientName, {Variant(int32_t(3))}).AsString().toStdString());
  EXPECT_EQ(0u, common
                    ->GetRecords("dspDocList", {{"FromDate", Variant(kFirst.addDays(kDays + 1))},
                                                {"ToDate", Variant(kFirst.addDays(kDays + 9))}})
                    .Rows.size());
}

TEST_P(DocListPartsTest, ACutDatabaseConnectionIsToldAndTheNextListIsWhole) {
  if (GetParam() != TestStorage::Postgres) GTEST_SKIP() << "PostgreSQL's sessions are cut";
  auto common = Connection();
  ASSERT_EQ(size_t(kDocuments), common->GetRecords("dspDocList", Period()).Rows.size());
  CutDatabaseSessions(Server->DatabaseArg());
  // The list that meets the cut connection says so, as every statement does...
  try {
    EXPECT_EQ(size_t(kDocuments), common->GetRecords("dspDocList", Period()).Rows.size());
  } catch (const EServerError& e) {
    EXPECT_EQ("Ошибка базы данных при чтении: нет связи с базой данных", e.Message().toStdString());
  }
  // ...and the next one, on a new connection, is whole.
  TColumnarPacket columns;
  ASSERT_TRUE(common->GetRecordColumns("dspDocList", Period(), columns));
  ASSERT_EQ(kDocuments, columns.RowCount);
  for (int r = 0; r < kDocuments; r += 101) ASSERT_EQ(Order[size_t(r)], columns.Columns[0].Get(r).AsInteger()) << r;
}

// A list long enough that the server is still reading it when the client
// stops taking parts: the database session is cut in the middle of the rows.
TEST(DocListCut, AListCutInTheMiddleEndsWithTheReasonAfterItsPartsAndTheConnectionGoesOn) {
  if (qEnvironmentVariableIsEmpty("DOCREG_PG_URL")) GTEST_SKIP() << "PostgreSQL's sessions are cut";
  TavrelProcess server(TestStorage::Postgres);
  ASSERT_TRUE(server.Start()) << server.Log().toStdString();
  constexpr int kLong = 400'000;
  {
    TStorage storage(TDatabaseSettings::Parse(server.DatabaseArg()));
    TWriteTransaction transaction(storage);
    storage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (1, 'Поставщик'), (2, 'Получатель')"));
    storage.Run(QStringLiteral("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID)"
                               " SELECT d, 'ТН-' || d, DATE '2026-03-01', 1, 2 FROM generate_series(1, %1) d")
                    .arg(kLong));
    storage.Run(
        QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) SELECT d, d FROM generate_series(1, %1) d").arg(kLong));
    transaction.Commit();
  }
  TRawClient raw;
  ASSERT_TRUE(raw.Open(server.Port()));
  TRequest records;
  records.Op = TRequestOp::Records;
  records.Id = 2;
  records.Provider = QStringLiteral("dspDocList");
  records.Params = {{"FromDate", Variant(QDate(2026, 3, 1))}, {"ToDate", Variant(QDate(2026, 3, 1))}};
  ASSERT_TRUE(raw.Send(ConnectRequest(RemoteModules::kRdmCommon)) && raw.Send(records));
  const auto next = [&raw] { return raw.Read(60000); };
  ASSERT_TRUE(next());  // the connect
  const std::optional<TReply> first = next();
  ASSERT_TRUE(first && first->Ok && first->More);
  // The client takes no more parts for now: the server stops on the parts it
  // could not send, the database's rows waiting, and the session is cut.
  CutDatabaseSessions(server.DatabaseArg());
  size_t rows = first->Packet->Rows.size();
  std::optional<TReply> reply;
  for (;;) {
    reply = next();
    ASSERT_TRUE(reply);
    if (!reply->Ok || !reply->More) break;
    rows += reply->Packet->Rows.size();
  }
  EXPECT_FALSE(reply->Ok) << "all " << rows << " rows came";
  EXPECT_EQ("Ошибка базы данных при чтении: нет связи с базой данных", reply->Error.toStdString());
  EXPECT_LT(rows, size_t(kLong));
  EXPECT_EQ(2u, reply->Id);
  // The same connection goes on, on a database connection of its own.
  TRequest name;
  name.Op = TRequestOp::Invoke;
  name.Id = 3;
  name.DispId = RemoteModules::kDispClientName;
  name.Access = TInvokeAccess::Get;
  name.Args = {Variant(int32_t(2))};
  ASSERT_TRUE(raw.Send(name));
  const std::optional<TReply> named = next();
  ASSERT_TRUE(named && named->Ok) << (named ? named->Error.toStdString() : "no reply");
  EXPECT_EQ("Получатель", named->Result.AsString().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Storages, DocListPartsTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

// The names the list attaches in the server, from the directory read once per
// list: as a join of the directory would give them.
class DocListNamesTest : public ModuleTestBase {
 protected:
  static constexpr int kDocs = 6;
  const QDate kDay{2026, 5, 4};

  void SetUp() override {
    ModuleTestBase::SetUp();
    TWriteTransaction transaction(*Storage);
    for (int c = 1; c <= 3; ++c)
      Storage->Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)"), {c, ClientName(c)});
    for (int d = 1; d <= kDocs; ++d) {
      Storage->Run(
          QStringLiteral("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, ?, ?)"),
          {d, QStringLiteral("N%1").arg(d), Storage->DateParam(kDay), 1 + d % 3, 1 + (d + 1) % 3});
      // The last one has no stored total: it is read after the others.
      if (d < kDocs)
        Storage->Run(QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (?, ?)"), {d, qint64(d) * 10000});
    }
    transaction.Commit();
  }

  // "DOC_ID:FROM>TO" for each row as ReadDocList gives it, with "during" run
  // at the first row.
  std::string Read(const std::function<void()>& during = {}) {
    std::string rows;
    bool first = true;
    ReadDocList(*Storage, kDay, kDay, [&](const TDocListRow& r) {
      if (first && during) during();
      first = false;
      rows += std::to_string(r.DocId) + ":" + QByteArray(r.FromName.data(), r.FromName.size()).toStdString() + ">" +
              QByteArray(r.ToName.data(), r.ToName.size()).toStdString() + " ";
    });
    return rows;
  }

  // Another connection's committed change.
  void Change(const QString& sql, std::initializer_list<QVariant> values) {
    TStorage other(Settings);
    TWriteTransaction transaction(other);
    other.Run(sql, values);
    transaction.Commit();
  }

  static std::string Name(int c) { return ClientName(c).toStdString(); }
  static std::string Row(int d, int from, int to) {
    return std::to_string(d) + ":" + Name(from) + ">" + Name(to) + " ";
  }
  // Every document of the day as stored, the one without a total last.
  static std::string AllRows() {
    std::string rows;
    for (int d = 1; d <= kDocs; ++d) rows += Row(d, 1 + d % 3, 1 + (d + 1) % 3);
    return rows;
  }
};

TEST_P(DocListNamesTest, EachRowCarriesItsClientsNamesAndTheUnsummedComesLast) { EXPECT_EQ(AllRows(), Read()); }

TEST_P(DocListNamesTest, AClientRenamedWhileTheListIsReadKeepsTheNameTheListBeganWith) {
  // Renamed at the first row: every row, the unsummed one read after the
  // statement too, shows the directory as the list began, not a mix.
  const std::string rows = Read([&] {
    Change(QStringLiteral("UPDATE clients SET NAME = ? WHERE CLIENT_ID = ?"), {QStringLiteral("Переименован"), 2});
  });
  EXPECT_EQ(AllRows(), rows);
  // The next list shows the new name.
  EXPECT_NE(std::string::npos, Read().find("Переименован"));
}

TEST_P(DocListNamesTest, ADocumentWhoseClientIsMissingIsLeftOutAsAJoinLeavesIt) {
  // A client gone around the server's checks: a document with a stored total
  // and one without name it.
  if (GetParam() == TestStorage::Postgres)
    Storage->Scalar(QStringLiteral("SELECT set_config('session_replication_role', 'replica', false)"));
  else
    Storage->Run(QStringLiteral("PRAGMA foreign_keys=OFF"));
  Storage->Run(QStringLiteral("DELETE FROM clients WHERE CLIENT_ID = 3"));
  std::string expected;
  for (int d = 1; d <= kDocs; ++d)
    if (1 + d % 3 != 3 && 1 + (d + 1) % 3 != 3) expected += Row(d, 1 + d % 3, 1 + (d + 1) % 3);
  ASSERT_NE("", expected);
  EXPECT_EQ(expected, Read());
}

TEST_P(DocListNamesTest, PostgresSessionsDoNotCompileTheirPlans) {
  if (GetParam() != TestStorage::Postgres) GTEST_SKIP() << "JIT is PostgreSQL's";
  EXPECT_EQ("off", Storage->Scalar(QStringLiteral("SELECT current_setting('jit')")).toString().toStdString());
}

TEST_P(DocListNamesTest, AnExistingDatabaseGainsTheListsIndexes) {
  if (GetParam() != TestStorage::Postgres) GTEST_SKIP() << "SQLite keeps each total in its key's row";
  const QString count = QStringLiteral(
      "SELECT COUNT(*) FROM pg_indexes WHERE tablename = 'doc_totals' AND indexname = 'doc_totals_total'");
  ASSERT_EQ(1, Storage->Scalar(count).toInt());
  // A database made before the index: the schema adds it, the rows kept.
  WithPostgres(Settings, [](QSqlDatabase& db) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(QStringLiteral("DROP INDEX doc_totals_total"))) << q.lastError().text().toStdString();
  });
  ASSERT_EQ(0, Storage->Scalar(count).toInt());
  TStorage(Settings).CreateSchema();
  EXPECT_EQ(1, Storage->Scalar(count).toInt());
  EXPECT_EQ(AllRows(), Read());
}

INSTANTIATE_TEST_SUITE_P(Storages, DocListNamesTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
