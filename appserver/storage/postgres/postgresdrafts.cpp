#include "appserver/storage/postgres/postgresdrafts.h"

#include "appserver/storage/postgres/postgresbackend.h"

#include <QDebug>
#include <QUuid>
#include <map>

namespace tavrel {

TPostgresHoldings& TPostgresHoldings::Of(const TDatabaseSettings& settings) {
  static std::mutex mutex;
  // Never destroyed: a session thread may hold a draft while the process exits,
  // and the process's end ends the locks anyway.
  static auto* holdings = new std::map<QString, std::unique_ptr<TPostgresHoldings>>;
  const std::lock_guard lock(mutex);
  std::unique_ptr<TPostgresHoldings>& h = (*holdings)[settings.Describe()];
  if (!h) h.reset(new TPostgresHoldings(settings));
  return *h;
}

void TPostgresHoldings::Take(int docId) {
  const std::lock_guard lock(FMutex);
  for (int attempt = 0;; ++attempt) {
    try {
      // Only a sweep that found the document abandoned holds it: the number
      // is fresh from the sequence, so that cannot be.
      if (!Lock(docId)) throw EStorageError(QStringLiteral("Новый документ %1 занят другим сервером").arg(docId));
      FHeld.insert(docId);
      FLapsed.erase(docId);
      return;
    } catch (const EDatabaseLost&) {
      Lost();
      if (attempt > 0) throw;
    }
  }
}

void TPostgresHoldings::Drop(int docId) noexcept {
  const std::lock_guard lock(FMutex);
  FHeld.erase(docId);
  FLapsed.erase(docId);
  if (!FConnection) return;
  if (FHeld.empty()) {
    FConnection.reset();  // its locks end with it
    return;
  }
  try {
    FConnection->Scalar(QStringLiteral("SELECT pg_advisory_unlock(?, ?)"), {kDraftLockSpace, docId});
  } catch (const Exception& e) {
    qWarning().noquote() << "giving up a new document's lock:" << e.Message();
    Lost();
  }
}

bool TPostgresHoldings::Kept(int docId) {
  const std::lock_guard lock(FMutex);
  if (FHeld.count(docId) == 0) return false;
  try {
    // The connection may be gone without anyone having used it since.
    Connection().Scalar(QStringLiteral("SELECT 1"));
  } catch (const Exception&) {
    Lost();
  }
  return FLapsed.count(docId) == 0;
}

void TPostgresHoldings::Check() noexcept {
  const std::lock_guard lock(FMutex);
  if (FHeld.empty()) return;
  try {
    Connection().Scalar(QStringLiteral("SELECT 1"));
  } catch (const Exception&) {
    Lost();
    try {
      Connection();
    } catch (const Exception& e) {
      qWarning().noquote() << "taking new documents' locks again:" << e.Message();
      Lost();
    }
  }
}

TStorage& TPostgresHoldings::Connection() {
  if (!FConnection) {
    FConnection = std::make_unique<TStorage>(FSettings);
    for (int docId : FHeld)
      if (!Lock(docId)) qWarning().noquote() << "a lapsed new document" << docId << "is another's now";
  }
  return *FConnection;
}

bool TPostgresHoldings::Lock(int docId) {
  return Connection().Scalar(QStringLiteral("SELECT pg_try_advisory_lock(?, ?)"), {kDraftLockSpace, docId}).toBool();
}

void TPostgresHoldings::Lost() noexcept {
  FConnection.reset();
  FLapsed.insert(FHeld.begin(), FHeld.end());
}

QString TPostgresBackend::DraftHolder() const {
  // Only for whoever reads the table: the lock tells whether the holder runs.
  static const QString holder = QUuid::createUuid().toString(QUuid::WithoutBraces);
  return holder;
}

void TPostgresBackend::TakeDraft(int docId) { TPostgresHoldings::Of(Settings()).Take(docId); }

void TPostgresBackend::DropDraft(int docId) noexcept { TPostgresHoldings::Of(Settings()).Drop(docId); }

bool TPostgresBackend::DraftKept(int docId) { return TPostgresHoldings::Of(Settings()).Kept(docId); }

void TPostgresBackend::KeepDrafts() { TPostgresHoldings::Of(Settings()).Check(); }

bool TPostgresBackend::DraftAbandoned(int docId, const QVariant&) {
  // Whoever holds it holds its lock; taken here, it stays until the commit.
  return FStorage.Scalar(QStringLiteral("SELECT pg_try_advisory_xact_lock(?, ?)"), {kDraftLockSpace, docId}).toBool();
}

}  // namespace tavrel
