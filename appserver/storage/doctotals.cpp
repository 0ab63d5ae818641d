/*
 * Gives a document's total from its doc_totals row when there is one, and otherwise by summing its
 * lines. DropDocumentTotal removes the row, which sends DocumentTotal back to the lines, and
 * RestoreTotals stores the totals that are absent.
 */
#include "appserver/storage/doctotals.h"

#include "appserver/storage/storage.h"
#include "platform/data/errors.h"

#include <vector>

namespace tavrel {

Currency LineAmount(Currency count, Currency price) { return count * price; }

Currency LinesTotal(TStorage& storage, int docId) {
  TCursor& c = storage.Select(QStringLiteral("SELECT COUNT_NUM, PRICE FROM lines WHERE DOC_ID = ?"), {docId});
  const TCursorScope finish(c);
  Currency total;
  while (c.Next()) total += LineAmount(Currency::FromRaw(c.Integer(0)), Currency::FromRaw(c.Integer(1)));
  return total;
}

Currency DocumentTotal(TStorage& storage, int docId) {
  const QVariant stored = storage.Scalar(QStringLiteral("SELECT TOTAL FROM doc_totals WHERE DOC_ID = ?"), {docId});
  // Validity, not the value, tells a stored total from an absent one, so a stored 0 is returned
  // without reading the lines.
  return stored.isValid() ? Currency::FromRaw(stored.toLongLong()) : LinesTotal(storage, docId);
}

void DropDocumentTotal(TStorage& storage, int docId) {
  storage.Run(QStringLiteral("DELETE FROM doc_totals WHERE DOC_ID = ?"), {docId});
}

// Documents without lines are not looked for; LinesTotal gives zero for them anyway. The ids are
// gathered first so that the cursor is finished before other statements run.
int RestoreTotals(TStorage& storage) {
  std::vector<int> missing;
  {
    TCursor& c =
        storage.Select(QStringLiteral("SELECT DISTINCT l.DOC_ID FROM lines l"
                                      " WHERE NOT EXISTS (SELECT 1 FROM doc_totals s WHERE s.DOC_ID = l.DOC_ID)"));
    const TCursorScope finish(c);
    while (c.Next()) missing.push_back(int(c.Integer(0)));
  }
  if (missing.empty()) return 0;
  TWriteTransaction tx(storage);
  int stored = 0;
  for (const int docId : missing) {
    // LinesTotal raises before the insert, so an overflowing document writes nothing and the
    // others still get their totals.
    try {
      const Currency total = LinesTotal(storage, docId);
      storage.Run(QStringLiteral("INSERT INTO doc_totals (DOC_ID, TOTAL) VALUES (?, ?)"), {docId, qint64(total.Raw())});
      ++stored;
    } catch (const EOverflow&) {
      // Left to be computed, and refused, when asked for.
    }
  }
  tx.Commit();
  return stored;
}

}  // namespace tavrel
