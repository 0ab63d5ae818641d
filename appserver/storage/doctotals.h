#pragma once
// Documents' totals. A line's amount is rounded exactly as the client rounds
// it (Currency multiplication), then the amounts are added. Each document's
// total is stored (doc_totals) and kept by every change of its lines, inside
// the same transaction, so that reading it is one keyed lookup; a document
// without a stored total (lines written around the server) has it computed
// from its lines, and RestoreTotals stores the missing ones.

#include "platform/data/currency.h"

namespace tavrel {

class TStorage;

// The total of one document's stored lines.
Currency DocumentTotal(TStorage& storage, int docId);

// The total of the document's lines as they are stored, whatever total is
// stored; EOverflow when it leaves the currency range.
Currency LinesTotal(TStorage& storage, int docId);

// A line's amount; EOverflow when it leaves the currency range.
Currency LineAmount(Currency count, Currency price);

// Forgets the document's stored total, with its lines gone.
void DropDocumentTotal(TStorage& storage, int docId);

// Stores the totals that are missing (lines written around the server, a
// database older than the stored totals); a document whose total cannot be
// represented is left without one. Returns how many were stored.
int RestoreTotals(TStorage& storage);

}  // namespace tavrel
