/*
 * Runs one prepared statement again and again on a connection it does not own. Bind resets the
 * statement and sets its parameters, Next steps it, and the column readers take values from the
 * row Next has just reached, so they make sense only after it returned true. A run that ends, by
 * its last row or by a failure, is reset at once and no longer holds a read open on the
 * connection.
 */
#include "appserver/storage/sqlite/sqlitecursor.h"

#include "appserver/storage/sqlite/sqliteerrors.h"
#include "platform/data/datetime.h"

#include <QByteArray>
#include <sqlite3.h>

namespace tavrel {

TSqliteCursor::TSqliteCursor(sqlite3* db, const QString& sql) : FDb(db), FSql(sql) {
  const QByteArray text = sql.toUtf8();
  if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &FStatement, nullptr) !=
      SQLITE_OK)
    FailSqlite(db, sql);
}

TSqliteCursor::~TSqliteCursor() { sqlite3_finalize(FStatement); }

void TSqliteCursor::Bind(const QVariant* values, size_t count) {
  Finish();
  // A reset keeps the old bindings; cleared, a parameter beyond "count" is NULL instead of the
  // last run's value.
  sqlite3_clear_bindings(FStatement);
  int i = 0;
  for (const QVariant* p = values; p != values + count; ++p) {
    const QVariant& v = *p;
    ++i;
    int rc = SQLITE_OK;
    // A null QVariant still carries its type, so null is tested first: a null Int is bound as
    // NULL, not as 0.
    switch (v.isNull() ? QMetaType::UnknownType : v.typeId()) {
      case QMetaType::UnknownType: rc = sqlite3_bind_null(FStatement, i); break;
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
      case QMetaType::Bool: rc = sqlite3_bind_int64(FStatement, i, v.toLongLong()); break;
      case QMetaType::Double: rc = sqlite3_bind_double(FStatement, i, v.toDouble()); break;
      case QMetaType::QDate: rc = BindText(i, v.toDate().toString(Qt::ISODate)); break;
      default: rc = BindText(i, v.toString()); break;
    }
    if (rc != SQLITE_OK) FailSqlite(FDb, FSql);
  }
}

bool TSqliteCursor::Next() {
  const int rc = sqlite3_step(FStatement);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    const TDriverFault fault = SqliteFault(FDb);  // before the reset
    Finish();
    RaiseFault(FSql, fault);
  }
  Finish();
  return false;
}

bool TSqliteCursor::IsNull(int column) { return sqlite3_column_type(FStatement, column) == SQLITE_NULL; }

qint64 TSqliteCursor::Integer(int column) { return sqlite3_column_int64(FStatement, column); }

QString TSqliteCursor::Text(int column) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
  // The size is asked after the text: sqlite3_column_text may convert the value, and the bytes
  // counted must be those of the converted form.
  return QString::fromUtf8(t, sqlite3_column_bytes(FStatement, column));
}

QByteArrayView TSqliteCursor::Utf8(int column) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
  if (!t) return {};  // null (or out of memory, which the next step reports)
  // The view points into SQLite's own memory and is good only until the next step or reset.
  return QByteArrayView(t, sqlite3_column_bytes(FStatement, column));
}

QDate TSqliteCursor::Date(int column) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, column));
  const int n = sqlite3_column_bytes(FStatement, column);
  if (!t) return {};
  const QDate date = ParseIsoDate(t, n);  // "YYYY-MM-DD" as DateParam stores it
  return date.isValid() ? date : TStorage::DateValue(QString::fromUtf8(t, n));
}

// sqlite3_reset repeats the failure of the last step, which Next has raised already, so its result
// is dropped.
void TSqliteCursor::Finish() noexcept { sqlite3_reset(FStatement); }

int TSqliteCursor::BindText(int index, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // SQLITE_TRANSIENT makes SQLite take its own copy, as "utf8" is gone on return.
  return sqlite3_bind_text64(FStatement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

}  // namespace tavrel
