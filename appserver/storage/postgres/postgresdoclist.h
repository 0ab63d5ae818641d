#pragma once
// The document list (doclist.h) read through libpq on the driver's own
// connection, the library the driver has loaded, a batch of rows at a time
// from a cursor, each value as its text: no QVariant and no QString per value,
// which cost the driver's way twice the statement's own time for a long list.

#include "appserver/storage/doclist_p.h"

#include <QByteArray>
#include <QDate>
#include <vector>

namespace tavrel {

class TStorage;

// The list's statement as PostgreSQL reads it for the period: kDocListStatement's
// rows, with numbered parameters ($1, $2) as libpq takes them. For a period of
// few of the table's documents each total is looked up by its key (its cost
// follows the period); for most of the table, kDocListStatement's join, which
// reads every stored total once. The planner's own choice between the two
// was a hash of all stored totals for 100,000 documents of 10,000,000.
QByteArray DocListPostgresStatement(TStorage& storage, QDate first, QDate last);

// Reads the list through libpq; false, having read nothing, when it cannot
// (the caller then reads it the driver's way, which also reports a failure as
// every statement does). Unsummed documents are kept for the caller.
bool ReadPostgresDocList(TStorage& storage, QDate first, QDate last, const TDocListVisit& visit,
                         std::vector<TUnsummedDoc>& unsummed);

}  // namespace tavrel
