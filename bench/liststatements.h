#pragma once
// The document list's rows as statements of the benches' own, run bare as
// baselines: they do not follow the server's own way of reading the list.

// The list's rows whole, the names joined.
inline constexpr char kJoinedSqlite[] =
    "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, f.NAME, t.NAME, s.TOTAL"
    " FROM documents d"
    " JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
    " JOIN clients t ON t.CLIENT_ID = d.TO_ID"
    " LEFT JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
    " WHERE d.DOC_DATE BETWEEN ? AND ?";
inline constexpr char kJoinedPostgres[] =
    "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, f.NAME, t.NAME, s.TOTAL"
    " FROM documents d"
    " JOIN clients f ON f.CLIENT_ID = d.FROM_ID"
    " JOIN clients t ON t.CLIENT_ID = d.TO_ID"
    " LEFT JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
    " WHERE d.DOC_DATE BETWEEN $1 AND $2";
// The documents of the period with their totals, nothing more.
inline constexpr char kScanSqlite[] =
    "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID, s.TOTAL"
    " FROM documents d LEFT JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
    " WHERE d.DOC_DATE BETWEEN ? AND ?";
inline constexpr char kScanJoinedPostgres[] =
    "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID, s.TOTAL"
    " FROM documents d LEFT JOIN doc_totals s ON s.DOC_ID = d.DOC_ID"
    " WHERE d.DOC_DATE BETWEEN $1 AND $2";
// PostgreSQL's fastest way for a period of few of the table's documents: each
// total looked up by its key.
inline constexpr char kScanKeyedPostgres[] =
    "SELECT d.DOC_ID, d.DOC_NUM, d.DOC_DATE, d.FROM_ID, d.TO_ID,"
    " (SELECT s.TOTAL FROM doc_totals s WHERE s.DOC_ID = d.DOC_ID)"
    " FROM documents d WHERE d.DOC_DATE BETWEEN $1 AND $2";
