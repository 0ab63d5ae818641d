/*
 * Steps through a prepared query's rows, reporting a failed step through the backend.
 */
#include "appserver/storage/querycursor.h"

#include "appserver/storage/backend_p.h"

namespace tavrel {

bool TQueryCursor::Next() {
  if (FQuery.next()) return true;
  // Read before finish(), which resets the query's error.
  const QSqlError error = FQuery.lastError();
  FQuery.finish();
  if (error.isValid()) FBackend.Fail(FQuery.lastQuery(), error);
  return false;
}

QByteArrayView TQueryCursor::Utf8(int column) {
  const QVariant value = FQuery.value(column);
  if (value.isNull()) return {};
  // The returned view points into FUtf8, so the next non-null Utf8 call invalidates it.
  FUtf8 = value.toString().toUtf8();
  return QByteArrayView(FUtf8.constData(), FUtf8.size());
}

}  // namespace tavrel
