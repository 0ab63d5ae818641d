#pragma once
// Demonstration data for a first start: a directory of companies and a few
// dozen documents of the last 30 days.

namespace tavrel {

class TStorage;

// Fills the database when it holds no clients yet; returns false and changes
// nothing otherwise. One transaction.
bool FillDemoData(TStorage& storage);

}  // namespace tavrel
