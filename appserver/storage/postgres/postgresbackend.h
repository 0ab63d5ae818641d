#pragma once
// PostgreSQL behind TStorage (backend_p.h): a database server of its own,
// shared by many servers. Writers lock the rows they read for a change (FOR
// UPDATE), identifiers come from sequences, every commit is durable, and the
// document list is read through libpq (postgresdoclist.h).

#include "appserver/storage/backend_p.h"

namespace tavrel {

class TPostgresBackend : public TBackend {
 public:
  explicit TPostgresBackend(TStorage& storage) : TBackend(storage) {}

  // The pool's size unless the server is told another: few, since many
  // servers may share one cluster and its connection limit.
  static constexpr int kDefaultConnections = 8;

  QString DriverName() const override { return QStringLiteral("QPSQL"); }
  void Configure(QSqlDatabase& db) override;
  void Opened() override;

  void CreateOwnIndexes() override;
  void CreateSequences() override;
  QVariant NextValue(TSequence sequence) override;
  void SkipPast(TSequence sequence, qint64 last) override;

  TCursor& Select(const QString& sql, const QVariant* values, size_t count) override;
  [[noreturn]] void Fail(const QString& sql, const QSqlError& error) const override;

  QVariant DateParam(QDate date) const override { return QVariant(date); }
  QString ForUpdate() const override { return QStringLiteral(" FOR UPDATE"); }

  QString BeginWriteStatement() const override { return QStringLiteral("BEGIN"); }
  QString BeginReadStatement() const override {
    return QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  }

  QString DraftHolder() const override;
  void TakeDraft(int docId) override;
  void DropDraft(int docId) noexcept override;
  bool DraftKept(int docId) override;
  void KeepDrafts() override;
  bool DraftAbandoned(int docId, const QVariant& holder) override;

  bool ReadDocList(QDate first, QDate last, const TDocListVisit& visit, std::vector<TUnsummedDoc>& unsummed) override;
};

}  // namespace tavrel
