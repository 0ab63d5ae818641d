#include "appserver/storage/postgres/postgresdoclist.h"

#include "appserver/storage/storage.h"
#include "platform/data/datetime.h"

#include <QSqlDriver>
#include <cctype>
#include <charconv>

#ifdef __linux__
#include <dlfcn.h>
#endif

namespace tavrel {

namespace {

// Each total looked up by its key, a subplan per document of the period.
const char kKeyedTotals[] =
    "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID,"
    " (SELECT s.TOTAL FROM doc_totals s WHERE s.DOC_ID = d.DOC_ID)"
    " FROM documents d"
    " WHERE d.DOC_DATE BETWEEN $1 AND $2";

QByteArray Joined() {
  QByteArray sql(kDocListStatement);
  sql.replace(sql.indexOf('?'), 1, "$1");
  sql.replace(sql.indexOf('?'), 1, "$2");
  return sql;
}

// A lookup per document costs about twice a row of a join that reads the
// whole table: below this share of the table the lookups cost less.
constexpr double kKeyedShare = 0.3;

// The few calls of libpq the reader makes, found in the library the driver
// has loaded.
namespace pq {

struct PGconn;
struct PGresult;
enum : int { kCommandOk = 1, kTuplesOk = 2 };  // ExecStatusType

struct TApi {
  PGresult* (*Exec)(PGconn*, const char*) = nullptr;
  PGresult* (*ExecParams)(PGconn*, const char*, int, const unsigned*, const char* const*, const int*, const int*,
                          int) = nullptr;
  int (*ResultStatus)(const PGresult*) = nullptr;
  int (*Ntuples)(const PGresult*) = nullptr;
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
    load(a.Exec, "PQexec");
    load(a.ExecParams, "PQexecParams");
    load(a.ResultStatus, "PQresultStatus");
    load(a.Ntuples, "PQntuples");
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

qint64 Integer(const PGresult* r, int row, int column, const TApi& api) {
  const char* text = api.GetValue(r, row, column);
  qint64 value = 0;
  std::from_chars(text, text + api.GetLength(r, row, column), value);
  return value;
}

QByteArrayView Text(const PGresult* r, int row, int column, const TApi& api) {
  if (api.GetIsNull(r, row, column)) return {};
  return QByteArrayView(api.GetValue(r, row, column), api.GetLength(r, row, column));
}

// A result, cleared when the scope ends.
class TResult {
 public:
  TResult(PGresult* r, const TApi& api) : FResult(r), FApi(api) {}
  ~TResult() {
    if (FResult) FApi.Clear(FResult);
  }
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
  PGresult* get() const { return FResult; }
  bool Is(int status) const { return FResult && FApi.ResultStatus(FResult) == status; }

 private:
  PGresult* FResult;
  const TApi& FApi;
};

bool Command(PGconn* conn, const char* sql, const TApi& api) {
  return TResult(api.Exec(conn, sql), api).Is(kCommandOk);
}

// Whether the period holds few of the table's documents, by the planner's
// estimates (no rows read); true when they are unknown, the way whose cost
// stays bounded by the period.
bool FewOfTheTable(PGconn* conn, const char* const values[2], const TApi& api) {
  const TResult table(api.Exec(conn, "SELECT reltuples FROM pg_class WHERE oid = 'documents'::regclass"), api);
  const TResult plan(
      api.ExecParams(conn, "EXPLAIN (FORMAT JSON) SELECT 1 FROM documents WHERE DOC_DATE BETWEEN $1 AND $2", 2, nullptr,
                     values, nullptr, nullptr, 0),
      api);
  if (!table.Is(kTuplesOk) || !plan.Is(kTuplesOk) || api.Ntuples(table.get()) != 1 || api.Ntuples(plan.get()) < 1)
    return true;
  const double documents = QByteArray(api.GetValue(table.get(), 0, 0)).toDouble();
  const QByteArray json(api.GetValue(plan.get(), 0, 0));
  const QByteArray key("\"Plan Rows\":");
  const qsizetype at = json.indexOf(key);
  if (documents <= 0 || at < 0) return true;
  qsizetype end = at + key.size();
  while (end < json.size() && (json[end] == ' ' || std::isdigit(uchar(json[end])) || json[end] == '.')) ++end;
  bool ok = false;
  const double period = json.mid(at + key.size(), end - at - key.size()).trimmed().toDouble(&ok);
  return !ok || period < documents * kKeyedShare;
}

const QByteArray& Statement(PGconn* conn, const char* const values[2], const TApi& api) {
  static const QByteArray keyed(kKeyedTotals), joined = Joined();
  return FewOfTheTable(conn, values, api) ? keyed : joined;
}

}  // namespace pq

}  // namespace

QByteArray DocListPostgresStatement(TStorage& storage, QDate first, QDate last) {
  const pq::TApi* api = pq::Api();
  pq::PGconn* conn = api ? pq::Connection(storage) : nullptr;
  if (!conn) return kKeyedTotals;
  const QByteArray from = first.toString(Qt::ISODate).toLatin1(), to = last.toString(Qt::ISODate).toLatin1();
  const char* values[] = {from.constData(), to.constData()};
  return pq::Statement(conn, values, *api);
}

bool ReadPostgresDocList(TStorage& storage, QDate first, QDate last, const TDocListVisit& visit,
                         std::vector<TUnsummedDoc>& unsummed) {
  const pq::TApi* api = pq::Api();
  pq::PGconn* conn = api ? pq::Connection(storage) : nullptr;
  if (!conn) return false;
  // Read through a cursor, a batch of rows per result: a result per row (libpq's
  // single-row mode) cost more than the statement itself. A cursor lives in a
  // transaction: the caller's, or one of its own that only reads.
  const bool own = !storage.InTransaction();
  if (own && !pq::Command(conn, "BEGIN READ ONLY", *api)) return false;
  // However the reading ends, the connection is left as it was found.
  const auto leave = [&] { pq::Command(conn, own ? "ROLLBACK" : "CLOSE tavrel_doclist", *api); };
  const QByteArray from = first.toString(Qt::ISODate).toLatin1(), to = last.toString(Qt::ISODate).toLatin1();
  const char* values[] = {from.constData(), to.constData()};
  const QByteArray declare = "DECLARE tavrel_doclist NO SCROLL CURSOR FOR " + pq::Statement(conn, values, *api);
  if (!pq::TResult(api->ExecParams(conn, declare.constData(), 2, nullptr, values, nullptr, nullptr, 0), *api)
           .Is(pq::kCommandOk)) {
    if (own) pq::Command(conn, "ROLLBACK", *api);
    return false;  // read again the driver's way: it reports the failure as every statement does
  }
  bool visited = false;
  TDocListRecord row;
  try {
    for (;;) {
      const pq::TResult batch(api->Exec(conn, "FETCH 4096 FROM tavrel_doclist"), *api);
      if (!batch.Is(pq::kTuplesOk)) {
        if (visited) break;  // told below
        leave();
        unsummed.clear();
        return false;
      }
      const pq::PGresult* r = batch.get();
      const int rows = api->Ntuples(r);
      if (rows == 0) {
        leave();  // a transaction of its own only read: nothing to keep
        return true;
      }
      for (int i = 0; i < rows; ++i) {
        row.DocId = int(pq::Integer(r, i, 0, *api));
        const QByteArrayView date = pq::Text(r, i, 2, *api);
        row.DocDate = date.isNull() ? QDate() : ParseIsoDate(date.data(), date.size());
        row.FromId = int(pq::Integer(r, i, 3, *api));
        row.ToId = int(pq::Integer(r, i, 4, *api));
        if (api->GetIsNull(r, i, 5)) {
          unsummed.push_back({row.DocId, CopyText(pq::Text(r, i, 1, *api)), row.DocDate, row.FromId, row.ToId});
          continue;
        }
        row.Sum = Currency::FromRaw(pq::Integer(r, i, 5, *api));
        row.DocNum = pq::Text(r, i, 1, *api);
        visited = true;
        visit(row);
      }
    }
  } catch (...) {
    leave();
    throw;
  }
  // Failed after rows were sent: a lost connection is reported as such by the
  // next statement; anything else as a failure of the reading.
  leave();
  storage.Scalar(QStringLiteral("SELECT 1"));
  throw EStorageError(QStringLiteral("Ошибка базы данных при чтении списка документов"));
}

}  // namespace tavrel
