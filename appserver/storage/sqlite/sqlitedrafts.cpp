#include "appserver/storage/sqlite/sqlitedrafts.h"

#include "appserver/storage/sqlite/sqlitebackend.h"

#include <QFile>
#include <QStringList>
#include <mutex>
#include <set>
#include <unistd.h>

namespace tavrel {

namespace {

// The start of process "pid" in ticks since boot; empty when it does not run.
QString ProcessStart(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return QString();
  const QByteArray text = stat.readAll();
  // The command's name, in parentheses, may hold spaces and parentheses.
  const qsizetype end = text.lastIndexOf(')');
  if (end < 0) return QString();
  const QList<QByteArray> fields = text.mid(end + 2).split(' ');
  constexpr int kStart = 19;  // field 22 of the line, counted from the state (3)
  return fields.size() > kStart ? QString::fromLatin1(fields[kStart]) : QString();
}

QString BootId() {
  QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(file.readAll().trimmed().left(8));
}

// What this process holds, of every file: a row naming this process whose
// document is not here was given up without the row's removal (the
// database failed), and is swept like a gone holder's.
class THeldHere {
 public:
  void Take(int docId) {
    const std::lock_guard lock(FMutex);
    FHeld.insert(docId);
  }
  void Drop(int docId) noexcept {
    const std::lock_guard lock(FMutex);
    FHeld.erase(docId);
  }
  bool Holds(int docId) {
    const std::lock_guard lock(FMutex);
    return FHeld.count(docId) > 0;
  }

 private:
  std::mutex FMutex;
  std::multiset<int> FHeld;  // guarded by FMutex; one number per file that holds it
};

THeldHere& HeldHere() {
  static THeldHere held;
  return held;
}

}  // namespace

const QString& SqliteDraftHolder() {
  static const QString holder = QStringLiteral("%1:%2:%3").arg(getpid()).arg(ProcessStart(getpid()), BootId());
  return holder;
}

bool SqliteHolderRuns(const QString& holder) {
  const QStringList parts = holder.split(QLatin1Char(':'));
  if (parts.size() != 3 || parts[1].isEmpty()) return false;
  bool ok = false;
  const qint64 pid = parts[0].toLongLong(&ok);
  if (!ok || pid <= 0) return false;
  return parts[2] == BootId() && ProcessStart(pid) == parts[1];
}

QString TSqliteBackend::DraftHolder() const { return SqliteDraftHolder(); }

// The drafts row is the holding, with what this process holds in memory.
void TSqliteBackend::TakeDraft(int docId) { HeldHere().Take(docId); }
void TSqliteBackend::DropDraft(int docId) noexcept { HeldHere().Drop(docId); }
bool TSqliteBackend::DraftKept(int docId) { return HeldHere().Holds(docId); }
void TSqliteBackend::KeepDrafts() {}

bool TSqliteBackend::DraftAbandoned(int docId, const QVariant& holder) {
  // Writers over the file take their turns, so no one holds the document
  // anew before this transaction ends.
  if (holder.isNull()) return true;
  const QString name = holder.toString();
  if (name == SqliteDraftHolder()) return !HeldHere().Holds(docId);
  return !SqliteHolderRuns(name);
}

}  // namespace tavrel
