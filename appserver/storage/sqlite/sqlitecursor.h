#pragma once
// A SQLite statement read through the C API on the driver's own connection:
// values straight from the record, texts converted once from UTF-8. Prepared
// once and kept; each Bind starts it anew.

#include "appserver/storage/storage.h"

#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrel {

class TSqliteCursor : public TCursor {
 public:
  // "db" must outlive the cursor. EStorageError when "sql" cannot be prepared.
  TSqliteCursor(sqlite3* db, const QString& sql);
  ~TSqliteCursor() override;
  TSqliteCursor(const TSqliteCursor&) = delete;
  TSqliteCursor& operator=(const TSqliteCursor&) = delete;

  // Binds "count" values from "values" by position, after the last run was
  // put back. EStorageError when SQLite refuses one.
  void Bind(const QVariant* values, size_t count);

  bool Next() override;
  bool IsNull(int column) override;
  qint64 Integer(int column) override;
  QString Text(int column) override;
  QByteArrayView Utf8(int column) override;
  QDate Date(int column) override;
  void Finish() noexcept override;

 private:
  int BindText(int index, const QString& text);

  sqlite3* FDb;
  QString FSql;
  sqlite3_stmt* FStatement = nullptr;
};

}  // namespace tavrel
