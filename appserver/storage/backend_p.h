#pragma once
// What one database does its own way, behind TStorage. A TStorage opens the
// backend of its settings' database once, as it opens (storage.cpp), and asks
// it wherever the two databases differ; the rest of the storage and its
// callers never ask which database it is. One backend per connection, used by
// the thread that uses its TStorage. Internal to appserver/storage.

#include "appserver/storage/doclist_p.h"
#include "appserver/storage/storage.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tavrel {

class TBackend {
 public:
  // "storage" owns the backend and outlives it.
  explicit TBackend(TStorage& storage) : FStorage(storage) {}
  virtual ~TBackend() = default;
  TBackend(const TBackend&) = delete;
  TBackend& operator=(const TBackend&) = delete;

  // Opening: Qt's driver, where the connection goes (before it opens), then
  // what the connection is set to once it has.
  virtual QString DriverName() const = 0;
  virtual void Configure(QSqlDatabase& db) = 0;
  virtual void Opened() = 0;
  // Before the connection closes: no statement of the backend's own is left.
  void DropCursors() noexcept { FCursors.clear(); }

  // The schema: a table's CREATE statement in this database's form, and the
  // identifier sequences and their next values.
  virtual void AdaptTable(QString& statement) const;
  // Indexes only this database's plans use; after the tables.
  virtual void CreateOwnIndexes() {}
  virtual void CreateSequences() = 0;
  virtual QVariant NextValue(TSequence sequence) = 0;
  // Moves the sequence on so that its next value is past "last", unless it is
  // there already.
  virtual void SkipPast(TSequence sequence, qint64 last) = 0;

  // Statements: TStorage's Exec and Select, and its failures.
  virtual void Exec(QSqlQuery& query);
  virtual TCursor& Select(const QString& sql, const QVariant* values, size_t count) = 0;
  // Every cursor of the backend's own put back before its last row, so that
  // none keeps the transaction busy.
  virtual void FinishCursors() noexcept;
  // EStorageError for the statement's failure as the driver reports it.
  [[noreturn]] virtual void Fail(const QString& sql, const QSqlError& error) const = 0;
  void ExecText(const QString& sql);  // constant statements only
  // Whether a change outside a transaction waits for the writers' turn: the
  // rows of one InsertRows then go in one transaction, one turn.
  virtual bool QueuesWriters() const;

  virtual QVariant DateParam(QDate date) const = 0;
  virtual QString ForUpdate() const = 0;

  // Transactions. EnterWrite comes before a write transaction's BEGIN and
  // LeaveWrite once it is over (also when the BEGIN failed); NoteCommit once
  // its COMMIT has returned, before LeaveWrite, for the ticket WaitDurable
  // waits on after it (0 for none).
  virtual void EnterWrite();
  virtual void LeaveWrite() noexcept;
  virtual QString BeginWriteStatement() const = 0;
  virtual QString BeginReadStatement() const = 0;
  virtual void Control(const QString& sql);
  virtual uint64_t NoteCommit();
  virtual void WaitDurable(uint64_t ticket);
  virtual bool CommitsDurable() const;

  // New documents in progress (drafts.h). This process's name in a drafts
  // row; taking, giving up and checking this process's holding of a
  // document; the renewal tick's part. DraftAbandoned, in a write
  // transaction: whether the holder named by a drafts row (null for none) is
  // gone, and if so no one takes the document until the transaction ends.
  virtual QString DraftHolder() const = 0;
  virtual void TakeDraft(int docId) = 0;
  virtual void DropDraft(int docId) noexcept = 0;
  virtual bool DraftKept(int docId) = 0;
  virtual void KeepDrafts() = 0;
  virtual bool DraftAbandoned(int docId, const QVariant& holder) = 0;

  // A read of many rows (TStorage::TBulkRead).
  virtual void BeginBulkRead();
  virtual void EndBulkRead() noexcept;
  // Reads the document list (doclist.h) a way of the database's own, keeping
  // the unsummed documents for the caller; false, having read nothing, when it
  // has none or cannot, and the caller reads it through Select.
  virtual bool ReadDocList(QDate first, QDate last, const TDocListVisit& visit, std::vector<TUnsummedDoc>& unsummed);

 protected:
  const TDatabaseSettings& Settings() const { return FStorage.FSettings; }
  QSqlDatabase& Database() const { return FStorage.FDatabase; }
  // The cursor of a statement run the driver's way (querycursor.h), bound to
  // "count" values from "values".
  TCursor& QueryCursor(const QString& sql, const QVariant* values, size_t count);

  TStorage& FStorage;
  // The cursors of the statements read through Select, by their text.
  std::unordered_map<QString, std::unique_ptr<TCursor>> FCursors;
};

}  // namespace tavrel
