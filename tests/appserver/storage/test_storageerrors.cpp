// A statement the database refuses reads in Russian, with its cause; the
// driver's own text reaches the server's log only.
#include "appserver/storage/applyrunner.h"
#include "tests/appserver/moduletestbase.h"

#include <QStringList>

namespace {

QStringList gLog;

void Collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) gLog << text;
}

class StorageErrorTest : public ModuleTestBase {
 protected:
  void SetUp() override {
    ModuleTestBase::SetUp();
    gLog.clear();
    FPrevious = qInstallMessageHandler(Collect);
  }
  void TearDown() override {
    qInstallMessageHandler(FPrevious);
    ModuleTestBase::TearDown();
  }

  // What the driver said, as the log holds it.
  bool Logged(const char* driverWords) const {
    for (const QString& line : gLog)
      if (line.contains(QLatin1String(driverWords))) return true;
    return false;
  }
  const char* UniqueNameWords() const {
    return Settings.Kind == tavrel::TDatabaseSettings::TKind::Postgres ? "clients_name_key" : "clients.NAME";
  }

  QtMessageHandler FPrevious = nullptr;
};

struct TRefusedStatement {
  const char* Name;
  const char* Sql;
  std::vector<QVariant> (*Values)(int clientId);
  const char* Expected;
  bool NameTaken;
  bool IdTaken;
};

TEST_P(StorageErrorTest, AStatementTheDatabaseRefusesNamesItsCauseInRussian) {
  const int clientId = AddClient("Альфа");
  const TRefusedStatement cases[] = {
      {"a name another client has", "INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)",
       [](int id) {
         return std::vector<QVariant>{id + 1, QStringLiteral("Альфа")};
       },
       "Клиент с таким наименованием уже есть", true, false},
      {"a name another client has, by an update", "UPDATE clients SET NAME = ? WHERE CLIENT_ID = ?",
       [](int id) {
         return std::vector<QVariant>{QStringLiteral("Альфа"), id + 2};
       },
       "Клиент с таким наименованием уже есть", true, false},
      {"a code another client has", "INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)",
       [](int id) {
         return std::vector<QVariant>{id, QStringLiteral("Другой")};
       },
       "Клиент с таким кодом уже есть", false, true},
      {"no name", "INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)",
       [](int id) {
         return std::vector<QVariant>{id + 3, QVariant()};
       },
       "Ошибка базы данных при записи: нарушено ограничение обязательного значения", false, false},
      {"a document from a client to the same client",
       "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (1, '1', '2024-01-01', ?, ?)",
       [](int id) {
         return std::vector<QVariant>{id, id};
       },
       "Ошибка базы данных при записи: нарушено ограничение проверки значений", false, false},
      {"a document from a client that is not there",
       "INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (1, '1', '2024-01-01', ?, ?)",
       [](int id) {
         return std::vector<QVariant>{id + 100, id};
       },
       "Ошибка базы данных при записи: нарушено ограничение ссылочной целостности", false, false},
  };
  // The update's row, so that it finds one to change.
  Storage->Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)"),
               {clientId + 2, QStringLiteral("Бета")});
  for (const TRefusedStatement& c : cases) {
    SCOPED_TRACE(c.Name);
    gLog.clear();
    const std::vector<QVariant> v = c.Values(clientId);
    try {
      Storage->Run(QString::fromUtf8(c.Sql), {v[0], v[1]});
      ADD_FAILURE() << "not refused";
    } catch (const tavrel::EStorageError& e) {
      EXPECT_EQ(c.Expected, e.Message().toStdString());
      EXPECT_EQ(c.NameTaken, dynamic_cast<const tavrel::EClientNameTaken*>(&e) != nullptr);
      EXPECT_EQ(c.IdTaken, dynamic_cast<const tavrel::EClientIdTaken*>(&e) != nullptr);
    }
    ASSERT_FALSE(gLog.isEmpty());
    EXPECT_TRUE(gLog.join('\n').contains(QLatin1String("database error"))) << gLog.join('\n').toStdString();
  }
  EXPECT_EQ(2, Storage->Scalar(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt());
}

TEST_P(StorageErrorTest, TheDriversOwnTextGoesToTheLogOnly) {
  const int clientId = AddClient("Альфа");
  try {
    Storage->Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)"),
                 {clientId + 1, QStringLiteral("Альфа")});
    ADD_FAILURE() << "not refused";
  } catch (const tavrel::EStorageError& e) {
    EXPECT_FALSE(e.Message().contains(QLatin1String(UniqueNameWords()))) << e.Message().toStdString();
  }
  EXPECT_TRUE(Logged(UniqueNameWords())) << gLog.join('\n').toStdString();
}

// Stores a client as it comes, without the provider's own check of the name,
// as a writer does that checked before another one stored the same name.
class TUncheckedClients : public tavrel::IChangeHandler {
 public:
  // "given": the code a change without one gets, as if from the sequence.
  explicit TUncheckedClients(tavrel::TStorage& storage, int given = 0) : FStorage(storage), FGiven(given) {}
  void ApplyChange(const tavrel::TChangeView& change, std::map<QString, Variant>& merged) override {
    int id = change.New("CLIENT_ID").AsInteger();
    if (id <= 0) {
      id = FGiven;
      merged[QStringLiteral("CLIENT_ID")] = Variant(int32_t(id));
    }
    FStorage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME) VALUES (?, ?)"),
                 {id, change.New("NAME").AsString()});
  }

 private:
  tavrel::TStorage& FStorage;
  const int FGiven;
};

// Another writer stored a code after the server looked: the database's key
// refuses it, and the refusal names the code, whether the change gave it or
// the server did.
TEST_P(StorageErrorTest, AnApplyWhoseInsertTheDatabaseRefusesForItsCodeNamesTheCode) {
  const int clientId = AddClient("Альфа");
  const TDelta delta = TDeltaBuilder(Clients().Fields)
                           .Insert({{"CLIENT_ID", Variant(int32_t(clientId))}, {"NAME", "Бета"}})
                           .Insert({{"CLIENT_ID", Variant()}, {"NAME", "Гамма"}})
                           .Insert({{"CLIENT_ID", Variant(int32_t(clientId + 1))}, {"NAME", "Дельта"}});
  TUncheckedClients handler(*Storage, clientId);
  const TApplyResult r = tavrel::RunApply(*Storage, delta, -1, handler);
  EXPECT_EQ(QStringLiteral("0: Клиент с кодом %1 уже есть; 1: Клиент с кодом %1 уже есть").arg(clientId).toStdString(),
            Errors(r));
  EXPECT_EQ("Альфа; Дельта", Dump(Clients(), {"NAME"}));
}

TEST_P(StorageErrorTest, AnApplyWhoseInsertTheDatabaseRefusesForItsNameSaysSoAsTheServersCheckDoes) {
  const int clientId = AddClient("Альфа");
  const TDelta delta = TDeltaBuilder(Clients().Fields)
                           .Insert({{"CLIENT_ID", Variant(int32_t(clientId + 1))}, {"NAME", "Альфа"}})
                           .Insert({{"CLIENT_ID", Variant(int32_t(clientId + 2))}, {"NAME", "Бета"}});
  TUncheckedClients handler(*Storage);
  const TApplyResult r = tavrel::RunApply(*Storage, delta, -1, handler);
  EXPECT_EQ("0: Клиент с наименованием \"Альфа\" уже есть", Errors(r));
  EXPECT_EQ("Альфа; Бета", Dump(Clients(), {"NAME"}));
  // The server's own check gives the same words.
  const TApplyResult own = Common->ApplyUpdates(
      "dspClient",
      TDeltaBuilder(Clients().Fields).Insert({{"CLIENT_ID", Variant(int32_t(clientId + 3))}, {"NAME", "Альфа"}}), -1);
  EXPECT_EQ(Errors(r), Errors(own));
}

// An apply of one change runs without a savepoint: the database's refusal of
// a write it had begun rolls the whole transaction back, the refusal reads as
// with many changes, rolledBack only where maxErrors 0 says so, and the
// connection goes on (on PostgreSQL the failed statement had aborted the
// transaction).
TEST_P(StorageErrorTest, AnApplyOfOneChangeRefusedByTheDatabaseLeavesNothingAndTheConnectionGoesOn) {
  const int clientId = AddClient("Альфа");
  for (const int maxErrors : {-1, 0, 1}) {
    SCOPED_TRACE(maxErrors);
    TUncheckedClients handler(*Storage);
    const TApplyResult r = tavrel::RunApply(
        *Storage,
        TDeltaBuilder(Clients().Fields).Insert({{"CLIENT_ID", Variant(int32_t(clientId + 1))}, {"NAME", "Альфа"}}),
        maxErrors, handler);
    EXPECT_EQ(std::string("0: Клиент с наименованием \"Альфа\" уже есть") + (maxErrors == 0 ? " (rolled back)" : ""),
              Errors(r));
    EXPECT_FALSE(Storage->InTransaction());
    EXPECT_EQ("Альфа", Dump(Clients(), {"NAME"}));
  }
  TUncheckedClients handler(*Storage);
  const TApplyResult stored = tavrel::RunApply(
      *Storage,
      TDeltaBuilder(Clients().Fields).Insert({{"CLIENT_ID", Variant(int32_t(clientId + 1))}, {"NAME", "Бета"}}), -1,
      handler);
  EXPECT_EQ("", Errors(stored));
  EXPECT_EQ("Альфа; Бета", Dump(Clients(), {"NAME"}));
}

INSTANTIATE_TEST_SUITE_P(Storages, StorageErrorTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
