#pragma once
// A cursor over a prepared QSqlQuery, read by column index: the driver's own
// way of reading rows, for a database whose backend has no faster one.
// Internal to appserver/storage.

#include "appserver/storage/storage.h"

#include <QByteArray>
#include <QSqlQuery>

namespace tavrel {

class TBackend;

class TQueryCursor : public TCursor {
 public:
  // "query" (one of the storage's prepared statements) and "backend", which
  // reports its failures, must outlive the cursor.
  TQueryCursor(const TBackend& backend, QSqlQuery& query) : FBackend(backend), FQuery(query) {}
  bool Next() override;
  bool IsNull(int column) override { return FQuery.isNull(column); }
  qint64 Integer(int column) override { return FQuery.value(column).toLongLong(); }
  QString Text(int column) override { return FQuery.value(column).toString(); }
  QByteArrayView Utf8(int column) override;
  QDate Date(int column) override { return TStorage::DateValue(FQuery.value(column)); }
  void Finish() noexcept override { FQuery.finish(); }

 private:
  const TBackend& FBackend;
  QSqlQuery& FQuery;
  QByteArray FUtf8;  // the last Utf8 text
};

}  // namespace tavrel
