// The order of the rows: IndexFieldNames, sorting, the display permutation
// and its rows as they come and go, and Locate over them.

#include "platform/data/dataset.h"
#include "platform/data/dataset_p.h"

#include <cstring>
#include <numeric>

// ---- Impl: order and rows ----

void TClientDataSet::Impl::SetIndexFieldNames(const QString& names) {
  if (!Active()) {
    IndexFieldNames = names;
    return;
  }
  CheckBrowseMode();
  std::vector<int> fields = ResolveFields(names, true);
  const bool wasSorted = !IndexFields.empty();
  IndexFieldNames = names;
  IndexFields = std::move(fields);
  // Unsorted before and after: the rows stay where they are.
  if (IndexFields.empty() && !wasSorted) return;
  Resort();
}

int TClientDataSet::Impl::CompareRecords(int a, int b) const {
  for (int field : IndexFields)
    if (const int c = Columns[size_t(field)].Compare(a, b)) return c;
  return a < b ? -1 : (a > b ? 1 : 0);
}

int TClientDataSet::Impl::SortedPosition(int record) const {
  const auto it =
      std::lower_bound(Perm.begin(), Perm.end(), record, [this](int x, int r) { return CompareRecords(x, r) < 0; });
  return int(it - Perm.begin());
}

void TClientDataSet::Impl::SortAll() {
  // From the store's order, so equal keys keep the order in which records came;
  // without an index that order is the result.
  // The mark of the records shown is gone before the sort takes its room.
  {
    std::vector<bool> live(size_t(StoreSize), false);
    for (int record : Perm)
      if (record >= 0) live[size_t(record)] = true;
    Perm.clear();
    for (int r = 0; r < StoreSize; ++r)
      if (live[size_t(r)]) Perm.push_back(r);
  }
  for (auto it = IndexFields.rbegin(); it != IndexFields.rend(); ++it) Columns[size_t(*it)].SortStable(Perm);
}

void TClientDataSet::Impl::Resort() {
  const int current = Cur >= 0 ? Perm[size_t(Cur)] : -1;
  Notify([](IDataSetObserver* o) { o->OnAboutToReset(); });
  SortAll();
  if (current >= 0) Cur = RowOf(current);
  Notify([](IDataSetObserver* o) { o->OnReset(); });
  const int row = Cur;
  Notify([row](IDataSetObserver* o) { o->OnScrolled(row); });
}

void TClientDataSet::Impl::PlaceNewRecords(int first) {
  const int count = StoreSize - first;
  if (count <= 0) return;
  Notify([](IDataSetObserver* o) { o->OnAboutToReset(); });
  std::vector<int> fresh(static_cast<size_t>(count));
  std::iota(fresh.begin(), fresh.end(), first);
  for (auto it = IndexFields.rbegin(); it != IndexFields.rend(); ++it) Columns[size_t(*it)].SortStable(fresh);
  const ptrdiff_t old = ptrdiff_t(Perm.size());
  const auto less = [this](int a, int b) { return CompareRecords(a, b) < 0; };
  if (IndexFields.empty() || old == 0 || less(Perm.back(), fresh.front())) {
    Perm.insert(Perm.end(), fresh.begin(), fresh.end());
  } else {
    // From the back: each new record (sorted) finds the old rows that follow
    // it by galloping back from the last row not yet placed, so that a part
    // costs its own records' searches and one move of the rows after it.
    // The new records have the highest numbers, so among equal keys they
    // follow the old ones, as a stable sort from the store's order puts them.
    Perm.resize(size_t(old + count));
    int* rows = Perm.data();
    ptrdiff_t i = old - 1;  // the last old row not yet moved
    int current = Cur;
    for (ptrdiff_t j = count - 1; j >= 0; --j) {
      const int record = fresh[size_t(j)];
      ptrdiff_t bound = i + 1, probe = i, step = 1;
      while (probe >= 0 && less(record, rows[probe])) {
        bound = probe;
        probe -= step;
        step *= 2;
      }
      const ptrdiff_t p = std::upper_bound(rows + std::max<ptrdiff_t>(probe + 1, 0), rows + bound, record, less) - rows;
      if (i >= p) std::memmove(rows + p + j + 1, rows + p, size_t(i - p + 1) * sizeof(int));
      if (Cur >= p && Cur <= i) current = Cur + int(j) + 1;
      rows[p + j] = record;
      i = p - 1;
    }
    Cur = current;
  }
  if (old == 0) {
    Cur = 0;
    FBof = true;
    FEof = false;
  }
  Notify([](IDataSetObserver* o) { o->OnReset(); });
  const int row = Cur;
  Notify([row](IDataSetObserver* o) { o->OnScrolled(row); });
}

int TClientDataSet::Impl::RowOf(int record) const {
  const auto it = std::find(Perm.begin(), Perm.end(), record);
  return it == Perm.end() ? -1 : int(it - Perm.begin());
}

void TClientDataSet::Impl::MoveTo(int row) {
  if (row == Cur) return;
  Cur = row;
  Notify([row](IDataSetObserver* o) { o->OnScrolled(row); });
  if (Q.AfterScroll) Q.AfterScroll(Q);
}

void TClientDataSet::Impl::RemoveRow(int row) {
  Notify([row](IDataSetObserver* o) { o->OnRowAboutToBeRemoved(row); });
  const bool wasCurrent = row == Cur;
  Perm.erase(Perm.begin() + row);
  if (row < Cur)
    --Cur;
  else if (wasCurrent)
    Cur = std::min(Cur, int(Perm.size()) - 1);
  Notify([row](IDataSetObserver* o) { o->OnRowRemoved(row); });
  if (Perm.empty()) FBof = FEof = true;
  if (wasCurrent) {
    const int current = Cur;
    Notify([current](IDataSetObserver* o) { o->OnScrolled(current); });
  }
}

void TClientDataSet::Impl::InsertRow(int row, int record) {
  Notify([row](IDataSetObserver* o) { o->OnRowAboutToBeInserted(row); });
  const bool wasEmpty = Perm.empty();
  Perm.insert(Perm.begin() + row, record);
  if (wasEmpty)
    Cur = 0;
  else if (row <= Cur)
    ++Cur;
  Notify([row](IDataSetObserver* o) { o->OnRowInserted(row); });
  if (wasEmpty) {
    FBof = FEof = false;
    Notify([](IDataSetObserver* o) { o->OnScrolled(0); });
  }
}

void TClientDataSet::Impl::Replace(int row) {
  if (IndexFields.empty()) return;
  const int record = Perm[size_t(row)];
  Perm.erase(Perm.begin() + row);
  const int target = SortedPosition(record);
  if (target == row) {
    Perm.insert(Perm.begin() + row, record);
    return;
  }
  Perm.insert(Perm.begin() + row, record);
  Notify([](IDataSetObserver* o) { o->OnAboutToReset(); });
  const int current = Cur >= 0 ? Perm[size_t(Cur)] : -1;
  Perm.erase(Perm.begin() + row);
  Perm.insert(Perm.begin() + target, record);
  if (current >= 0) Cur = RowOf(current);
  Notify([](IDataSetObserver* o) { o->OnReset(); });
  const int moved = Cur;
  Notify([moved](IDataSetObserver* o) { o->OnScrolled(moved); });
}

// ---- Impl: locate ----

bool TClientDataSet::Impl::Locate(const QString& keyFields, const std::vector<Variant>& values) {
  CheckActive();
  CheckBrowseMode();
  const std::vector<int> fields = ResolveFields(keyFields, false);
  if (fields.size() != values.size() || fields.empty())
    Fail(QStringLiteral("Число значений поиска не совпадает с числом полей"));
  std::vector<Variant> keys;
  for (size_t i = 0; i < fields.size(); ++i)
    keys.push_back(ConvertToFieldType(values[i], Fields[size_t(fields[i])]->DataType()));
  for (int row = 0; row < RowCount(); ++row) {
    const int record = Perm[size_t(row)];
    bool match = true;
    for (size_t i = 0; i < fields.size() && match; ++i)
      match = Variant::Compare(Columns[size_t(fields[i])].Get(record), keys[i]) == 0;
    if (match) {
      MoveTo(row);
      FBof = FEof = false;
      return true;
    }
  }
  return false;
}
