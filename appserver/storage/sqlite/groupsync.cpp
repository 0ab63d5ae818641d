#include "appserver/storage/sqlite/groupsync.h"

#include "appserver/storage/storage.h"

#include <QDebug>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel {

namespace {

QString SystemError(const char* what, const QString& path) {
  return QStringLiteral("%1 %2: %3").arg(QLatin1StringView(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// fdatasync of a file that SQLite writes, and of its folder once for each new
// file, so that a log created since the last sync is found after a crash too.
class TLogFile {
 public:
  explicit TLogFile(QString path) : FPath(std::move(path)), FFolder(QFileInfo(FPath).absolutePath()) {}

  // Called by one thread at a time (the group's syncing one).
  bool Sync(QString& error) {
    const int fd = ::open(FPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return true;  // copied into the database and removed, synced by SQLite then
      error = SystemError("open", FPath);
      return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok) error = SystemError("fstat", FPath);
    if (ok && ::fdatasync(fd) != 0) {
      error = SystemError("fdatasync", FPath);
      ok = false;
    }
    ::close(fd);
    if (ok && (info.st_ino != FInode || info.st_dev != FDevice)) {
      const int folder = ::open(FFolder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ok = folder >= 0 && ::fsync(folder) == 0;
      if (!ok) error = SystemError("fsync", FFolder);
      if (folder >= 0) ::close(folder);
      if (ok) {
        FInode = info.st_ino;
        FDevice = info.st_dev;
      }
    }
    return ok;
  }

 private:
  QString FPath;
  QString FFolder;
  ino_t FInode = 0;
  dev_t FDevice = 0;
};

}  // namespace

std::shared_ptr<TGroupSync> TGroupSync::ForLog(const QString& logPath) {
  static std::mutex mutex;
  static std::map<QString, std::weak_ptr<TGroupSync>> groups;
  const std::lock_guard lock(mutex);
  std::weak_ptr<TGroupSync>& slot = groups[logPath];
  std::shared_ptr<TGroupSync> group = slot.lock();
  if (!group) {
    auto file = std::make_shared<TLogFile>(logPath);
    group = std::make_shared<TGroupSync>([file](QString& error) { return file->Sync(error); });
    slot = group;
  }
  return group;
}

uint64_t TGroupSync::Committed() {
  const std::lock_guard lock(FMutex);
  return ++FCommitted;
}

void TGroupSync::WaitDurable(uint64_t ticket) {
  std::unique_lock lock(FMutex);
  for (;;) {
    if (ticket >= FFailedFrom && ticket <= FFailedUpTo)
      throw EStorageError(
          QStringLiteral("Ошибка базы данных при записи изменений на диск: изменения сохранены, но могут пропасть при "
                         "сбое питания"));
    if (ticket <= FDurable) return;
    if (FSyncing) {
      FDone.wait(lock);
      continue;
    }
    // No sync under way: this one syncs for every commit noted so far.
    FSyncing = true;
    const uint64_t target = FCommitted;
    lock.unlock();
    QString error;
    bool ok = false;
    try {
      ok = FSync(error);
    } catch (const std::exception& e) {
      error = QString::fromLocal8Bit(e.what());
    }
    lock.lock();
    FSyncing = false;
    ++FSyncs;
    if (ok) {
      FDurable = std::max(FDurable, target);
    } else {
      qWarning().noquote() << "sync of the SQLite log failed:" << error;
      // A later failure widens the range rather than starting one of its own:
      // a commit may be told it failed when it did not, never the reverse.
      if (FFailedUpTo < FFailedFrom) FFailedFrom = FDurable + 1;
      FFailedUpTo = std::max(FFailedUpTo, target);
    }
    FDone.notify_all();
  }
}

uint64_t TGroupSync::Syncs() const {
  const std::lock_guard lock(FMutex);
  return FSyncs;
}

}  // namespace tavrel
