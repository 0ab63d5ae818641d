/*
 * Puts an empty file, or the missing part of a folder path, on disk with owner-only permissions
 * given to the creating call itself.
 */
#include "appserver/storage/sqlite/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace tavrel {

void CreatePrivateFile(const QString& path) {
  if (path.isEmpty() || path == QLatin1String(":memory:")) return;
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    file.close();
  // Any other failure (a missing folder) is SQLite's to report on opening.
}

bool MakePrivatePath(const QString& folder) {
  QStringList missing;
  // Climbs to the nearest folder that exists and prepends, so parents come first: with only /a
  // there, /a/b/c gives /a/b, then /a/b/c.
  for (QString path = QDir::cleanPath(folder); !QFileInfo::exists(path);) {
    missing.prepend(path);
    const QString up = QFileInfo(path).path();
    if (up == path) break;
    path = up;
  }
  for (const QString& path : missing) {
    const QFile::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // A refused mkdir is no failure when the folder is there by now, made by someone else
    // meanwhile.
    if (!QDir().mkdir(path, owner) && !QFileInfo(path).isDir()) return false;
  }
  return QFileInfo(folder).isDir();
}

}  // namespace tavrel
