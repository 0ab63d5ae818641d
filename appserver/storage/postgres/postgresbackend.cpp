#include "appserver/storage/postgres/postgresbackend.h"

#include "appserver/storage/postgres/postgresdoclist.h"
#include "appserver/storage/postgres/postgreserrors.h"

namespace tavrel {

void TPostgresBackend::Configure(QSqlDatabase& db) {
  db.setHostName(Settings().Host);
  db.setPort(Settings().Port);
  db.setUserName(Settings().User);
  db.setPassword(Settings().Password);
  db.setDatabaseName(Settings().Database);
}

void TPostgresBackend::Opened() {
  ExecText(QStringLiteral("SET client_min_messages TO WARNING"));
  // The server's statements are short, or keyed lookups repeated per row (the
  // document list's totals): compiling their plans cost more than it saved,
  // up to whole seconds on a long table.
  ExecText(QStringLiteral("SET jit = off"));
}

void TPostgresBackend::CreateOwnIndexes() {
  // The list reads each total of its period from this index alone, a keyed
  // index-only lookup without the table's pages (SQLite keeps each total in
  // its key's row already).
  ExecText(QStringLiteral("CREATE INDEX IF NOT EXISTS doc_totals_total ON doc_totals (DOC_ID) INCLUDE (TOTAL)"));
}

void TPostgresBackend::CreateSequences() {
  ExecText(QStringLiteral("CREATE SEQUENCE IF NOT EXISTS client_id_seq"));
  ExecText(QStringLiteral("CREATE SEQUENCE IF NOT EXISTS document_id_seq"));
}

QVariant TPostgresBackend::NextValue(TSequence sequence) {
  // nextval hands each value out once, whatever becomes of the transaction.
  // A row still uncommitted is not seen by TStorage::NextId's check of taken
  // values: two writers choosing the same value at once are told apart by the
  // primary key.
  return FStorage.Scalar(sequence == TSequence::Client ? QStringLiteral("SELECT nextval('client_id_seq')")
                                                       : QStringLiteral("SELECT nextval('document_id_seq')"));
}

void TPostgresBackend::SkipPast(TSequence sequence, qint64 last) {
  // Never back: a value another server took meanwhile stays behind.
  FStorage.Scalar(
      sequence == TSequence::Client
          ? QStringLiteral("SELECT setval('client_id_seq', GREATEST(?, last_value)) FROM client_id_seq")
          : QStringLiteral("SELECT setval('document_id_seq', GREATEST(?, last_value)) FROM document_id_seq"),
      {last});
}

TCursor& TPostgresBackend::Select(const QString& sql, const QVariant* values, size_t count) {
  return QueryCursor(sql, values, count);
}

void TPostgresBackend::Fail(const QString& sql, const QSqlError& error) const { FailPostgres(sql, error); }

bool TPostgresBackend::ReadDocList(QDate first, QDate last, const TDocListVisit& visit,
                                   std::vector<TUnsummedDoc>& unsummed) {
  return ReadPostgresDocList(FStorage, first, last, visit, unsummed);
}

}  // namespace tavrel
