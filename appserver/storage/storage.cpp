#include "appserver/storage/storage.h"

#include "appserver/storage/backend_p.h"
#include "appserver/storage/drafts.h"
#include "appserver/storage/postgres/postgresbackend.h"
#include "appserver/storage/sqlite/sqlitebackend.h"
#include "platform/data/datetime.h"

#include <QAtomicInt>
#include <QUrl>

namespace tavrel {

namespace {

QAtomicInt gConnectionCounter;

// The one place that knows which databases there are.
std::unique_ptr<TBackend> NewBackend(TStorage& storage, TDatabaseSettings::TKind kind) {
  switch (kind) {
    case TDatabaseSettings::TKind::Sqlite: return std::make_unique<TSqliteBackend>(storage);
    case TDatabaseSettings::TKind::Postgres: return std::make_unique<TPostgresBackend>(storage);
  }
  Q_UNREACHABLE();
}

}  // namespace

TDatabaseSettings TDatabaseSettings::Parse(const QString& value) {
  TDatabaseSettings s;
  if (!value.startsWith(QLatin1String("postgresql://"))) {
    s.Kind = TKind::Sqlite;
    s.Path = value;
    return s;
  }
  const QUrl url(value, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2)
    throw EStorageError(
        QStringLiteral("Неверный адрес базы данных PostgreSQL: ожидается "
                       "postgresql://пользователь@хост:порт/база"));
  s.Kind = TKind::Postgres;
  s.Host = url.host();
  s.Port = url.port(5432);
  s.User = url.userName();
  s.Password = url.password();
  s.Database = url.path().mid(1);
  return s;
}

QString TDatabaseSettings::Describe() const {
  if (Kind == TKind::Sqlite) return QStringLiteral("SQLite %1").arg(Path);
  return QStringLiteral("PostgreSQL %1@%2:%3/%4").arg(User, Host).arg(Port).arg(Database);
}

void TStorage::SetUpLibraries() { TSqliteBackend::SetUpLibrary(); }

int TStorage::DefaultConnections(const TDatabaseSettings& settings) {
  switch (settings.Kind) {
    case TDatabaseSettings::TKind::Sqlite: return TSqliteBackend::kDefaultConnections;
    case TDatabaseSettings::TKind::Postgres: return TPostgresBackend::kDefaultConnections;
  }
  return TSqliteBackend::kDefaultConnections;
}

void TStorage::PrepareFor(const TDatabaseSettings& settings) {
  switch (settings.Kind) {
    case TDatabaseSettings::TKind::Sqlite: TSqliteBackend::Prepare(settings); break;
    case TDatabaseSettings::TKind::Postgres: break;
  }
}

TStorage::TStorage(const TDatabaseSettings& settings)
    : FSettings(settings),
      FConnectionName(QStringLiteral("tavrel-%1").arg(gConnectionCounter.fetchAndAddRelaxed(1))),
      FBackend(NewBackend(*this, settings.Kind)) {
  FDatabase = QSqlDatabase::addDatabase(FBackend->DriverName(), FConnectionName);
  FBackend->Configure(FDatabase);
  QString error;
  if (!FDatabase.open()) error = FDatabase.lastError().text();
  if (!error.isEmpty()) {
    FDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(FConnectionName);
    throw EStorageError(QStringLiteral("Не удается открыть базу данных %1: %2").arg(settings.Describe(), error));
  }
  FBackend->Opened();
}

TStorage::~TStorage() {
  if (FInTransaction) Rollback();
  FBackend->DropCursors();
  FStatements.clear();
  FDatabase.close();
  FDatabase = QSqlDatabase();
  QSqlDatabase::removeDatabase(FConnectionName);
}

void TStorage::RemoveOrphanLines() {
  {
    // A holding of a stored document that its server failed to release.
    TWriteTransaction tx(*this);
    Run(QStringLiteral("DELETE FROM drafts WHERE EXISTS (SELECT 1 FROM documents d WHERE d.DOC_ID = drafts.DOC_ID)"));
    tx.Commit();
  }
  // Lines and totals without a drafts row are left over too (a row removed
  // with its lines' sweep, the lines' deletion failed): their holder, if any,
  // is asked all the same. In batches, so that no transaction takes a lock
  // for every document left over.
  const QString candidates = QStringLiteral(
      "SELECT c.DOC_ID, h.HOLDER FROM (SELECT DOC_ID FROM drafts UNION SELECT DOC_ID FROM doc_totals UNION SELECT"
      " DOC_ID FROM lines) c LEFT JOIN drafts h ON h.DOC_ID = c.DOC_ID WHERE c.DOC_ID > ? AND NOT EXISTS"
      " (SELECT 1 FROM documents d WHERE d.DOC_ID = c.DOC_ID) ORDER BY c.DOC_ID LIMIT ?");
  constexpr int kBatch = 100;
  int after = 0;
  do after = RemoveAbandoned(candidates, after, kBatch);
  while (after != 0);
}

int TStorage::SweepDrafts(int after, int limit) {
  // Only the drafts rows: every new document has its row before its first
  // line, and loses it only with its lines, so no long table is read.
  return RemoveAbandoned(QStringLiteral("SELECT h.DOC_ID, h.HOLDER FROM drafts h WHERE h.DOC_ID > ? AND NOT EXISTS"
                                        " (SELECT 1 FROM documents d WHERE d.DOC_ID = h.DOC_ID)"
                                        " ORDER BY h.DOC_ID LIMIT ?"),
                         after, limit);
}

int TStorage::RemoveAbandoned(const QString& candidates, int after, int limit) {
  TWriteTransaction tx(*this);
  std::vector<std::pair<int, QVariant>> found;
  {
    QSqlQuery& q = Run(candidates, {after, limit});
    while (q.next()) found.emplace_back(q.value(0).toInt(), q.value(1));
    q.finish();
  }
  for (const auto& [docId, holder] : found) {
    // The backend keeps anyone from taking it until the commit.
    if (!FBackend->DraftAbandoned(docId, holder)) continue;
    Run(QStringLiteral("DELETE FROM lines WHERE DOC_ID = ?"), {docId});
    Run(QStringLiteral("DELETE FROM doc_totals WHERE DOC_ID = ?"), {docId});
    Run(QStringLiteral("DELETE FROM drafts WHERE DOC_ID = ?"), {docId});
  }
  tx.Commit();
  return int(found.size()) < limit ? 0 : found.back().first;
}

QSqlQuery& TStorage::Prepare(const QString& sql) {
  auto it = FStatements.find(sql);
  if (it == FStatements.end()) {
    QSqlQuery query(FDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) FBackend->Fail(sql, query.lastError());
    it = FStatements.emplace(sql, std::move(query)).first;
  } else {
    it->second.finish();
  }
  return it->second;
}

void TStorage::Exec(QSqlQuery& query) { FBackend->Exec(query); }

QVariant TStorage::ExecScalar(QSqlQuery& query) {
  Exec(query);
  QVariant result;
  if (query.next()) result = query.value(0);
  query.finish();
  return result;
}

QSqlQuery& TStorage::Run(const QString& sql, std::initializer_list<QVariant> values) {
  QSqlQuery& query = Prepare(sql);
  int i = 0;
  for (const QVariant& v : values) query.bindValue(i++, v);
  Exec(query);
  return query;
}

QVariant TStorage::Scalar(const QString& sql, std::initializer_list<QVariant> values) {
  QSqlQuery& query = Run(sql, values);
  QVariant result;
  if (query.next()) result = query.value(0);
  query.finish();
  return result;
}

TCursor& TStorage::Select(const QString& sql, std::initializer_list<QVariant> values) {
  return FBackend->Select(sql, values.begin(), values.size());
}

void TStorage::InsertRows(const QString& head, int columns, const std::vector<QVariant>& values) {
  if (FBackend->QueuesWriters() && !FInTransaction) {  // on its own: a transaction of its own, in the writers' turn
    TWriteTransaction tx(*this);
    InsertRows(head, columns, values);
    tx.Commit();
    return;
  }
  // A few statement sizes only, so that few are kept prepared: full batches,
  // then the rest in smaller ones.
  static constexpr size_t kRows[] = {256, 32, 4, 1};
  const size_t perRow = size_t(columns);
  QString row = QStringLiteral("(?");
  for (int c = 1; c < columns; ++c) row += QStringLiteral(", ?");
  row += QLatin1Char(')');
  size_t done = 0;
  const size_t total = values.size() / perRow;
  for (const size_t rows : kRows) {
    if (total - done < rows) continue;
    QString sql = head;
    sql.reserve(head.size() + qsizetype(rows) * (row.size() + 2));
    for (size_t r = 0; r < rows; ++r) {
      if (r) sql += QStringLiteral(", ");
      sql += row;
    }
    while (total - done >= rows) {
      TCursor& c = FBackend->Select(sql, values.data() + done * perRow, rows * perRow);
      c.Next();  // an INSERT returns no row; a failure throws
      c.Finish();
      done += rows;
    }
  }
}

void TStorage::FinishStatements() noexcept {
  // A SQLite statement still positioned on a row keeps the transaction busy.
  for (auto& [sql, query] : FStatements) query.finish();
  FBackend->FinishCursors();
}

QVariant TStorage::DateParam(QDate date) const { return FBackend->DateParam(date); }

QDate TStorage::DateValue(const QVariant& value) {
  if (value.typeId() == QMetaType::QDate) return value.toDate();
  return ParseIsoDate(QStringView(value.toString()).left(10));
}

QString TStorage::ForUpdate() const { return FBackend->ForUpdate(); }

void TStorage::BeginWrite() {
  FBackend->EnterWrite();
  try {
    Control(FBackend->BeginWriteStatement());
  } catch (...) {
    EndTransaction();
    throw;
  }
  FInTransaction = true;
}

void TStorage::EndTransaction() noexcept {
  FInTransaction = false;
  FBackend->LeaveWrite();
}

void TStorage::BeginRead() {
  Control(FBackend->BeginReadStatement());
  FInTransaction = true;
}

void TStorage::Commit() {
  FinishStatements();
  Control(QStringLiteral("COMMIT"));
  const uint64_t ticket = FBackend->NoteCommit();
  EndTransaction();
  // After the turn has passed on: the next writer works while this one syncs.
  FBackend->WaitDurable(ticket);
}

void TStorage::Rollback() noexcept {
  if (!FInTransaction) return;
  FinishStatements();
  {
    QSqlQuery query(FDatabase);
    query.exec(QStringLiteral("ROLLBACK"));
  }
  EndTransaction();
}

void TStorage::Savepoint() { Control(QStringLiteral("SAVEPOINT change")); }
void TStorage::RollbackToSavepoint() {
  FinishStatements();
  Control(QStringLiteral("ROLLBACK TO SAVEPOINT change"));
}
void TStorage::ReleaseSavepoint() { Control(QStringLiteral("RELEASE SAVEPOINT change")); }

bool TStorage::CommitsDurable() const { return FBackend->CommitsDurable(); }

int TStorage::NextId(TSequence sequence) {
  const bool own = !FInTransaction;
  if (own) BeginWrite();
  try {
    // A value a row took with an identifier of its own (a client's explicit
    // CLIENT_ID) is stepped over rather than handed out to be refused: on
    // SQLite the step goes back with a refused change and would hand the same
    // value out again after every refusal. A run of taken values (rows stored
    // with their own identifiers, a database filled from elsewhere) is skipped
    // at once: the sequence moves to the run's end.
    const bool client = sequence == TSequence::Client;
    const QString taken = client ? QStringLiteral("SELECT 1 FROM clients WHERE CLIENT_ID = ?")
                                 : QStringLiteral("SELECT 1 FROM documents WHERE DOC_ID = ?");
    const QString runEnd = client ? QStringLiteral(
                                        "SELECT MIN(c.CLIENT_ID) FROM clients c WHERE c.CLIENT_ID >= ?"
                                        " AND NOT EXISTS (SELECT 1 FROM clients n"
                                        " WHERE n.CLIENT_ID = c.CLIENT_ID + 1)")
                                  : QStringLiteral(
                                        "SELECT MIN(d.DOC_ID) FROM documents d WHERE d.DOC_ID >= ?"
                                        " AND NOT EXISTS (SELECT 1 FROM documents n"
                                        " WHERE n.DOC_ID = d.DOC_ID + 1)");
    QVariant value;
    for (;;) {
      value = FBackend->NextValue(sequence);
      if (!value.isValid())
        throw EStorageError(QStringLiteral("Ошибка базы данных при выборе нового кода: нет счетчика"));
      if (!Scalar(taken, {value}).isValid()) break;
      const QVariant last = Scalar(runEnd, {value});
      if (last.isValid()) FBackend->SkipPast(sequence, last.toLongLong());
    }
    if (own) Commit();
    return value.toInt();
  } catch (...) {
    if (own) Rollback();
    throw;
  }
}

TStorage::TBulkRead::TBulkRead(TStorage& storage) : FStorage(storage) { FStorage.FBackend->BeginBulkRead(); }

TStorage::TBulkRead::~TBulkRead() { FStorage.FBackend->EndBulkRead(); }

void TStorage::Control(const QString& sql) { FBackend->Control(sql); }

QString ClientIdTaken(int id) {
  if (id == 0) return QStringLiteral("Клиент с таким кодом уже есть");
  return QStringLiteral("Клиент с кодом %1 уже есть").arg(id);
}

QString ClientNameTaken(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("Клиент с таким наименованием уже есть");
  return QStringLiteral("Клиент с наименованием \"%1\" уже есть").arg(name);
}

}  // namespace tavrel
