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

// The list's statement as PostgreSQL reads it: kDocListStatement's rows, with
// numbered parameters ($1, $2) as libpq takes them.
QByteArray DocListPostgresStatement();

// Reads the list through libpq; false, having read nothing, when it cannot
// (the caller then reads it the driver's way, which also reports a failure as
// every statement does). Unsummed documents are kept for the caller.
bool ReadPostgresDocList(TStorage& storage, QDate first, QDate last, const TDocListVisit& visit,
                         std::vector<TUnsummedDoc>& unsummed);

}  // namespace tavrel
