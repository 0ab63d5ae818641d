#include "appserver/storage/doclist.h"

#include "appserver/storage/doctotals.h"
#include "appserver/storage/storage.h"
#include "platform/data/datetime.h"

#include <QByteArray>
#include <QSqlDriver>
#include <charconv>
#include <string>
#include <vector>

#ifdef __linux__
#include <dlfcn.h>
#endif

namespace tavrel {

const char kDocListStatement[] =
    "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, f.NAME, t.NAME, s.TOTAL"
    " FROM documents d"
    " JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
    " JOIN clients t ON t.CLIENT_ID = d.TO_ID"
    " LEFT JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
    " WHERE d.DOC_DATE BETWEEN ? AND ?";

QByteArray DocListPostgresStatement() {
  QByteArray sql(kDocListStatement);
  sql.replace(sql.indexOf('?'), 1, "$1");
  sql.replace(sql.indexOf('?'), 1, "$2");
  return sql;
}

namespace {

// A document without a stored total, kept until the list is read: its total
// takes statements of its own, which the open cursor would not allow.
struct TUnsummed {
  int DocId = 0;
  QByteArray DocNum, FromName, ToName;
  QDate DocDate;
};

QByteArray Copy(QByteArrayView text) { return text.isNull() ? QByteArray() : QByteArray(text.data(), text.size()); }

// A text kept past the cursor's next call (a driver may hand out each text in
// the same buffer), in room of its own that is reused from row to row.
QByteArrayView Keep(QByteArrayView text, std::string& room) {
  if (text.isNull()) return {};
  room.assign(text.data(), size_t(text.size()));
  return QByteArrayView(room.data(), text.size());
}

// PostgreSQL: the driver's own connection read through libpq, the library
// the driver has loaded, one row at a time as the server sends them, each
// value as its text: no QVariant and no QString per value, which cost the
// driver's way twice the statement's own time for a long list.
namespace pq {

struct PGconn;
struct PGresult;
enum : int { kTuplesOk = 2, kSingleTuple = 9 };  // ExecStatusType

struct TApi {
  int (*SendQueryParams)(PGconn*, const char*, int, const unsigned*, const char* const*, const int*, const int*,
                         int) = nullptr;
  int (*SetSingleRowMode)(PGconn*) = nullptr;
  PGresult* (*GetResult)(PGconn*) = nullptr;
  int (*ResultStatus)(const PGresult*) = nullptr;
  char* (*GetValue)(const PGresult*, int, int) = nullptr;
  int (*GetLength)(const PGresult*, int, int) = nullptr;
  int (*GetIsNull)(const PGresult*, int, int) = nullptr;
  void (*Clear)(PGresult*) = nullptr;
};

// Null when libpq is not loaded (no PostgreSQL driver in use) or lacks a call.
const TApi* Api() {
  static const TApi* const api = []() -> const TApi* {
#ifdef __linux__
    void* lib = dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return nullptr;
    static TApi a;
    bool all = true;
    auto load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      all = all && fn;
    };
    load(a.SendQueryParams, "PQsendQueryParams");
    load(a.SetSingleRowMode, "PQsetSingleRowMode");
    load(a.GetResult, "PQgetResult");
    load(a.ResultStatus, "PQresultStatus");
    load(a.GetValue, "PQgetvalue");
    load(a.GetLength, "PQgetlength");
    load(a.GetIsNull, "PQgetisnull");
    load(a.Clear, "PQclear");
    return all ? &a : nullptr;
#else
    return nullptr;
#endif
  }();
  return api;
}

PGconn* Connection(TStorage& storage) {
  const QVariant handle = storage.Prepare(QStringLiteral("SELECT 1")).driver()->handle();
  // The driver's handle names libpq's connection by its struct's name.
  const char* type = handle.typeName();
  if (!handle.isValid() || !type || (qstrcmp(type, "pg_conn*") != 0 && qstrcmp(type, "PGconn*") != 0)) return nullptr;
  return *static_cast<PGconn* const*>(handle.constData());
}

qint64 Integer(const PGresult* r, int column, const TApi& api) {
  const char* text = api.GetValue(r, 0, column);
  qint64 value = 0;
  std::from_chars(text, text + api.GetLength(r, 0, column), value);
  return value;
}

QByteArrayView Text(const PGresult* r, int column, const TApi& api) {
  if (api.GetIsNull(r, 0, column)) return {};
  return QByteArrayView(api.GetValue(r, 0, column), api.GetLength(r, 0, column));
}

}  // namespace pq

}  // namespace

namespace {

// Reads the list through libpq; false, having read nothing, when it cannot
// (the caller then reads it the driver's way, which also reports a failure as
// every statement does). Unsummed documents are kept for the caller.
bool ReadPostgres(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocListRow&)>& visit,
                  std::vector<TUnsummed>& unsummed) {
  const pq::TApi* api = pq::Api();
  pq::PGconn* conn = api ? pq::Connection(storage) : nullptr;
  if (!conn) return false;
  static const QByteArray sql = DocListPostgresStatement();
  const QByteArray from = first.toString(Qt::ISODate).toLatin1(), to = last.toString(Qt::ISODate).toLatin1();
  const char* values[] = {from.constData(), to.constData()};
  if (!api->SendQueryParams(conn, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0)) return false;
  api->SetSingleRowMode(conn);
  // Every result is taken before the connection serves anything else, also
  // when a row's visit raised.
  std::exception_ptr raised;
  bool failed = false, visited = false;
  TDocListRow row;
  while (pq::PGresult* r = api->GetResult(conn)) {
    const int status = api->ResultStatus(r);
    if (status == pq::kSingleTuple && !raised && !failed) {
      try {
        row.DocId = int(pq::Integer(r, 0, *api));
        const QByteArrayView date = pq::Text(r, 2, *api);
        row.DocDate = date.isNull() ? QDate() : ParseIsoDate(date.data(), date.size());
        if (api->GetIsNull(r, 0, 5)) {
          unsummed.push_back({row.DocId, Copy(pq::Text(r, 1, *api)), Copy(pq::Text(r, 3, *api)),
                              Copy(pq::Text(r, 4, *api)), row.DocDate});
        } else {
          row.Sum = Currency::FromRaw(pq::Integer(r, 5, *api));
          row.DocNum = pq::Text(r, 1, *api);
          row.FromName = pq::Text(r, 3, *api);
          row.ToName = pq::Text(r, 4, *api);
          visited = true;
          visit(row);
        }
      } catch (...) {
        raised = std::current_exception();
      }
    } else if (status != pq::kSingleTuple && status != pq::kTuplesOk) {
      failed = true;
    }
    api->Clear(r);
  }
  if (raised) std::rethrow_exception(raised);
  if (!failed) return true;
  if (!visited) {
    unsummed.clear();
    return false;  // read again the driver's way: it reports the failure as every statement does
  }
  // Failed after rows were sent: a lost connection is reported as such by the
  // next statement; anything else as a failure of the reading.
  storage.Scalar(QStringLiteral("SELECT 1"));
  throw EStorageError(QStringLiteral("Ошибка базы данных при чтении списка документов"));
}

}  // namespace

void ReadDocList(TStorage& storage, QDate first, QDate last, const std::function<void(const TDocListRow&)>& visit) {
  if (first > last) return;
  std::vector<TUnsummed> unsummed;
  if (!storage.IsPostgres() || !ReadPostgres(storage, first, last, visit, unsummed)) {
    const TStorage::TBulkRead bulk(storage);
    TCursor& c =
        storage.Select(QString::fromLatin1(kDocListStatement), {storage.DateParam(first), storage.DateParam(last)});
    const TCursorScope finish(c);
    TDocListRow row;
    std::string numRoom, fromRoom;
    while (c.Next()) {
      row.DocId = int(c.Integer(0));
      row.DocDate = c.Date(2);
      if (c.IsNull(5)) {
        unsummed.push_back({row.DocId, Copy(c.Utf8(1)), Copy(c.Utf8(3)), Copy(c.Utf8(4)), row.DocDate});
        continue;
      }
      row.Sum = Currency::FromRaw(c.Integer(5));
      row.DocNum = Keep(c.Utf8(1), numRoom);
      row.FromName = Keep(c.Utf8(3), fromRoom);
      row.ToName = c.Utf8(4);
      visit(row);
    }
  }
  for (const TUnsummed& doc : unsummed) {
    TDocListRow row;
    row.DocId = doc.DocId;
    row.DocNum = doc.DocNum;
    row.DocDate = doc.DocDate;
    row.FromName = doc.FromName;
    row.ToName = doc.ToName;
    row.Sum = DocumentTotal(storage, doc.DocId);
    visit(row);
  }
}

}  // namespace tavrel
