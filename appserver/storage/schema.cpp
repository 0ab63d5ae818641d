#include "appserver/storage/backend_p.h"
#include "appserver/storage/storage.h"

namespace tavrel {

namespace {

// The tables, one statement each; identical for both databases but for how
// each lays out a table (TBackend::AdaptTable). The identifier sequences are
// each database's own (TBackend::CreateSequences).
const char* const kTables[] = {
    "CREATE TABLE IF NOT EXISTS clients ("
    " CLIENT_ID INTEGER NOT NULL PRIMARY KEY,"
    " NAME VARCHAR(100) NOT NULL UNIQUE,"
    " INN VARCHAR(12),"
    " ADDRESS VARCHAR(200))",
    "CREATE TABLE IF NOT EXISTS documents ("
    " DOC_ID INTEGER NOT NULL PRIMARY KEY,"
    " DOC_NUM VARCHAR(40) NOT NULL,"
    " DOC_DATE DATE NOT NULL,"
    " FROM_ID INTEGER NOT NULL REFERENCES clients (CLIENT_ID),"
    " TO_ID INTEGER NOT NULL REFERENCES clients (CLIENT_ID),"
    " CHECK (FROM_ID <> TO_ID))",
    // No foreign key to documents: the lines of a new document are stored
    // before its header. Amounts are currency scaled by 10000.
    "CREATE TABLE IF NOT EXISTS lines ("
    " DOC_ID INTEGER NOT NULL,"
    " LINE_NUM INTEGER NOT NULL,"
    " CONTENT VARCHAR(250) NOT NULL,"
    " COUNT_NUM BIGINT NOT NULL,"
    " PRICE BIGINT NOT NULL,"
    " PRIMARY KEY (DOC_ID, LINE_NUM))",  // SQLite: clustered by the key (sqlitebackend.cpp)
    // Each document's total, kept by every change of its lines (a new
    // document's too, before its header exists). Scaled by 10000.
    "CREATE TABLE IF NOT EXISTS doc_totals ("
    " DOC_ID INTEGER NOT NULL PRIMARY KEY,"
    " TOTAL BIGINT NOT NULL)",
    // New documents in progress and the server holding each (drafts.h).
    "CREATE TABLE IF NOT EXISTS drafts ("
    " DOC_ID INTEGER NOT NULL PRIMARY KEY,"
    " HOLDER VARCHAR(40) NOT NULL,"
    " RENEWED BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS documents_date ON documents (DOC_DATE)",
    "CREATE INDEX IF NOT EXISTS documents_from ON documents (FROM_ID)",
    "CREATE INDEX IF NOT EXISTS documents_to ON documents (TO_ID)",
};

}  // namespace

void TStorage::CreateSchema() {
  BeginWrite();
  try {
    for (const char* sql : kTables) {
      QString text = QString::fromLatin1(sql);
      FBackend->AdaptTable(text);
      FBackend->ExecText(text);
    }
    FBackend->CreateOwnIndexes();
    FBackend->CreateSequences();
    Commit();
  } catch (...) {
    Rollback();
    throw;
  }
}

}  // namespace tavrel
