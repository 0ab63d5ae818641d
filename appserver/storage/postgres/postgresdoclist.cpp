#include "appserver/storage/postgres/postgresdoclist.h"

#include "appserver/storage/storage.h"
#include "platform/data/datetime.h"

#include <QSqlDriver>
#include <charconv>
#include <exception>

#ifdef __linux__
#include <dlfcn.h>
#endif

namespace tavrel {

QByteArray DocListPostgresStatement() {
  // Each total looked up by its key, a subplan per document of the period:
  // as a join the planner may hash every stored total of the table for a
  // short period (it did for 100,000 documents of 10,000,000).
  return QByteArrayLiteral(
      "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID,"
      " (SELECT s.TOTAL FROM doc_totals s WHERE s.DOC_ID = d.DOC_ID)"
      " FROM documents d"
      " WHERE d.DOC_DATE BETWEEN $1 AND $2");
}

namespace {

// The few calls of libpq the reader makes, found in the library the driver
// has loaded.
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

bool ReadPostgresDocList(TStorage& storage, QDate first, QDate last, const TDocListVisit& visit,
                         std::vector<TUnsummedDoc>& unsummed) {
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
  TDocListRecord row;
  while (pq::PGresult* r = api->GetResult(conn)) {
    const int status = api->ResultStatus(r);
    if (status == pq::kSingleTuple && !raised && !failed) {
      try {
        row.DocId = int(pq::Integer(r, 0, *api));
        const QByteArrayView date = pq::Text(r, 2, *api);
        row.DocDate = date.isNull() ? QDate() : ParseIsoDate(date.data(), date.size());
        row.FromId = int(pq::Integer(r, 3, *api));
        row.ToId = int(pq::Integer(r, 4, *api));
        if (api->GetIsNull(r, 0, 5)) {
          unsummed.push_back({row.DocId, CopyText(pq::Text(r, 1, *api)), row.DocDate, row.FromId, row.ToId});
        } else {
          row.Sum = Currency::FromRaw(pq::Integer(r, 5, *api));
          row.DocNum = pq::Text(r, 1, *api);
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

}  // namespace tavrel
