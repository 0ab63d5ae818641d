/*
 * Keeps one drafts row per document in progress, stamped with this process's random name and the
 * current time in seconds, which RemoveOrphanLines measures against the lease.
 */
#include "appserver/storage/drafts.h"

#include "appserver/storage/storage.h"

#include <QDateTime>
#include <QUuid>

namespace tavrel {

const QString& ServerHolder() {
  // Made once, at the first call, so a restarted server gets a new name and never renews its
  // earlier run's rows.
  static const QString holder = QUuid::createUuid().toString(QUuid::WithoutBraces);
  return holder;
}

void HoldDraft(TStorage& storage, int docId) {
  storage.Run(QStringLiteral("INSERT INTO drafts (DOC_ID, HOLDER, RENEWED) VALUES (?, ?, ?)"),
              {docId, ServerHolder(), QDateTime::currentSecsSinceEpoch()});
}

void ReleaseDraft(TStorage& storage, int docId) {
  storage.Run(QStringLiteral("DELETE FROM drafts WHERE DOC_ID = ?"), {docId});
}

void RenewDrafts(TStorage& storage) {
  storage.Run(QStringLiteral("UPDATE drafts SET RENEWED = ? WHERE HOLDER = ?"),
              {QDateTime::currentSecsSinceEpoch(), ServerHolder()});
}

}  // namespace tavrel
