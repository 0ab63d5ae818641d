/*
 * Supplies the defaults a database's backend inherits: statements run straight through QSqlQuery,
 * and the hooks for writers' turns, durability and bulk reads do nothing. A failure in Exec or
 * ExecText goes to the derived class's Fail, which does not return.
 */
#include "appserver/storage/backend_p.h"
#include "appserver/storage/querycursor.h"

namespace tavrel {

// What a database without ways of its own does: what both do alike.

void TBackend::AdaptTable(QString&) const {}

void TBackend::Exec(QSqlQuery& query) {
  if (!query.exec()) Fail(query.lastQuery(), query.lastError());
}

void TBackend::FinishCursors() noexcept {}

void TBackend::ExecText(const QString& sql) {
  QSqlQuery query(Database());
  if (!query.exec(sql)) Fail(sql, query.lastError());
}

bool TBackend::QueuesWriters() const { return false; }

void TBackend::EnterWrite() {}
void TBackend::LeaveWrite() noexcept {}
void TBackend::Control(const QString& sql) { ExecText(sql); }
uint64_t TBackend::NoteCommit() { return 0; }
void TBackend::WaitDurable(uint64_t) {}
bool TBackend::CommitsDurable() const { return true; }

void TBackend::BeginBulkRead() {}
void TBackend::EndBulkRead() noexcept {}

bool TBackend::ReadDocList(QDate, QDate, const TDocListVisit&, std::vector<TUnsummedDoc>&) { return false; }

// Each statement text has one cursor, so selecting the same text again rebinds and reruns it and
// returns the cursor handed out before: finish one read before starting another.
TCursor& TBackend::QueryCursor(const QString& sql, const QVariant* values, size_t count) {
  auto it = FCursors.find(sql);
  QSqlQuery& query = FStorage.Prepare(sql);
  for (size_t i = 0; i < count; ++i) query.bindValue(int(i), values[i]);
  FStorage.Exec(query);
  if (it == FCursors.end()) it = FCursors.emplace(sql, std::make_unique<TQueryCursor>(*this, query)).first;
  return *it->second;
}

}  // namespace tavrel
