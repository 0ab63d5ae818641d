#include "platform/data/columnstore.h"

#include "platform/data/datetime.h"
#include "platform/data/errors.h"

#include <QStringView>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace {

QString TextOf(const Variant& value) {
  if (const QString* s = value.Get<QString>()) return *s;
  return value.AsString();
}

// Least significant digit first radix sort of n records by their keys (32 or
// 64 bits), keys[i] being the key of records[i]: stable, and it skips every
// byte position in which all keys agree (the high bytes of small integers and
// of dates, the high byte of every Cyrillic or Latin code unit). The keys and
// the records are kept apart, so that a pass moves 8 or 12 bytes an item and
// the buffers (room for n each) cost no padding. The records end sorted in
// place; the sorted keys are in "keys" or in "keyBuffer", whichever is returned.
template <class Key>
const Key* RadixSort(Key* keys, int* records, size_t n, Key* keyBuffer, int* recordBuffer) {
  constexpr int kBytes = int(sizeof(Key));
  if (n < 2) return keys;
  size_t counts[kBytes][256] = {};
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < kBytes; ++b) ++counts[b][(keys[i] >> (8 * b)) & 0xFF];
  Key* keysFrom = keys;
  Key* keysTo = keyBuffer;
  int* from = records;
  int* to = recordBuffer;
  for (int b = 0; b < kBytes; ++b) {
    size_t* count = counts[b];
    if (count[(keys[0] >> (8 * b)) & 0xFF] == n) continue;
    size_t sum = 0;
    for (int d = 0; d < 256; ++d) {
      const size_t c = count[d];
      count[d] = sum;
      sum += c;
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t at = count[(keysFrom[i] >> (8 * b)) & 0xFF]++;
      keysTo[at] = keysFrom[i];
      to[at] = from[i];
    }
    std::swap(keysFrom, keysTo);
    std::swap(from, to);
  }
  if (from != records) std::copy(from, from + n, records);
  return keysFrom;
}

uint64_t KeyOfDouble(double value) {
  if (value == 0) value = 0;  // -0 and +0 are equal keys
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  return (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
}

// Four code units from "at" on, big end first, so that integer order is text
// order for texts that differ there; units past the end count as 0, below
// every unit a text may hold (texts never hold U+0000).
uint64_t TextChunk(const char16_t* chars, uint32_t length, uint32_t at) {
  uint64_t chunk = 0;
  for (uint32_t i = at; i < at + 4; ++i) chunk = (chunk << 16) | (i < length ? uint64_t(chars[i]) : 0);
  return chunk;
}

// Records are taken in an order the cache cannot foresee: the sort asks for
// what it reads next while it works on what it has.
inline void Prefetch(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

// The texts of a column as the sort reads them, by record: "Span" is the
// column's own (offset and length in the arena).
template <class Span>
struct TTexts {
  const Span* Spans;
  const char16_t* Chars;

  uint32_t Length(int record) const { return Spans[size_t(record)].Length; }
  const char16_t* Units(int record) const { return Chars + Spans[size_t(record)].Offset; }
  void PrefetchSpan(int record) const { Prefetch(Spans + record); }
  void PrefetchUnits(int record, uint32_t from) const { Prefetch(Chars + Spans[size_t(record)].Offset + from); }
  // The text from unit "from" on, which must not be past its end.
  QStringView From(int record, uint32_t from) const {
    const Span& span = Spans[size_t(record)];
    return QStringView(Chars + span.Offset + from, qsizetype(span.Length - from));
  }
};

// Room for the keys of n records and a second copy of keys and records for
// the radix sort's passes: 12 or 20 bytes a record, freed with the sort.
template <class Key>
struct TSortSpace {
  explicit TSortSpace(size_t n) {
    Keys.resize(n);
    KeyBuffer.resize(n);
    RecordBuffer.resize(n);
  }
  TPodArray<Key> Keys, KeyBuffer;
  TPodArray<int> RecordBuffer;
};

// Sorts n records by their keys, key(record) of type Key.
template <class Key, class KeyOf>
void SortByKeys(int* records, size_t n, KeyOf key) {
  TSortSpace<Key> space(n);
  for (size_t i = 0; i < n; ++i) space.Keys[i] = key(records[i]);
  RadixSort(space.Keys.data(), records, n, space.KeyBuffer.data(), space.RecordBuffer.data());
}

// The same for 64-bit keys, sorted as their distance from the least: the
// bytes in which keys of both signs differ all through (a sum and a refund)
// then agree and are skipped, and distances under 4 G (most sums and moments
// of one list) are sorted as 32 bits, at less traffic and room.
template <class KeyOf>
void SortByWideKeys(int* records, size_t n, KeyOf key) {
  uint64_t least = std::numeric_limits<uint64_t>::max(), most = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = key(records[i]);
    least = std::min(least, k);
    most = std::max(most, k);
  }
  if (most - least <= std::numeric_limits<uint32_t>::max())
    SortByKeys<uint32_t>(records, n, [key, least](int record) { return uint32_t(key(record) - least); });
  else
    SortByKeys<uint64_t>(records, n, [key, least](int record) { return key(record) - least; });
}

// Most significant digit first: the texts of the n records are sorted by four
// code units at a time with the radix sort above, and each run that agrees on
// all so far is sorted on by the next four, until a run is short (then
// compared from where its texts start to differ) or its texts end (then they
// are equal, and stay in their order). Every step is stable, so the whole is.
// The keys of a run are worked out from its records as the run is reached.
template <class Span>
void SortTexts(int* records, size_t n, const TTexts<Span>& texts) {
  constexpr size_t kShortRun = 48;
  TSortSpace<uint64_t> space(n);
  struct Run {
    size_t First, Last;
    uint32_t Depth;  // code units all texts of the run agree on
  };
  std::vector<Run> runs{{0, n, 0}};
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    int* const first = records + run.First;
    const size_t size = run.Last - run.First;
    if (size <= kShortRun) {
      // The short runs come one after another: the units of the next and the
      // spans of the one after it are on their way meanwhile.
      if (!runs.empty() && runs.back().Last - runs.back().First <= kShortRun)
        for (size_t i = runs.back().First; i < runs.back().Last; ++i)
          texts.PrefetchUnits(records[i], runs.back().Depth);
      if (runs.size() > 1 && runs[runs.size() - 2].Last - runs[runs.size() - 2].First <= kShortRun)
        for (size_t i = runs[runs.size() - 2].First; i < runs[runs.size() - 2].Last; ++i)
          texts.PrefetchSpan(records[i]);
      // Each text looked up once, not at every comparison.
      struct Item {
        QStringView Text;
        int Record;
      };
      std::array<Item, kShortRun> items;
      for (size_t i = 0; i < size; ++i) items[i] = {texts.From(first[i], run.Depth), first[i]};
      std::stable_sort(items.begin(), items.begin() + ptrdiff_t(size),
                       [](const Item& x, const Item& y) { return x.Text.compare(y.Text) < 0; });
      for (size_t i = 0; i < size; ++i) first[i] = items[i].Record;
      continue;
    }
    uint64_t* const keys = space.Keys.data() + run.First;
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < size; ++i) {
      if (i + 2 * kAhead < size) texts.PrefetchSpan(first[i + 2 * kAhead]);
      if (i + kAhead < size) texts.PrefetchUnits(first[i + kAhead], run.Depth);
      keys[i] = TextChunk(texts.Units(first[i]), texts.Length(first[i]), run.Depth);
    }
    const uint64_t* const sorted =
        RadixSort(keys, first, size, space.KeyBuffer.data() + run.First, space.RecordBuffer.data());
    // A key whose last unit is 0 is of texts that end in it: the texts of
    // the key are equal, and their run is done.
    if (sorted[0] == sorted[size - 1]) {
      if ((sorted[0] & 0xFFFF) == 0) continue;
      // No text of the run differs in these four units (addresses of one
      // street, say): on from past the units they all share, at once.
      const uint32_t from = run.Depth + 4;
      const uint32_t firstLength = texts.Length(*first);
      const char16_t* const firstUnits = texts.Units(*first) + from;
      uint32_t shared = firstLength > from ? firstLength - from : 0;
      for (size_t i = 1; i < size && shared > 0; ++i) {
        const uint32_t length = texts.Length(first[i]);
        const uint32_t common = std::min(shared, length > from ? length - from : 0);
        const char16_t* const units = texts.Units(first[i]) + from;
        uint32_t same = 0;
        while (same < common && firstUnits[same] == units[same]) ++same;
        shared = same;
      }
      runs.push_back({run.First, run.Last, from + shared});
      continue;
    }
    for (size_t i = 0; i < size;) {
      size_t j = i + 1;
      while (j < size && sorted[j] == sorted[i]) ++j;
      if (j - i > 1 && (sorted[i] & 0xFFFF) != 0) runs.push_back({run.First + i, run.First + j, run.Depth + 4});
      i = j;
    }
  }
}

}  // namespace

Variant ConvertToFieldType(const Variant& value, TFieldType type) {
  if (value.IsNull()) return value;
  switch (type) {
    case TFieldType::Integer:
      if (value.Type() == TVarType::Integer) return value;
      return Variant(value.AsInteger());
    case TFieldType::LargeInt:
      if (value.Type() == TVarType::LargeInt) return value;
      return Variant(value.AsLargeInt());
    case TFieldType::Currency:
      if (value.Type() == TVarType::Currency) return value;
      return Variant(value.AsCurrency());
    case TFieldType::Float:
      if (value.Type() == TVarType::Float) return value;
      return Variant(value.AsFloat());
    case TFieldType::Boolean:
      if (value.Type() == TVarType::Boolean) return value;
      return Variant(value.AsBoolean());
    case TFieldType::Date:
      if (value.Type() == TVarType::Date) return value;
      return Variant(value.AsDate());
    case TFieldType::DateTime:
      if (value.Type() == TVarType::DateTime) return value;
      return Variant(value.AsDateTime());
    default: {
      QString text = TextOf(value);
      return text.isEmpty() ? Variant() : Variant(std::move(text));
    }
  }
}

TColumn::TColumn(TFieldType type) : FType(type) {
  switch (type) {
    case TFieldType::Integer:
    case TFieldType::Date: FStore = Store::I32; break;
    case TFieldType::LargeInt:
    case TFieldType::Currency: FStore = Store::I64; break;
    case TFieldType::Float:
    case TFieldType::DateTime: FStore = Store::F64; break;
    case TFieldType::Boolean: FStore = Store::U8; break;
    default: FStore = Store::Text; break;
  }
}

namespace {

// Room for "n" elements, grown by half again at least: a decoder reserves
// anew for each part of a list, and room taken exactly each time would move
// the whole column at every part.
template <class T>
void ReserveFor(TPodArray<T>& array, size_t n) {
  if (n > array.capacity()) array.reserve(std::max(n, array.capacity() + array.capacity() / 2));
}

}  // namespace

void TColumn::Reserve(int records, int64_t chars) {
  ReserveFor(FNulls, (size_t(records) + 63) / 64);
  switch (FStore) {
    case Store::I32: ReserveFor(FI32, size_t(records)); break;
    case Store::I64: ReserveFor(FI64, size_t(records)); break;
    case Store::F64: ReserveFor(FF64, size_t(records)); break;
    case Store::U8: ReserveFor(FU8, size_t(records)); break;
    case Store::Text:
      ReserveFor(FSpans, size_t(records));
      ReserveFor(FChars, size_t(FChars.size() + size_t(chars)));
      break;
  }
}

void TColumn::AppendNull() {
  if ((FSize & 63) == 0) FNulls.push_back(0);
  FNulls.back() |= uint64_t(1) << (FSize & 63);
  switch (FStore) {
    case Store::I32: FI32.push_back(0); break;
    case Store::I64: FI64.push_back(0); break;
    case Store::F64: FF64.push_back(0); break;
    case Store::U8: FU8.push_back(0); break;
    case Store::Text: FSpans.push_back({0, 0}); break;
  }
  ++FSize;
}

void TColumn::Append(const Variant& value) {
  AppendNull();
  if (!value.IsNull()) Set(FSize - 1, value);
}

void TColumn::AppendColumn(const std::vector<TRow>& rows, int source) {
  if (FStore == Store::Text) {
    int64_t chars = 0;
    for (const TRow& row : rows)
      if (const QString* s = row[size_t(source)].Get<QString>()) chars += s->size();
    Reserve(FSize + int(rows.size()), chars);
  } else {
    Reserve(FSize + int(rows.size()));
  }
  for (const TRow& row : rows) Append(row[size_t(source)]);
}

void TColumn::AppendColumn(const TColumn& other) {
  Reserve(FSize + other.Size(), other.FStore == Store::Text ? int64_t(other.FChars.size()) : 0);
  if (other.FType != FType) {
    for (int r = 0; r < other.Size(); ++r) Append(other.Get(r));
    return;
  }
  // The same type: the values as they are stored, the texts' spans moved past
  // the units this column holds already (the parts of a long list come so).
  auto copy = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  switch (FStore) {
    case Store::I32: copy(FI32, other.FI32); break;
    case Store::I64: copy(FI64, other.FI64); break;
    case Store::F64: copy(FF64, other.FF64); break;
    case Store::U8: copy(FU8, other.FU8); break;
    case Store::Text:
      // Text by text, so that a name met in earlier parts is shared with them
      // as within one part (a list names a few clients in all its parts).
      for (int r = 0; r < other.Size(); ++r) {
        const Span span = other.FSpans[size_t(r)];
        if (other.IsNull(r) || span.Length == 0) {
          AppendNull();
          continue;
        }
        std::memcpy(BeginAppendText(span.Length), other.FChars.data() + span.Offset, span.Length * sizeof(char16_t));
        EndAppendText(span.Length);
      }
      return;
  }
  for (int r = 0; r < other.Size(); ++r) {
    if ((FSize & 63) == 0) FNulls.push_back(0);
    if (other.IsNull(r)) FNulls.back() |= uint64_t(1) << (FSize & 63);
    ++FSize;
  }
}

char16_t* TColumn::BeginAppendText(size_t maxUnits) {
  if (FChars.size() + maxUnits > std::numeric_limits<uint32_t>::max())
    throw EDatabaseError(QStringLiteral("Слишком большой объём текста в столбце"));
  FTextStart = FChars.size();
  FChars.resize(FTextStart + maxUnits);
  return FChars.data() + FTextStart;
}

void TColumn::EndAppendText(size_t units) {
  FChars.resize(FTextStart + units);
  NewRecord();
  if (units == 0) {
    FSpans.push_back({0, 0});
    FNulls.back() |= uint64_t(1) << ((FSize - 1) & 63);
  } else {
    FSpans.push_back(Shared({uint32_t(FTextStart), uint32_t(units)}));
  }
}

namespace {

constexpr size_t kMostSeen = size_t(1) << 16;  // entries of the table of texts seen
constexpr uint32_t kSeenTrial = 65536;         // texts looked up before judging

uint64_t HashOf(const char16_t* units, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t word;
    std::memcpy(&word, units + i, 8);
    h = std::rotl((h ^ word) * 0x87C37B91114253D5ull, 31) * 0x4CF5AD432745937Full;
  }
  for (; i < n; ++i) h = std::rotl((h ^ units[i]) * 0x87C37B91114253D5ull, 31);
  // The final mix of MurmurHash3: every bit of the key reaches the low bits.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

}  // namespace

TColumn::Span TColumn::Shared(Span text) {
  if (FSeenOff) return text;
  // The table grows with the column, up to its most, keeping what it holds.
  if (FSeen.size() < kMostSeen && size_t(FSize) > FSeen.size() / 2) {
    TPodArray<Span> old;
    old.swap(FSeen);
    FSeen.resize(std::max<size_t>(256, old.size() * 2));
    for (const Span& entry : old)
      if (entry.Length > 0) FSeen[HashOf(FChars.data() + entry.Offset, entry.Length) & (FSeen.size() - 1)] = entry;
  }
  const char16_t* units = FChars.data() + text.Offset;
  Span& seen = FSeen[HashOf(units, text.Length) & (FSeen.size() - 1)];
  Span kept = text;
  if (seen.Length == text.Length && seen.Offset != text.Offset &&
      std::memcmp(FChars.data() + seen.Offset, units, text.Length * sizeof(char16_t)) == 0) {
    FChars.resize(text.Offset);
    FShared = true;
    ++FSeenHits;
    kept = seen;
  } else {
    seen = text;
  }
  if (++FSeenTries == kSeenTrial && FSeenHits < kSeenTrial / 8) {
    // Texts of their own (document numbers): not worth the looking.
    FSeenOff = true;
    FSeen = TPodArray<Span>();
  }
  return kept;
}

void TColumn::SetNull(int record, bool null) {
  uint64_t& word = FNulls[size_t(record) >> 6];
  const uint64_t bit = uint64_t(1) << (record & 63);
  word = null ? (word | bit) : (word & ~bit);
}

void TColumn::Set(int record, const Variant& input) {
  if (input.IsNull()) {
    if (FStore == Store::Text && !IsNull(record)) {
      FGarbage += FSpans[size_t(record)].Length;
      FSpans[size_t(record)] = {0, 0};
    }
    SetNull(record, true);
    return;
  }
  const size_t r = size_t(record);
  switch (FType) {
    case TFieldType::Integer:
      FI32[r] = input.Type() == TVarType::Integer ? *input.Get<int32_t>() : input.AsInteger();
      break;
    case TFieldType::Date: FI32[r] = int32_t(DaysOfDate(input.AsDate())); break;
    case TFieldType::LargeInt: FI64[r] = input.AsLargeInt(); break;
    case TFieldType::Currency:
      FI64[r] = input.Type() == TVarType::Currency ? input.Get<Currency>()->Raw() : input.AsCurrency().Raw();
      break;
    case TFieldType::Float: FF64[r] = input.AsFloat(); break;
    case TFieldType::DateTime: FF64[r] = input.AsDateTime().Days(); break;
    case TFieldType::Boolean: FU8[r] = input.AsBoolean() ? 1 : 0; break;
    default: {
      if (const QString* s = input.Get<QString>()) {
        if (s->isEmpty()) return Set(record, Variant());
        SetText(record, *s);
      } else {
        const QString text = input.AsString();
        if (text.isEmpty()) return Set(record, Variant());
        SetText(record, text);
      }
      return;  // SetText clears the null bit
    }
  }
  SetNull(record, false);
}

void TColumn::SetText(int record, const QString& text) {
  const size_t length = size_t(text.size());
  Span& span = FSpans[size_t(record)];
  const uint32_t held = IsNull(record) ? 0 : span.Length;
  if (length <= held && !FShared) {
    // Fits where the old text was: overwrite in place.
    std::memcpy(FChars.data() + span.Offset, text.constData(), length * sizeof(char16_t));
    FGarbage += held - length;
    span.Length = uint32_t(length);
  } else {
    if (FChars.size() + length > std::numeric_limits<uint32_t>::max())
      throw EDatabaseError(QStringLiteral("Слишком большой объём текста в столбце"));
    FGarbage += held;
    span.Offset = uint32_t(FChars.size());
    span.Length = uint32_t(length);
    const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
    FChars.insert(FChars.end(), chars, chars + length);
  }
  SetNull(record, false);
  if (FGarbage > 4096 && FGarbage * 2 > int64_t(FChars.size())) CompactText();
}

void TColumn::CompactText() {
  TPodArray<char16_t> chars;
  chars.reserve(FChars.size() - size_t(std::min<int64_t>(FGarbage, int64_t(FChars.size()))));
  // Spans that shared their units go on sharing them.
  std::unordered_map<uint64_t, uint32_t> moved;
  for (Span& span : FSpans) {
    if (span.Length == 0) continue;
    if (FShared) {
      const auto [at, added] = moved.try_emplace((uint64_t(span.Offset) << 32) | span.Length, uint32_t(chars.size()));
      if (!added) {
        span.Offset = at->second;
        continue;
      }
    }
    const uint32_t offset = uint32_t(chars.size());
    chars.insert(chars.end(), FChars.begin() + span.Offset, FChars.begin() + span.Offset + span.Length);
    span.Offset = offset;
  }
  FChars.swap(chars);
  FGarbage = 0;
  if (!FSeen.empty()) {
    const size_t seen = FSeen.size();
    FSeen.clear();
    FSeen.resize(seen);  // the offsets it held are gone
  }
}

Variant TColumn::Get(int record) const {
  if (IsNull(record)) return Variant();
  const size_t r = size_t(record);
  switch (FType) {
    case TFieldType::Integer: return Variant(FI32[r]);
    case TFieldType::Date: return Variant(DateOfDays(FI32[r]));
    case TFieldType::LargeInt: return Variant(FI64[r]);
    case TFieldType::Currency: return Variant(Currency::FromRaw(FI64[r]));
    case TFieldType::Float: return Variant(FF64[r]);
    case TFieldType::DateTime: return Variant(TDateTime(FF64[r]));
    case TFieldType::Boolean: return Variant(FU8[r] != 0);
    default: {
      const Span& span = FSpans[r];
      return Variant(QString(reinterpret_cast<const QChar*>(FChars.data() + span.Offset), qsizetype(span.Length)));
    }
  }
}

uint64_t TColumn::OrderKey(int record) const {
  const size_t r = size_t(record);
  switch (FStore) {
    case Store::I32: return uint64_t(uint32_t(FI32[r]) ^ 0x80000000u);
    case Store::I64: return uint64_t(FI64[r]) ^ (uint64_t(1) << 63);
    case Store::F64: return KeyOfDouble(FF64[r]);
    case Store::U8: return FU8[r];
    case Store::Text: break;
  }
  return 0;
}

int TColumn::Compare(int a, int b) const {
  const bool nullA = IsNull(a), nullB = IsNull(b);
  if (nullA || nullB) return int(!nullA) - int(!nullB);
  if (FStore == Store::Text) {
    const Span& x = FSpans[size_t(a)];
    const Span& y = FSpans[size_t(b)];
    const QStringView vx(FChars.data() + x.Offset, qsizetype(x.Length));
    const QStringView vy(FChars.data() + y.Offset, qsizetype(y.Length));
    return vx.compare(vy);
  }
  if (FStore == Store::F64) {
    const double x = FF64[size_t(a)], y = FF64[size_t(b)];
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  const uint64_t x = OrderKey(a), y = OrderKey(b);
  return x < y ? -1 : (y < x ? 1 : 0);
}

void TColumn::SortStable(std::vector<int>& records) const {
  // Nulls go first in their present order, the rest behind them in theirs;
  // the copy of the rest is gone before the sort takes its room.
  size_t nulls = 0;
  for (int record : records) nulls += IsNull(record);
  if (nulls > 0) {
    TPodArray<int> rest;
    rest.reserve(records.size() - nulls);
    size_t front = 0;
    for (int record : records) {
      if (IsNull(record))
        records[front++] = record;  // never past the record read
      else
        rest.push_back(record);
    }
    std::copy(rest.begin(), rest.end(), records.begin() + ptrdiff_t(nulls));
  }
  int* const values = records.data() + nulls;
  const size_t n = records.size() - nulls;
  if (FStore == Store::Text) {
    const TTexts<Span> texts{FSpans.data(), FChars.data()};
    // A list the server delivered in this order already (a directory by name)
    // costs one pass; a stable sort would leave it as it is.
    const bool sorted = std::is_sorted(
        values, values + n, [&texts](int x, int y) { return texts.From(x, 0).compare(texts.From(y, 0)) < 0; });
    if (!sorted) SortTexts(values, n, texts);
    return;
  }
  if (n < 2) return;
  switch (FStore) {
    case Store::I32:
      SortByKeys<uint32_t>(values, n, [this](int record) { return uint32_t(FI32[size_t(record)]) ^ 0x80000000u; });
      break;
    case Store::U8:
      SortByKeys<uint32_t>(values, n, [this](int record) { return uint32_t(FU8[size_t(record)]); });
      break;
    case Store::I64:
      SortByWideKeys(values, n, [this](int record) { return uint64_t(FI64[size_t(record)]) ^ (uint64_t(1) << 63); });
      break;
    case Store::F64: SortByWideKeys(values, n, [this](int record) { return KeyOfDouble(FF64[size_t(record)]); }); break;
    case Store::Text: break;
  }
}

size_t TColumn::MemoryBytes() const {
  return FNulls.capacity() * 8 + FI32.capacity() * 4 + FI64.capacity() * 8 + FF64.capacity() * 8 + FU8.capacity() +
         FChars.capacity() * 2 + FSpans.capacity() * sizeof(Span);
}
