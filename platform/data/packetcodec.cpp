/*
 * Turns data packets and deltas into CBOR bytes and back. Writing runs top-down from WritePacket
 * or WriteDelta through the field definitions to WriteValue. Reading has two routes: TReader
 * builds rows of Variants from a QCborStreamReader, while TColumnarReader fills typed columns from
 * a TCborCursor. Both share the helpers for decimals, dates and date-times and check values
 * against the field definitions with CoerceToField, so a change in what one route accepts belongs
 * in the other too. A refusal in the stream route throws EDecodeError with a byte offset and
 * leaves the reader partway through its input.
 */
#include "platform/data/packetcodec.h"

#include "platform/data/cborcursor.h"
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"

#include <QTimeZone>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <qcborcommon.h>

namespace {

// These member names are the wire format: the writer emits them and both readers compare against
// them, so changing one makes existing packets unreadable.
constexpr QLatin1StringView kFields{"fields"};
constexpr QLatin1StringView kRows{"rows"};
constexpr QLatin1StringView kChanges{"changes"};
constexpr QLatin1StringView kKind{"kind"};
constexpr QLatin1StringView kOld{"old"};
constexpr QLatin1StringView kNew{"new"};
constexpr QLatin1StringView kName{"name"};
constexpr QLatin1StringView kType{"type"};
constexpr QLatin1StringView kSize{"size"};
constexpr QLatin1StringView kRequired{"required"};
constexpr QLatin1StringView kLabel{"label"};
constexpr QLatin1StringView kReadOnly{"readonly"};
constexpr QLatin1StringView kHidden{"hidden"};
constexpr QLatin1StringView kFlags{"flags"};
constexpr QLatin1StringView kKindInsert{"insert"};
constexpr QLatin1StringView kKindModify{"modify"};
constexpr QLatin1StringView kKindDelete{"delete"};

// Standard CBOR tags: 0 marks a date-time text, 4 a decimal fraction [exponent, mantissa], 1004 a
// full-date text. TColumnarReader::Value also has tags 4 and 1004 spelled out as raw bytes, which
// must stay in step with these.
constexpr QCborTag kTagDateTime{0};
constexpr QCborTag kTagDecimal{4};
constexpr QCborTag kTagDate{1004};

struct FlagName {
  TProviderFlag Flag;
  QLatin1StringView Name;
};
// One table serves the writer and both readers, so a flag added here is written and understood at
// once. A flag missing from it is silently dropped on writing.
constexpr FlagName kFlagNames[] = {{TProviderFlag::InUpdate, QLatin1StringView("update")},
                                   {TProviderFlag::InWhere, QLatin1StringView("where")},
                                   {TProviderFlag::InKey, QLatin1StringView("key")},
                                   {TProviderFlag::Hidden, QLatin1StringView("hidden")}};

// Packets held as values may nest; a hostile input must not exhaust the stack.
constexpr int kMaxPacketDepth = 8;
// Unknown values are skipped; their own nesting is bounded as well.
constexpr int kMaxSkipDepth = 64;
// A declared count is a promise the bytes may not keep: reserve at most this
// much up front and let the real items grow the container.
constexpr quint64 kMaxReserve = 4096;

// ---------------------------------------------------------------- writing

// A text as UTF-8 through a buffer on the stack: most values are short, and
// QStringView::toUtf8 costs an allocation each. A lone surrogate (or a text
// longer than the buffer) goes the general way, which replaces it as ever.
void WriteText(QCborStreamWriter& w, QStringView text) {
  // Sizes the buffer for the worst case: one UTF-16 unit gives at most three UTF-8 bytes, so 256
  // units need 768 bytes and the loop needs no bounds check.
  constexpr qsizetype kMaxUnits = 256;
  if (text.size() > kMaxUnits) {
    w.append(text);
    return;
  }
  char buffer[kMaxUnits * 3];
  char* out = buffer;
  const char16_t* p = text.utf16();
  const char16_t* const end = p + text.size();
  while (p != end) {
    const char16_t u = *p++;
    if (u < 0x80) {
      *out++ = char(u);
    } else if (u < 0x800) {
      *out++ = char(0xC0 | (u >> 6));
      *out++ = char(0x80 | (u & 0x3F));
    } else if (u < 0xD800 || u > 0xDFFF) {
      *out++ = char(0xE0 | (u >> 12));
      *out++ = char(0x80 | ((u >> 6) & 0x3F));
      *out++ = char(0x80 | (u & 0x3F));
    } else if (u < 0xDC00 && p != end && *p >= 0xDC00 && *p <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The increment of p inside the expression consumes the second unit.
      const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
      *out++ = char(0xF0 | (c >> 18));  // 4 bytes for 2 units: within the buffer
      *out++ = char(0x80 | ((c >> 12) & 0x3F));
      *out++ = char(0x80 | ((c >> 6) & 0x3F));
      *out++ = char(0x80 | (c & 0x3F));
    } else {
      // Nothing has reached the stream yet, so the half-filled buffer can be dropped and the whole
      // text handed over from its start.
      w.append(text);
      return;
    }
  }
  w.appendTextString(buffer, out - buffer);
}

void WriteDate(QCborStreamWriter& w, QDate date) {
  // An invalid date has no text form and goes out as null, without the tag, so it reads back as a
  // null value.
  if (!date.isValid()) {
    w.append(nullptr);
    return;
  }
  int y = 0, m = 0, d = 0;
  date.getDate(&y, &m, &d);  // one calendar conversion, not three
  // The text has exactly four year digits, and DateOfText refuses year 0000, so a year outside
  // 1..9999 could not be read back.
  if (y < 1 || y > 9999) throw EConvertError(QStringLiteral("Date out of the range 0001-01-01..9999-12-31"));
  char text[10];
  // Each digit is cut out by division: for 2024, 2024 / 1000 is 2, 2024 / 100 % 10 is 0, 2024 / 10
  // % 10 is 2 and 2024 % 10 is 4. Month and day keep their leading zero, which the fixed-position
  // readers depend on.
  text[0] = char('0' + y / 1000);
  text[1] = char('0' + y / 100 % 10);
  text[2] = char('0' + y / 10 % 10);
  text[3] = char('0' + y % 10);
  text[4] = '-';
  text[5] = char('0' + m / 10);
  text[6] = char('0' + m % 10);
  text[7] = '-';
  text[8] = char('0' + d / 10);
  text[9] = char('0' + d % 10);
  // A tag applies to the next item written, so nothing may come between it and the text.
  w.append(kTagDate);
  w.appendTextString(text, 10);
}

void WriteDateTime(QCborStreamWriter& w, TDateTime value) {
  const QDateTime local = value.ToDateTime();
  // Stating the offset makes the text mean the same instant anywhere.
  const QDateTime stated = local.toOffsetFromUtc(local.offsetFromUtc());
  w.append(kTagDateTime);
  w.append(QStringView(stated.toString(Qt::ISODateWithMs)));
}

void WriteFieldDef(QCborStreamWriter& w, const TFieldDef& f) {
  // The declared count must equal the name/value pairs that follow, eight here. Adding a member
  // without raising it produces malformed CBOR.
  w.startMap(8);
  w.append(kName);
  w.append(QStringView(f.Name));
  w.append(kType);
  w.append(QLatin1StringView(FieldTypeWireName(f.DataType)));
  w.append(kSize);
  w.append(qint64(f.Size));
  w.append(kRequired);
  w.append(f.Required);
  w.append(kLabel);
  w.append(QStringView(f.DisplayLabel));
  w.append(kReadOnly);
  w.append(f.ReadOnly);
  w.append(kHidden);
  w.append(f.Hidden);
  w.append(kFlags);
  // Started without a count because the number of set flags is not known before the loop;
  // endArray() then writes the closing mark. Readers must therefore accept an array of unknown
  // length here.
  w.startArray();
  for (const FlagName& n : kFlagNames)
    if (f.ProviderFlags.testFlag(n.Flag)) w.append(n.Name);
  w.endArray();
  w.endMap();
}

void WriteFieldDefs(QCborStreamWriter& w, const QVector<TFieldDef>& fields) {
  w.startArray(quint64(fields.size()));
  for (const TFieldDef& f : fields) WriteFieldDef(w, f);
  w.endArray();
}

void WriteRow(QCborStreamWriter& w, const TRow& row) {
  w.startArray(quint64(row.size()));
  for (const Variant& v : row) PacketCodec::WriteValue(w, v);
  w.endArray();
}

// ---------------------------------------------------------------- reading

const char* CborTypeName(QCborStreamReader::Type type) {
  switch (type) {
    case QCborStreamReader::UnsignedInteger:
    case QCborStreamReader::NegativeInteger: return "integer";
    case QCborStreamReader::ByteArray: return "byte string";
    case QCborStreamReader::String: return "text";
    case QCborStreamReader::Array: return "array";
    case QCborStreamReader::Map: return "map";
    case QCborStreamReader::Tag: return "tag";
    case QCborStreamReader::SimpleType: return "simple value";
    case QCborStreamReader::Float16:
    case QCborStreamReader::Float:
    case QCborStreamReader::Double: return "float";
    case QCborStreamReader::Invalid: return "nothing";
  }
  return "nothing";
}

// Returns only when the stream reader has no error; otherwise it throws through Fail with the
// reader's own text. Call it before blaming the content, since a truncated input also shows up as
// a wrong type.
void CheckReader(QCborStreamReader& r) {
  const QCborError e = r.lastError();
  if (e != QCborError::NoError) PacketCodec::Fail(r, e.toString());
}

// next() is false exactly when it failed.
void Advance(QCborStreamReader& r) {
  if (!r.next()) {
    CheckReader(r);
    PacketCodec::Fail(r, QStringLiteral("cannot read on"));
  }
}

[[noreturn]] void Expected(QCborStreamReader& r, const char* what) {
  // A stream error comes first: after one the type is Invalid, and "expected text, found nothing"
  // would hide the real cause.
  CheckReader(r);
  PacketCodec::Fail(
      r,
      QStringLiteral("expected %1, found %2").arg(QLatin1StringView(what), QLatin1StringView(CborTypeName(r.type()))));
}

// Names the row or change a failure is in; the text is made only on failure.
struct TWhere {
  const char* What;
  qsizetype Index;
};

[[noreturn]] void FailValue(QCborStreamReader& r, TWhere where, const QString& what) {
  PacketCodec::Fail(r, QStringLiteral("%1 %2: %3").arg(QLatin1StringView(where.What)).arg(where.Index).arg(what));
}

// Callers pass 0 to 18. 10^18 is the largest power of ten that fits int64_t, so a wider exponent
// range in CurrencyOfDecimal would overflow here.
int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// mantissa * 10^exponent as a currency; "refusal" is set when it is not exact
// with four decimals or out of range.
Currency CurrencyOfDecimal(qint64 exponent, qint64 mantissa, QString& refusal) {
  // Zero is exact whatever the exponent, so it is answered before the exponent limits are tested.
  if (mantissa == 0) return Currency();
  // Stored as value * 10^4.
  if (exponent > 14 || exponent < -22) {
    // Outside these limits no non-zero mantissa can work: from exponent 15 on, even 1 scaled by
    // 10^19 exceeds int64_t, and from -23 down the divisor 10^19 is larger than any mantissa. The
    // limits also keep Pow10 within 10^18.
    refusal = QStringLiteral("currency not exact with four decimals");
    return {};
  }
  const int shift = int(exponent) + 4;
  if (shift >= 0) {
    // The product is formed in 128 bits so that the range test sees the true value: 2^63 times
    // 10^18 still fits. Example: [-2, 1250] has shift 2, giving raw 125000, which is 12.5.
    const __int128 raw = __int128(mantissa) * Pow10(shift);
    if (raw > std::numeric_limits<int64_t>::max() || raw < std::numeric_limits<int64_t>::min()) {
      refusal = QStringLiteral("currency out of range");
      return {};
    }
    return Currency::FromRaw(int64_t(raw));
  }
  const int64_t divisor = Pow10(-shift);
  // Digits beyond the fourth decimal must all be zero, as nothing is rounded. [-6, 1230000]
  // divides by 100 to raw 12300, which is 1.23; [-6, 1230050] leaves 50 and is refused.
  if (mantissa % divisor != 0) {
    refusal = QStringLiteral("currency not exact with four decimals");
    return {};
  }
  return Currency::FromRaw(mantissa / divisor);
}

// "YYYY-MM-DD" as a date; invalid when it is not one.
QDate DateOfText(QStringView text) {
  // Yields the number, or -1 at the first character that is not an ASCII digit. The caller's "> 0"
  // tests catch that together with a zero year, month or day.
  auto digits = [&](int from, int count) {
    int n = 0;
    for (int i = from; i < from + count; ++i) {
      const QChar c = text[i];
      if (c < u'0' || c > u'9') return -1;
      n = n * 10 + (c.unicode() - u'0');
    }
    return n;
  };
  if (text.size() == 10 && text[4] == u'-' && text[7] == u'-') {
    const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    // QDate itself rejects impossible days, so 2023-02-30 comes back invalid and callers need just
    // one isValid() test.
    if (y > 0 && m > 0 && d > 0) return QDate(y, m, d);
  }
  return {};
}

QString NotADate(const QString& text) { return QStringLiteral("'%1' is not a date YYYY-MM-DD").arg(text.left(40)); }

bool DateTimeOfText(const QString& text, TDateTime& value) {
  // Texts over 64 characters are not parsed at all; they take the default QDateTime, which is
  // invalid, and fail the test below.
  const QDateTime parsed = text.size() <= 64 ? QDateTime::fromString(text, Qt::ISODateWithMs) : QDateTime();
  if (!parsed.isValid()) return false;
  // The stated offset is converted to local time, the counterpart of WriteDateTime, which starts
  // from local time and states its offset. The same instant can thus show another clock time on a
  // machine in another zone.
  value = TDateTime::FromDateTime(parsed.toLocalTime());
  return true;
}

QString NotADateTime(const QString& text) {
  return QStringLiteral("'%1' is not an RFC 3339 date-time").arg(text.left(64));
}

// Recursive reader over a borrowed QCborStreamReader. Each method expects the reader to stand on
// the item it reads and leaves it just past that item; errors leave by exception, so the return
// values need no checking.
class TReader {
 public:
  explicit TReader(QCborStreamReader& r) : R(r) {}

  Variant Value();
  TDataPacket Packet();
  TDelta Delta();

 private:
  Currency ReadCurrency();
  QDate ReadDate();
  TDateTime ReadDateTime();
  QVector<TFieldDef> FieldDefs();
  TFieldDef FieldDef();
  TProviderFlags Flags();
  // Rows and old/new lists; typed against "fields" when known (else checked later).
  TRow RowValues(const QVector<TFieldDef>* fields, TWhere where);
  std::vector<TRow> Rows(const QVector<TFieldDef>* fields);
  std::map<int, Variant> ChangedColumns();
  TChange Change(const QVector<TFieldDef>* fields, int index);

  QCborStreamReader& R;
  // Packets currently open. Packet() raises it on entry and lowers it only on normal return; after
  // an exception it stays raised, which is harmless because the public functions make a new
  // TReader for each call.
  int FDepth = 0;
};

// Makes "v" a value of the field's type (or null); the refusal's text when it
// cannot be, empty when it is.
QString CoerceToField(Variant& v, const TFieldDef& f) {
  const TVarType got = v.Type();
  // Null fits every field type, a required field included: Required is not looked at here.
  if (got == TVarType::Null) return {};
  switch (f.DataType) {
    case TFieldType::Integer:
      if (got == TVarType::Integer) return {};
      // Both readers hand over the narrowest integer type, so a LargeInt here means a number
      // outside the 32-bit range. 2147483648 ends here, while 5 arrives as Integer.
      if (got == TVarType::LargeInt)
        return QStringLiteral("%1 does not fit the 32-bit field '%2'").arg(v.AsLargeInt()).arg(f.Name);
      break;
    case TFieldType::LargeInt:
      if (got == TVarType::LargeInt) return {};
      // A small number in a LargeInt field arrives as Integer, because the wire does not tell the
      // two apart. Widening it gives the whole column one type.
      if (got == TVarType::Integer) {
        v = Variant(int64_t(*v.Get<int32_t>()));
        return {};
      }
      break;
    case TFieldType::Float:
      if (got == TVarType::Float) return {};
      // A whole number is accepted for a Float field, so 3 becomes 3.0. The reverse is refused: a
      // float never fits an integer field, not even 3.0.
      if (got == TVarType::Integer || got == TVarType::LargeInt) {
        v = Variant(double(v.AsLargeInt()));
        return {};
      }
      break;
    case TFieldType::String:
    case TFieldType::Memo:
    case TFieldType::Blob:
      if (got == TVarType::String) return {};
      break;
    case TFieldType::Currency:
      if (got == TVarType::Currency) return {};
      break;
    case TFieldType::Boolean:
      if (got == TVarType::Boolean) return {};
      break;
    case TFieldType::Date:
      if (got == TVarType::Date) return {};
      break;
    case TFieldType::DateTime:
      if (got == TVarType::DateTime) return {};
      break;
    // With no type to check against, any value other than null is refused. Both readers turn such
    // a field away while reading its definition.
    case TFieldType::Unknown: break;
  }
  return QStringLiteral("%1 value in the %2 field '%3'")
      .arg(QLatin1StringView(VarTypeName(got)), QLatin1StringView(FieldTypeWireName(f.DataType)), f.Name);
}

void Coerce(QCborStreamReader& r, Variant& v, const TFieldDef& f, TWhere where) {
  const QString refusal = CoerceToField(v, f);
  if (!refusal.isEmpty()) FailValue(r, where, refusal);
}

void CoerceRow(QCborStreamReader& r, TRow& row, const QVector<TFieldDef>& fields, TWhere where) {
  // The equal count is what makes fields[i] valid in the loop below, so it has to be tested first.
  if (row.size() != size_t(fields.size()))
    FailValue(r, where, QStringLiteral("%1 values for %2 fields").arg(row.size()).arg(fields.size()));
  for (size_t i = 0; i < row.size(); ++i) Coerce(r, row[i], fields[qsizetype(i)], where);
}

// Picks the Variant type from the wire type alone, without knowing the field. Qt's to...() calls
// do not move the reader, so every scalar branch must Advance after taking its value, or the next
// read would see the same item again.
Variant TReader::Value() {
  switch (R.type()) {
    case QCborStreamReader::UnsignedInteger: {
      const quint64 u = R.toUnsignedInteger();
      // CBOR can hold unsigned numbers up to 2^64 - 1, but a Variant's integers are signed, so
      // anything above 2^63 - 1 is refused. Testing before Advance makes the reported offset that
      // of the number itself.
      if (u > quint64(std::numeric_limits<int64_t>::max()))
        PacketCodec::Fail(R, QStringLiteral("integer out of range"));
      Advance(R);
      // Narrowest type wins: 2147483647 becomes Integer, 2147483648 LargeInt. CoerceToField relies
      // on this when it explains why a number does not fit.
      if (u <= quint64(std::numeric_limits<int32_t>::max())) return Variant(int32_t(u));
      return Variant(int64_t(u));
    }
    case QCborStreamReader::NegativeInteger: {
      const qint64 v = PacketCodec::ReadInteger(R);
      if (v >= std::numeric_limits<int32_t>::min()) return Variant(int32_t(v));
      return Variant(int64_t(v));
    }
    case QCborStreamReader::String: return Variant(PacketCodec::ReadText(R));
    case QCborStreamReader::Float16: {
      const double d = R.toFloat16();
      Advance(R);
      return Variant(d);
    }
    case QCborStreamReader::Float: {
      const double d = R.toFloat();
      Advance(R);
      return Variant(d);
    }
    case QCborStreamReader::Double: {
      const double d = R.toDouble();
      Advance(R);
      return Variant(d);
    }
    case QCborStreamReader::SimpleType: {
      const QCborSimpleType s = R.toSimpleType();
      if (s == QCborSimpleType::Null || s == QCborSimpleType::Undefined) {
        Advance(R);
        return Variant();
      }
      if (s == QCborSimpleType::True || s == QCborSimpleType::False) {
        Advance(R);
        return Variant(s == QCborSimpleType::True);
      }
      PacketCodec::Fail(R, QStringLiteral("unknown simple value %1").arg(int(s)));
    }
    case QCborStreamReader::Tag: {
      // The stream reader treats a tag as an item of its own. After Advance it stands on the
      // tagged item, and the method called next checks that its type suits the tag.
      const QCborTag tag = R.toTag();
      Advance(R);
      if (tag == kTagDecimal) return Variant(ReadCurrency());
      if (tag == kTagDate) return Variant(ReadDate());
      if (tag == kTagDateTime) return Variant(ReadDateTime());
      PacketCodec::Fail(R, QStringLiteral("unsupported tag %1").arg(quint64(tag)));
    }
    // The inner packet is read in full here; when it stands in a row, Coerce refuses it
    // afterwards, as no field type takes a packet. It is useful as a value of its own through
    // ReadValue.
    case QCborStreamReader::Map: return Variant(std::make_shared<const TDataPacket>(Packet()));
    default: Expected(R, "a value");
  }
}

Currency TReader::ReadCurrency() {
  // isLengthKnown() is asked before length(), which has a meaning only for a definite length. An
  // array of unknown length is refused even if it would hold two items.
  if (R.type() != QCborStreamReader::Array || !R.isLengthKnown() || R.length() != 2)
    PacketCodec::Fail(R, QStringLiteral("a currency (tag 4) must be [exponent, mantissa]"));
  PacketCodec::EnterArray(R);
  if (!R.isInteger()) Expected(R, "an integer exponent");
  const qint64 exponent = PacketCodec::ReadInteger(R);
  if (!R.isInteger()) Expected(R, "an integer mantissa");
  const qint64 mantissa = PacketCodec::ReadInteger(R);
  // Leaving the array puts the reader on the item after the currency. It also comes before the
  // conversion, so a refused amount is reported at the offset following it.
  PacketCodec::LeaveContainer(R);
  QString refusal;
  const Currency value = CurrencyOfDecimal(exponent, mantissa, refusal);
  if (!refusal.isEmpty()) PacketCodec::Fail(R, refusal);
  return value;
}

QDate TReader::ReadDate() {
  if (!R.isString()) Expected(R, "a date text (tag 1004)");
  const QString text = PacketCodec::ReadText(R);
  const QDate date = DateOfText(text);
  if (!date.isValid()) PacketCodec::Fail(R, NotADate(text));
  return date;
}

TDateTime TReader::ReadDateTime() {
  if (!R.isString()) Expected(R, "a date-time text (tag 0)");
  const QString text = PacketCodec::ReadText(R);
  TDateTime value;
  if (!DateTimeOfText(text, value)) PacketCodec::Fail(R, NotADateTime(text));
  return value;
}

TProviderFlags TReader::Flags() {
  TProviderFlags flags;
  // Names may come in any order and repeat, since each one only sets its bit.
  PacketCodec::EnterArray(R);
  while (PacketCodec::HasNext(R)) {
    const QString name = PacketCodec::ReadText(R);
    for (const FlagName& n : kFlagNames)
      if (name == n.Name) flags |= n.Flag;
    // Unknown flag names are later additions this side does not act on.
  }
  PacketCodec::LeaveContainer(R);
  return flags;
}

// Members are accepted in any order, and a repeated one overwrites the earlier value. Name and
// type are mandatory; the others keep the defaults of TFieldDef when absent.
TFieldDef TReader::FieldDef() {
  TFieldDef f;
  bool haveName = false, haveType = false;
  QString typeName;
  PacketCodec::EnterMap(R);
  while (PacketCodec::HasNext(R)) {
    const QString key = PacketCodec::ReadText(R);
    if (key == kName) {
      f.Name = PacketCodec::ReadText(R);
      haveName = true;
    } else if (key == kType) {
      typeName = PacketCodec::ReadText(R);
      haveType = true;
    } else if (key == kSize) {
      const quint64 size = PacketCodec::ReadUnsigned(R);
      // Checked on the unsigned value before the cast, because a larger number would turn into a
      // wrong, possibly negative int.
      if (size > quint64(std::numeric_limits<int>::max()))
        PacketCodec::Fail(R, QStringLiteral("field size out of range"));
      f.Size = int(size);
    } else if (key == kRequired) {
      f.Required = PacketCodec::ReadBool(R);
    } else if (key == kLabel) {
      f.DisplayLabel = PacketCodec::ReadText(R);
    } else if (key == kReadOnly) {
      f.ReadOnly = PacketCodec::ReadBool(R);
    } else if (key == kHidden) {
      f.Hidden = PacketCodec::ReadBool(R);
    } else if (key == kFlags) {
      f.ProviderFlags = Flags();
    } else {
      PacketCodec::SkipValue(R);
    }
  }
  PacketCodec::LeaveContainer(R);
  // Mandatory members are judged after the loop, since they may come last. The name is tested
  // before the type so that the type messages can quote it.
  if (!haveName || f.Name.isEmpty()) PacketCodec::Fail(R, QStringLiteral("a field definition without a name"));
  if (!haveType) PacketCodec::Fail(R, QStringLiteral("field '%1' has no type").arg(f.Name));
  f.DataType = FieldTypeFromWireName(typeName);
  if (f.DataType == TFieldType::Unknown)
    PacketCodec::Fail(R, QStringLiteral("field '%1' has the unknown type '%2'").arg(f.Name, typeName.left(40)));
  return f;
}

QVector<TFieldDef> TReader::FieldDefs() {
  QVector<TFieldDef> fields;
  // Only a hint: the type is tested here because length() needs an array, while EnterArray below
  // reports a wrong type. A claimed count of a million reserves 4096 entries.
  if (R.isArray() && R.isLengthKnown()) fields.reserve(qsizetype(std::min<quint64>(R.length(), kMaxReserve)));
  PacketCodec::EnterArray(R);
  while (PacketCodec::HasNext(R)) fields.append(FieldDef());
  PacketCodec::LeaveContainer(R);
  return fields;
}

// With fields given, each value is typed as it arrives, which refuses a bad row before the rest is
// read. With nullptr the values keep the type found on the wire, and the caller must run CoerceRow
// once the fields are known.
TRow TReader::RowValues(const QVector<TFieldDef>* fields, TWhere where) {
  TRow row;
  if (!R.isArray()) Expected(R, "an array of values");
  if (R.isLengthKnown()) {
    // A declared count that is wrong is refused before any value is read.
    if (fields && R.length() != quint64(fields->size()))
      FailValue(R, where, QStringLiteral("%1 values for %2 fields").arg(R.length()).arg(fields->size()));
    row.reserve(size_t(std::min<quint64>(R.length(), kMaxReserve)));
  }
  PacketCodec::EnterArray(R);
  while (PacketCodec::HasNext(R)) {
    // Guards the field lookup two lines below when the array came without a count. It must run
    // before Value(), so that a surplus value is not read first.
    if (fields && row.size() >= size_t(fields->size()))
      FailValue(R, where, QStringLiteral("more values than the %1 fields").arg(fields->size()));
    row.push_back(Value());
    if (fields) Coerce(R, row.back(), (*fields)[qsizetype(row.size() - 1)], where);
  }
  PacketCodec::LeaveContainer(R);
  // Too few values in an array without a count can be noticed only here, after its end.
  if (fields && row.size() != size_t(fields->size()))
    FailValue(R, where, QStringLiteral("%1 values for %2 fields").arg(row.size()).arg(fields->size()));
  return row;
}

std::vector<TRow> TReader::Rows(const QVector<TFieldDef>* fields) {
  std::vector<TRow> rows;
  if (R.isArray() && R.isLengthKnown()) rows.reserve(size_t(std::min<quint64>(R.length(), kMaxReserve)));
  PacketCodec::EnterArray(R);
  while (PacketCodec::HasNext(R)) rows.push_back(RowValues(fields, {"row", qsizetype(rows.size())}));
  PacketCodec::LeaveContainer(R);
  return rows;
}

// Reads the members in any order. Fields may be given once, as rows already typed against them
// could not be redone; repeated rows replace the earlier ones.
TDataPacket TReader::Packet() {
  // The outermost packet counts as 1, so the ninth level fails. The test must come on entry
  // because an inner packet is read, recursion included, before its row can refuse it.
  if (++FDepth > kMaxPacketDepth) PacketCodec::Fail(R, QStringLiteral("packets nested too deep"));
  TDataPacket packet;
  bool haveFields = false, rowsUnchecked = false;
  PacketCodec::EnterMap(R);
  while (PacketCodec::HasNext(R)) {
    const QString key = PacketCodec::ReadText(R);
    if (key == kFields) {
      if (haveFields) PacketCodec::Fail(R, QStringLiteral("\"fields\" given twice"));
      packet.Fields = FieldDefs();
      haveFields = true;
    } else if (key == kRows) {
      // Rows are typed at once if the fields came first, as WritePacket orders them. Otherwise
      // they are read untyped, and rowsUnchecked asks for the pass after the loop; the flag
      // follows the last "rows" read.
      packet.Rows = Rows(haveFields ? &packet.Fields : nullptr);
      rowsUnchecked = !haveFields;
    } else {
      PacketCodec::SkipValue(R);
    }
  }
  PacketCodec::LeaveContainer(R);
  if (!haveFields) PacketCodec::Fail(R, QStringLiteral("a data packet without \"fields\""));
  if (rowsUnchecked)
    for (size_t i = 0; i < packet.Rows.size(); ++i) CoerceRow(R, packet.Rows[i], packet.Fields, {"row", qsizetype(i)});
  --FDepth;
  return packet;
}

// Reads the "new" columns of a modification, keyed by zero-based column number. Only the range of
// int is tested here; whether such a column exists is left to CheckChange, since the fields may
// not be known yet.
std::map<int, Variant> TReader::ChangedColumns() {
  std::map<int, Variant> changed;
  PacketCodec::EnterMap(R);
  while (PacketCodec::HasNext(R)) {
    if (!R.isUnsignedInteger()) Expected(R, "a column index");
    const quint64 column = PacketCodec::ReadUnsigned(R);
    if (column > quint64(std::numeric_limits<int>::max()))
      PacketCodec::Fail(R, QStringLiteral("column index out of range"));
    // Refused explicitly because emplace would keep the first value and quietly ignore the second.
    if (changed.count(int(column))) PacketCodec::Fail(R, QStringLiteral("column %1 given twice").arg(column));
    changed.emplace(int(column), Value());
  }
  PacketCodec::LeaveContainer(R);
  return changed;
}

// Reads one change; the values are checked against the fields by CheckChange.
TChange TReader::Change(const QVector<TFieldDef>*, int index) {
  // Everything is read untyped, as "changes" may stand before "fields" in the delta. Delta() runs
  // CheckChange over the results at its end.
  TChange change;
  QString kind;
  bool haveOld = false, haveNewRow = false, haveNewMap = false;
  const TWhere where{"change", index};
  PacketCodec::EnterMap(R);
  while (PacketCodec::HasNext(R)) {
    const QString key = PacketCodec::ReadText(R);
    if (key == kKind) {
      kind = PacketCodec::ReadText(R);
    } else if (key == kOld) {
      change.Old = RowValues(nullptr, where);
      haveOld = true;
    } else if (key == kNew) {
      // The shape of "new" tells what it is: a map holds changed columns for a modify, an array a
      // complete row for an insert.
      if (R.isMap()) {
        change.Changed = ChangedColumns();
        haveNewMap = true;
      } else {
        change.New = RowValues(nullptr, where);
        haveNewRow = true;
      }
    } else {
      PacketCodec::SkipValue(R);
    }
  }
  PacketCodec::LeaveContainer(R);
  // Kind and contents are matched after the loop because "kind" may come after the values. A
  // missing or unknown kind, or one whose values are absent, falls through to the failure.
  if (kind == kKindInsert && haveNewRow) {
    change.Kind = TUpdateKind::Insert;
  } else if (kind == kKindModify && haveOld && haveNewMap) {
    change.Kind = TUpdateKind::Modify;
  } else if (kind == kKindDelete && haveOld) {
    change.Kind = TUpdateKind::Delete;
  } else {
    FailValue(R, where,
              QStringLiteral("expected insert with \"new\" values, modify with \"old\" values and \"new\" columns, "
                             "or delete with \"old\" values"));
  }
  return change;
}

// Types one change in place, so values may be converted, such as Integer to LargeInt. Index is
// used just for the message.
void CheckChange(QCborStreamReader& r, TChange& change, const QVector<TFieldDef>& fields, int index) {
  const TWhere where{"change", index};
  if (change.Kind != TUpdateKind::Insert) CoerceRow(r, change.Old, fields, where);
  if (change.Kind == TUpdateKind::Insert) CoerceRow(r, change.New, fields, where);
  for (auto& [column, value] : change.Changed) {
    // Columns count from zero: with three fields, column 3 is refused. A negative index cannot
    // occur, since ChangedColumns accepts unsigned keys only.
    if (column >= fields.size())
      FailValue(r, where, QStringLiteral("column %1 of %2 fields").arg(column).arg(fields.size()));
    Coerce(r, value, fields[column], where);
  }
}

// Reads a map of fields and changes in either order. Fields are mandatory; without "changes" the
// result is an empty delta.
TDelta TReader::Delta() {
  TDelta delta;
  bool haveFields = false, haveChanges = false;
  PacketCodec::EnterMap(R);
  while (PacketCodec::HasNext(R)) {
    const QString key = PacketCodec::ReadText(R);
    if (key == kFields) {
      if (haveFields) PacketCodec::Fail(R, QStringLiteral("\"fields\" given twice"));
      delta.Fields = FieldDefs();
      haveFields = true;
    } else if (key == kChanges) {
      // A second list would be appended to the first and give one mixed delta, so it is refused
      // instead.
      if (haveChanges) PacketCodec::Fail(R, QStringLiteral("\"changes\" given twice"));
      haveChanges = true;
      if (R.isArray() && R.isLengthKnown()) delta.Changes.reserve(size_t(std::min<quint64>(R.length(), kMaxReserve)));
      PacketCodec::EnterArray(R);
      while (PacketCodec::HasNext(R)) delta.Changes.push_back(Change(nullptr, int(delta.Changes.size())));
      PacketCodec::LeaveContainer(R);
    } else {
      PacketCodec::SkipValue(R);
    }
  }
  PacketCodec::LeaveContainer(R);
  if (!haveFields) PacketCodec::Fail(R, QStringLiteral("a delta without \"fields\""));
  // Runs after the loop whatever the order was, because the fields are certain to be complete only
  // here. From this point on the values match their fields.
  for (size_t i = 0; i < delta.Changes.size(); ++i) CheckChange(R, delta.Changes[i], delta.Fields, int(i));
  return delta;
}

// ---------------------------------------------------------------- reading into columns

// Days since 1899-12-30 of a proleptic Gregorian date (the column store's form).
int32_t DaysOfCivil(int y, int m, int d) {
  // Counts years from March, so that a leap day is the last day of its year and month lengths
  // follow one formula. January 1970 thus belongs to 1969.
  y -= m <= 2;
  const int era = y / 400;  // y >= 0 here
  const int yoe = y - era * 400;
  // Day of the March-based year from 0. The fraction gives the days before the month: March (0 +
  // 2) / 5 = 0, April (153 + 2) / 5 = 31, January (1530 + 2) / 5 = 306.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 is the count for 1970-01-01. That date gives era 4,
  // yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 + 25569 = 25569.
  return int32_t(era * 146097 + doe - 719468 + 25569);  // 1970-01-01 is day 25569
}

// Needs m in 1..12, as it indexes the table; the caller tests the month first. February has 29
// days in 2000 but 28 in 1900.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return 29;
  return kDays[m - 1];
}

// Reads a packet with a TCborCursor, each row's values straight into typed
// columns. The values a server writes (32-bit integers, currency as [-4, n],
// dates as tag 1004 with ten characters, definite texts) take a short path;
// any other encoding goes through the general value reading and the field
// coercion of the row reader above, so both readers accept and refuse alike.
class TColumnarReader {
 public:
  explicit TColumnarReader(TCborCursor& c) : C(c) {}
  TColumnarPacket Packet();

 private:
  QVector<TFieldDef> FieldDefs();
  TFieldDef FieldDef();
  TProviderFlags Flags();
  void Rows(TColumnarPacket& packet);
  void Value(TColumn& column, const TFieldDef& field, int row);
  void GeneralValue(TColumn& column, const TFieldDef& field, int row);
  Variant AnyValue(int row, const TFieldDef& field);
  Currency ReadCurrency();
  // Takes the offset explicitly because the cursor has often moved past the value by the time it
  // is refused.
  [[noreturn]] void FailRow(qsizetype at, int row, const QString& what) {
    C.FailAt(at, QStringLiteral("row %1: %2").arg(row).arg(what));
  }

  TCborCursor& C;
};

TProviderFlags TColumnarReader::Flags() {
  TProviderFlags flags;
  // The Container keeps track of the progress through the array, so there is no leave step as with
  // the stream reader: the cursor is past the array when HasNext says no.
  TCborCursor::Container names = C.EnterArray();
  while (C.HasNext(names)) {
    const QString name = C.ReadText();
    for (const FlagName& n : kFlagNames)
      if (name == n.Name) flags |= n.Flag;
  }
  return flags;
}

// Must keep the same members, limits and checks as TReader::FieldDef, or a packet would be valid
// for one reader and not for the other.
TFieldDef TColumnarReader::FieldDef() {
  TFieldDef f;
  bool haveName = false, haveType = false;
  QString typeName;
  TCborCursor::Container members = C.EnterMap();
  while (C.HasNext(members)) {
    const QString key = C.ReadText();
    if (key == kName) {
      f.Name = C.ReadText();
      haveName = true;
    } else if (key == kType) {
      typeName = C.ReadText();
      haveType = true;
    } else if (key == kSize) {
      const uint64_t size = C.ReadUnsigned();
      if (size > uint64_t(std::numeric_limits<int>::max())) C.Fail(QStringLiteral("field size out of range"));
      f.Size = int(size);
    } else if (key == kRequired) {
      f.Required = C.ReadBool();
    } else if (key == kLabel) {
      f.DisplayLabel = C.ReadText();
    } else if (key == kReadOnly) {
      f.ReadOnly = C.ReadBool();
    } else if (key == kHidden) {
      f.Hidden = C.ReadBool();
    } else if (key == kFlags) {
      f.ProviderFlags = Flags();
    } else {
      C.Skip();
    }
  }
  if (!haveName || f.Name.isEmpty()) C.Fail(QStringLiteral("a field definition without a name"));
  if (!haveType) C.Fail(QStringLiteral("field '%1' has no type").arg(f.Name));
  f.DataType = FieldTypeFromWireName(typeName);
  if (f.DataType == TFieldType::Unknown)
    C.Fail(QStringLiteral("field '%1' has the unknown type '%2'").arg(f.Name, typeName.left(40)));
  return f;
}

QVector<TFieldDef> TColumnarReader::FieldDefs() {
  QVector<TFieldDef> fields;
  TCborCursor::Container list = C.EnterArray();
  fields.reserve(qsizetype(std::min<uint64_t>(list.Count, kMaxReserve)));
  while (C.HasNext(list)) fields.append(FieldDef());
  return fields;
}

Currency TColumnarReader::ReadCurrency() {
  // 0x82 is the one-byte head of a definite array with two items. It is only peeked at, so
  // ReadHead below still has to consume it.
  if (C.Peek() != 0x82) C.Fail(QStringLiteral("a currency (tag 4) must be [exponent, mantissa]"));
  C.ReadHead();
  // Depends on the order of Major: Unsigned and Negative come first, so anything greater is not an
  // integer. Value() uses the same comparison.
  if (TCborCursor::MajorOf(C.Peek()) > TCborCursor::Major::Negative) C.Expected("an integer exponent");
  const int64_t exponent = C.ReadInteger();
  if (TCborCursor::MajorOf(C.Peek()) > TCborCursor::Major::Negative) C.Expected("an integer mantissa");
  const int64_t mantissa = C.ReadInteger();
  QString refusal;
  const Currency value = CurrencyOfDecimal(exponent, mantissa, refusal);
  if (!refusal.isEmpty()) C.Fail(refusal);
  return value;
}

// Any one value as TReader::Value reads it; a packet is refused, since no
// field type holds one.
Variant TColumnarReader::AnyValue(int row, const TFieldDef& field) {
  // Remembered before reading, so that a refused simple value, tag or packet is reported where it
  // begins.
  const qsizetype at = C.Offset();
  const uint8_t initial = C.Peek();
  switch (TCborCursor::MajorOf(initial)) {
    case TCborCursor::Major::Unsigned:
    case TCborCursor::Major::Negative: {
      const int64_t v = C.ReadInteger();
      // Narrows just as TReader::Value does; CoerceToField takes a LargeInt for a number that does
      // not fit 32 bits.
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Variant(int32_t(v));
      return Variant(v);
    }
    case TCborCursor::Major::Text: return Variant(C.ReadText());
    case TCborCursor::Major::Simple: {
      const TCborCursor::Head head = C.ReadHead();
      // In CBOR's major type 7, info 20 and 21 are false and true, 22 and 23 null and undefined,
      // and 25, 26 and 27 floats of 16, 32 and 64 bits held in the argument.
      switch (head.Info) {
        case 20: return Variant(false);
        case 21: return Variant(true);
        case 22:
        case 23: return Variant();
        case 25: {
          // Half precision: sign, five exponent bits, ten mantissa bits.
          const int exponent = int(head.Arg >> 10) & 0x1F, mantissa = int(head.Arg) & 0x3FF;
          // Exponent 0 means a subnormal, mantissa * 2^-24; 31 means infinity or NaN; otherwise
          // the hidden bit 1024 is added. For 0xC100 the exponent is 16 and the mantissa 256, so
          // 1280 * 2^-9 = 2.5, negated below for the sign bit.
          double v = exponent == 0    ? std::ldexp(mantissa, -24)
                     : exponent == 31 ? (mantissa ? std::numeric_limits<double>::quiet_NaN()
                                                  : std::numeric_limits<double>::infinity())
                                      : std::ldexp(mantissa + 1024, exponent - 25);
          return Variant((head.Arg & 0x8000) ? -v : v);
        }
        case 26: {
          const auto bits = quint32(head.Arg);
          float f;
          // The argument holds the bit pattern of a float, not its value, so the bytes are copied
          // rather than converted.
          std::memcpy(&f, &bits, sizeof f);
          return Variant(double(f));
        }
        case 27: return Variant(std::bit_cast<double>(head.Arg));
        default: C.FailAt(at, QStringLiteral("unknown simple value %1").arg(head.Arg));
      }
    }
    case TCborCursor::Major::Tag: {
      const uint64_t tag = C.ReadHead().Arg;
      if (tag == quint64(kTagDecimal)) return Variant(ReadCurrency());
      if (tag == quint64(kTagDate) || tag == quint64(kTagDateTime)) {
        if (TCborCursor::MajorOf(C.Peek()) != TCborCursor::Major::Text)
          C.Expected(tag == quint64(kTagDate) ? "a date text (tag 1004)" : "a date-time text (tag 0)");
        const QString text = C.ReadText();
        if (tag == quint64(kTagDate)) {
          const QDate date = DateOfText(text);
          if (!date.isValid()) C.Fail(NotADate(text));
          return Variant(date);
        }
        TDateTime value;
        if (!DateTimeOfText(text, value)) C.Fail(NotADateTime(text));
        return Variant(value);
      }
      C.FailAt(at, QStringLiteral("unsupported tag %1").arg(tag));
    }
    case TCborCursor::Major::Map:
      // Refused at its head without being read, so this route never recurses into packets and
      // needs no depth counter.
      FailRow(at, row,
              QStringLiteral("a data packet in the %1 field '%2'")
                  .arg(QLatin1StringView(FieldTypeWireName(field.DataType)), field.Name));
    default: C.Expected("a value");
  }
}

// The slow path for one value. It expects the cursor on the value's first byte, and appends only
// after coercion, when the Variant has the type of the column.
void TColumnarReader::GeneralValue(TColumn& column, const TFieldDef& field, int row) {
  const qsizetype at = C.Offset();
  Variant v = AnyValue(row, field);
  const QString refusal = CoerceToField(v, field);
  if (!refusal.isEmpty()) FailRow(at, row, refusal);
  column.Append(v);
}

// Appends exactly one entry to the column or throws, which keeps all columns of a packet equally
// long. A short path may consume bytes only if it finishes the value; otherwise the cursor must be
// back at the first byte before GeneralValue runs.
void TColumnarReader::Value(TColumn& column, const TFieldDef& field, int row) {
  const uint8_t initial = C.Peek();
  if (initial == 0xF6 || initial == 0xF7) {  // null, undefined
    C.Take(1);
    column.AppendNull();
    return;
  }
  const TCborCursor::Major major = TCborCursor::MajorOf(initial);
  switch (field.DataType) {
    case TFieldType::Integer:
      if (major <= TCborCursor::Major::Negative) {
        const qsizetype at = C.Offset();
        const TCborCursor::Head head = C.ReadHead();
        // One limit serves both signs, because a negative number is stored as -1 - n: n =
        // 2147483647 is -2147483648, the smallest int32_t, while the same argument unsigned is the
        // largest.
        if (head.Arg > uint64_t(std::numeric_limits<int32_t>::max())) {
          // ReadHead has already moved the cursor; without going back, GeneralValue would read the
          // following item instead.
          C.Seek(at);
          break;  // the general way says why it does not fit
        }
        column.AppendI32(major == TCborCursor::Major::Unsigned ? int32_t(head.Arg) : int32_t(-1 - int64_t(head.Arg)));
        return;
      }
      break;
    case TFieldType::LargeInt:
      if (major <= TCborCursor::Major::Negative) {
        column.AppendI64(C.ReadInteger());
        return;
      }
      break;
    case TFieldType::String:
    case TFieldType::Memo:
    case TFieldType::Blob:
      // Info 31 marks a text sent in chunks, whose bytes are not contiguous; it goes to
      // GeneralValue.
      if (major == TCborCursor::Major::Text && (initial & 0x1F) != 31) {
        const qsizetype at = C.Offset();
        const uint64_t length = C.ReadHead().Arg;
        const char* bytes = C.Take(length);
        // The byte length is enough room in UTF-16 units: sequences of one to three bytes give one
        // unit, four bytes give two. EndAppendText then states the units really used, such as 1
        // for the two bytes of "é".
        char16_t* out = column.BeginAppendText(size_t(length));
        const qsizetype units = Utf8::Decode(bytes, qsizetype(length), out);
        if (units < 0) C.FailAt(at, QStringLiteral("invalid UTF-8 text"));
        column.EndAppendText(size_t(units));
        return;
      }
      break;
    case TFieldType::Currency:
      // tag 4, [-4, mantissa]
      if (initial == 0xC4 && C.Remaining() >= 4 && C.Ahead()[1] == char(0x82) && C.Ahead()[2] == char(0x23) &&
          TCborCursor::MajorOf(uint8_t(C.Ahead()[3])) <= TCborCursor::Major::Negative) {
        // Skips tag, array head and exponent (0x23 is -4), leaving the mantissa. That is already
        // the stored value * 10^4 and needs no scaling: C4 82 23 19 30 D4 appends 12500, which is
        // 1.25. Other exponents take the general path.
        C.Take(3);
        column.AppendI64(C.ReadInteger());
        return;
      }
      break;
    case TFieldType::Date:
      // tag 1004 (D9 03 EC), a text of ten (6A), "YYYY-MM-DD"
      if (initial == 0xD9 && C.Remaining() >= 14) {
        // The 14 bytes tested above are three for the tag, one text head and ten characters, so
        // indexes up to 13 may be read. Year digits are at 4 to 7, month at 9 and 10, day at 12
        // and 13.
        const auto* p = reinterpret_cast<const uint8_t*>(C.Ahead());
        // Unsigned on purpose: a character below '0' wraps to a huge number, so the single test
        // "<= 9" rejects both sides.
        auto digit = [p](int i) { return unsigned(p[i] - '0'); };
        bool ok = p[1] == 0x03 && p[2] == 0xEC && p[3] == 0x6A && p[8] == '-' && p[11] == '-';
        for (int i : {4, 5, 6, 7, 9, 10, 12, 13}) ok = ok && digit(i) <= 9;
        if (ok) {
          const int y = int(digit(4) * 1000 + digit(5) * 100 + digit(6) * 10 + digit(7));
          const int m = int(digit(9) * 10 + digit(10)), d = int(digit(12) * 10 + digit(13));
          // The month range must be tested before DaysInMonth indexes its table. An impossible
          // date has consumed nothing yet, so it falls to the general path, which words the
          // refusal.
          if (y > 0 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m)) {
            C.Take(14);
            column.AppendI32(DaysOfCivil(y, m, d));
            return;
          }
        }
      }
      break;
    case TFieldType::Float:
      // 0xFB is a 64-bit float. Shorter floats and whole numbers are valid for the field too, but
      // need the conversions of the general path.
      if (initial == 0xFB) {
        column.AppendF64(std::bit_cast<double>(C.ReadHead().Arg));
        return;
      }
      break;
    case TFieldType::Boolean:
      if (initial == 0xF4 || initial == 0xF5) {
        C.Take(1);
        column.AppendBool(initial == 0xF5);
        return;
      }
      break;
    default: break;
  }
  GeneralValue(column, field, row);
}

void TColumnarReader::Rows(TColumnarPacket& packet) {
  const int width = int(packet.Fields.size());
  // Starts afresh, so a repeated "rows" replaces the earlier rows as it does in TReader::Packet.
  packet.Columns.clear();
  packet.Columns.reserve(size_t(width));
  for (const TFieldDef& f : packet.Fields) packet.Columns.emplace_back(f.DataType);
  TCborCursor::Container rows = C.EnterArray();
  // The head's count was checked against the bytes left, so that room for it is
  // no more than they can hold; a row takes at least a byte per value as well.
  const uint64_t most = uint64_t(C.Remaining()) / uint64_t(1 + width);
  // Limits the reservation by what the input could hold: with 1000 bytes left and four fields, at
  // most 1000 / 5 = 200 rows. The added 1 stands for the row's array head and also avoids dividing
  // by zero when there are no fields.
  const int records = int(std::min<uint64_t>({rows.Count, most, uint64_t(std::numeric_limits<int>::max())}));
  for (TColumn& column : packet.Columns) column.Reserve(records);
  int row = 0;
  while (C.HasNext(rows)) {
    // Keeps the row counter from overflowing int. Tiny rows make this more than theory: with no
    // fields a row is a single byte.
    if (row == std::numeric_limits<int>::max()) C.Fail(QStringLiteral("too many rows"));
    const qsizetype at = C.Offset();
    TCborCursor::Container values = C.EnterArray("an array of values");
    if (!values.Indefinite) {
      // Comparing the declared count once per row lets the loop below run over the fields without
      // asking HasNext.
      if (values.Count != uint64_t(width))
        FailRow(at, row, QStringLiteral("%1 values for %2 fields").arg(values.Count).arg(width));
      for (int f = 0; f < width; ++f) Value(packet.Columns[size_t(f)], packet.Fields[f], row);
    } else {
      int f = 0;
      for (; C.HasNext(values); ++f) {
        // Without a declared count, the width must be tested before every value, since f indexes
        // both columns and fields.
        if (f >= width) FailRow(C.Offset(), row, QStringLiteral("more values than the %1 fields").arg(width));
        Value(packet.Columns[size_t(f)], packet.Fields[f], row);
      }
      if (f != width) FailRow(C.Offset(), row, QStringLiteral("%1 values for %2 fields").arg(f).arg(width));
    }
    ++row;
  }
  // Kept separately from the columns because a packet without fields can have rows but has no
  // column to count them by.
  packet.RowCount = row;
}

TColumnarPacket TColumnarReader::Packet() {
  TColumnarPacket packet;
  bool haveFields = false;
  qsizetype rowsAt = -1;  // rows met before the fields, read once the fields are known
  TCborCursor::Container members = C.EnterMap();
  while (C.HasNext(members)) {
    const QString key = C.ReadText();
    if (key == kFields) {
      if (haveFields) C.Fail(QStringLiteral("\"fields\" given twice"));
      packet.Fields = FieldDefs();
      haveFields = true;
    } else if (key == kRows) {
      if (haveFields) {
        Rows(packet);
        // Typed rows supersede any remembered earlier, so the last "rows" member counts whatever
        // the order was.
        rowsAt = -1;
      } else {
        // Rows cannot be typed before the fields are known. Their position is noted and they are
        // skipped, to be read properly after the map has ended.
        rowsAt = C.Offset();
        C.Skip();
      }
    } else {
      C.Skip();
    }
  }
  if (!haveFields) C.Fail(QStringLiteral("a data packet without \"fields\""));
  if (rowsAt >= 0) {
    // Works on a copy of the cursor: C stays at the end of the packet, which DecodeColumnarPacket
    // tests with AtEnd, while the copy goes back to the rows.
    TCborCursor rows = C;
    rows.Seek(rowsAt);
    TColumnarReader(rows).Rows(packet);
  } else if (packet.Columns.empty()) {
    // Without any "rows" the result still has one empty column per field, so columns and fields
    // can be indexed alike.
    for (const TFieldDef& f : packet.Fields) packet.Columns.emplace_back(f.DataType);
  }
  return packet;
}

}  // namespace

// ---------------------------------------------------------------- public

namespace PacketCodec {

// The integer types share one wire form, so a LargeInt 5 reads back as Integer unless field
// definitions widen it again. Each case writes exactly one value, as the counted arrays and maps
// around it require.
void WriteValue(QCborStreamWriter& w, const Variant& value) {
  switch (value.Type()) {
    case TVarType::Null: w.append(nullptr); break;
    case TVarType::Integer: w.append(qint64(*value.Get<int32_t>())); break;
    case TVarType::LargeInt: w.append(qint64(*value.Get<int64_t>())); break;
    case TVarType::Boolean: w.append(*value.Get<bool>()); break;
    case TVarType::Float: w.append(*value.Get<double>()); break;
    case TVarType::Currency:
      w.append(kTagDecimal);
      w.startArray(2);
      // The exponent is fixed at -4 to match the raw value: 12.5 is stored as 125000 and written
      // as [-4, 125000]. TColumnarReader::Value has a short path for just this form.
      w.append(qint64(-4));
      w.append(qint64(value.Get<Currency>()->Raw()));
      w.endArray();
      break;
    case TVarType::Date: WriteDate(w, *value.Get<QDate>()); break;
    case TVarType::DateTime: WriteDateTime(w, *value.Get<TDateTime>()); break;
    case TVarType::String: WriteText(w, *value.Get<QString>()); break;
    case TVarType::Packet:
      // An empty pointer is written as null and therefore comes back as a null value rather than
      // as a packet.
      if (const TDataPacketPtr& p = *value.Get<TDataPacketPtr>())
        WritePacket(w, *p);
      else
        w.append(nullptr);
      break;
  }
}

void WritePacket(QCborStreamWriter& w, const TDataPacket& packet) {
  w.startMap(2);
  // Fields go first so that a reader can type each row as it arrives. The other order is readable
  // but costs a second pass over the rows.
  w.append(kFields);
  WriteFieldDefs(w, packet.Fields);
  w.append(kRows);
  w.startArray(quint64(packet.Rows.size()));
  for (const TRow& row : packet.Rows) WriteRow(w, row);
  w.endArray();
  w.endMap();
}

void WriteDelta(QCborStreamWriter& w, const TDelta& delta) {
  w.startMap(2);
  w.append(kFields);
  WriteFieldDefs(w, delta.Fields);
  w.append(kChanges);
  w.startArray(quint64(delta.Changes.size()));
  for (const TChange& c : delta.Changes) {
    // Modify has kind, old and new; insert and delete have kind and one row. The count must match
    // what the switch writes.
    w.startMap(c.Kind == TUpdateKind::Modify ? 3 : 2);
    w.append(kKind);
    switch (c.Kind) {
      case TUpdateKind::Insert:
        w.append(kKindInsert);
        w.append(kNew);
        WriteRow(w, c.New);
        break;
      case TUpdateKind::Modify:
        w.append(kKindModify);
        w.append(kOld);
        WriteRow(w, c.Old);
        w.append(kNew);
        // Written as a map of column number to value, so only the changed columns travel. The
        // readers tell a modify's "new" from an insert's by this being a map.
        w.startMap(quint64(c.Changed.size()));
        for (const auto& [column, v] : c.Changed) {
          w.append(quint64(column));
          WriteValue(w, v);
        }
        w.endMap();
        break;
      case TUpdateKind::Delete:
        w.append(kKindDelete);
        w.append(kOld);
        WriteRow(w, c.Old);
        break;
    }
    w.endMap();
  }
  w.endArray();
  w.endMap();
}

Variant ReadValue(QCborStreamReader& reader) {
  // Reports an error left from earlier use of the reader, instead of a misleading type mismatch.
  // What follows the value is not examined, so the caller can go on reading; DecodePacket and
  // DecodeDelta do test for the end.
  CheckReader(reader);
  return TReader(reader).Value();
}

TDataPacket ReadPacket(QCborStreamReader& reader) {
  CheckReader(reader);
  return TReader(reader).Packet();
}

TDelta ReadDelta(QCborStreamReader& reader) {
  CheckReader(reader);
  return TReader(reader).Delta();
}

QByteArray EncodePacket(const TDataPacket& packet) {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  WritePacket(w, packet);
  return bytes;
}

TColumnarPacket ReadColumnarPacket(TCborCursor& cursor) { return TColumnarReader(cursor).Packet(); }

TColumnarPacket DecodeColumnarPacket(QByteArrayView bytes) {
  TCborCursor cursor(bytes);
  TColumnarPacket packet = ReadColumnarPacket(cursor);
  // One packet has to fill the input exactly. Even a single further byte makes the whole decode
  // fail.
  if (!cursor.AtEnd()) cursor.Fail(QStringLiteral("unexpected data after the end"));
  return packet;
}

TDataPacket DecodePacket(const QByteArray& bytes) {
  QCborStreamReader r(bytes);
  TDataPacket packet = ReadPacket(r);
  ExpectEnd(r, bytes.size());
  return packet;
}

QByteArray EncodeDelta(const TDelta& delta) {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  WriteDelta(w, delta);
  return bytes;
}

TDelta DecodeDelta(const QByteArray& bytes) {
  QCborStreamReader r(bytes);
  TDelta delta = ReadDelta(r);
  ExpectEnd(r, bytes.size());
  return delta;
}

void Fail(QCborStreamReader& reader, const QString& what) {
  // Always throws, which is why callers do not return after it. The offset is that of the reader's
  // current item, so calling it before or after Advance decides which item the message points to.
  throw EDecodeError(QStringLiteral("Invalid CBOR data at byte %1: %2").arg(reader.currentOffset()).arg(what));
}

QString ReadText(QCborStreamReader& r) {
  if (!r.isString()) Expected(r, "text");
  // Short definite texts (names, numbers, keys: nearly all) go through a buffer
  // on the stack, saving the intermediate byte array of readString().
  constexpr qsizetype kShort = 256;
  // A text with a known length up to 256 bytes fits the buffer. Texts sent in chunks and longer
  // ones use readString() below.
  if (r.isLengthKnown() && r.length() <= quint64(kShort)) {
    char buffer[kShort];
    const qsizetype length = qsizetype(r.length());
    qsizetype got = 0;
    auto chunk = r.readStringChunk(buffer, kShort);
    // Reads until the status is no longer Ok, even when all bytes are there: the call that reports
    // the end of the string is what moves the reader to the next item.
    while (chunk.status == QCborStreamReader::Ok) {
      got += chunk.data;
      chunk = r.readStringChunk(buffer + got, kShort - got);
    }
    if (chunk.status == QCborStreamReader::Error || got != length) {
      CheckReader(r);
      Fail(r, QStringLiteral("invalid text"));
    }
    const QByteArrayView utf8(buffer, got);
    // Tested explicitly because fromUtf8 would replace bad bytes with U+FFFD and accept the text.
    if (!utf8.isValidUtf8()) Fail(r, QStringLiteral("invalid UTF-8 text"));
    return QString::fromUtf8(utf8);
  }
  QString text;
  auto chunk = r.readString();
  while (chunk.status == QCborStreamReader::Ok) {
    if (text.isEmpty())
      text = std::move(chunk.data);
    else
      text += chunk.data;
    chunk = r.readString();
  }
  if (chunk.status == QCborStreamReader::Error) {
    CheckReader(r);
    Fail(r, QStringLiteral("invalid text"));
  }
  CheckReader(r);
  return text;
}

quint64 ReadUnsigned(QCborStreamReader& r) {
  if (!r.isUnsignedInteger()) Expected(r, "an unsigned integer");
  const quint64 u = r.toUnsignedInteger();
  Advance(r);
  return u;
}

qint64 ReadInteger(QCborStreamReader& r) {
  qint64 v = 0;
  if (r.isUnsignedInteger()) {
    const quint64 u = r.toUnsignedInteger();
    if (u > quint64(std::numeric_limits<qint64>::max())) Fail(r, QStringLiteral("integer out of range"));
    v = qint64(u);
  } else if (r.isNegativeInteger()) {
    // CBOR stores -1 - n; QCborNegativeInteger holds n + 1 (0 for -2^64).
    const quint64 n = quint64(r.toNegativeInteger()) - 1;
    // For -5 the reader holds 5, n is 4 and the result is -1 - 4. The smallest accepted number is
    // -2^63, where n is 2^63 - 1. For -2^64 the held 0 wraps to 2^64 - 1 and is refused.
    if (n > quint64(std::numeric_limits<qint64>::max())) Fail(r, QStringLiteral("integer out of range"));
    v = -1 - qint64(n);
  } else {
    Expected(r, "an integer");
  }
  Advance(r);
  return v;
}

bool ReadBool(QCborStreamReader& r) {
  if (!r.isBool()) Expected(r, "true or false");
  const bool b = r.toBool();
  Advance(r);
  return b;
}

void SkipValue(QCborStreamReader& r) {
  CheckReader(r);
  // The reader takes a tag as an item of its own: step over the tags, then the item they tag.
  while (r.isTag()) Advance(r);
  // Skips the item with everything inside it. Nesting beyond kMaxSkipDepth makes next() fail,
  // which ends in an exception like any other error.
  if (!r.next(kMaxSkipDepth)) {
    CheckReader(r);
    Fail(r, QStringLiteral("cannot skip the value"));
  }
  CheckReader(r);
}

void EnterMap(QCborStreamReader& r) {
  if (!r.isMap()) Expected(r, "a map");
  // From here the reader sees the container's items, so each successful Enter needs a
  // LeaveContainer once HasNext is false.
  if (!r.enterContainer()) CheckReader(r);
  CheckReader(r);
}

void EnterArray(QCborStreamReader& r) {
  if (!r.isArray()) Expected(r, "an array");
  if (!r.enterContainer()) CheckReader(r);
  CheckReader(r);
}

// After an error hasNext() may still say true; the read that follows then
// fails with the reader's error, so the loop cannot run on.
bool HasNext(QCborStreamReader& r) { return r.hasNext(); }

void LeaveContainer(QCborStreamReader& r) {
  // Qt allows leaving only after all items have been consumed; that is why the loops skip unknown
  // members rather than break off.
  if (!r.leaveContainer()) {
    CheckReader(r);
    Fail(r, QStringLiteral("cannot leave the container"));
  }
  CheckReader(r);
}

void ExpectEnd(QCborStreamReader& r, qsizetype size) {
  // Takes the full input size from the caller and compares it with the reader's position, so it is
  // meaningful only after the outermost value has been read completely.
  if (r.currentOffset() != size) Fail(r, QStringLiteral("unexpected data after the end"));
}

}  // namespace PacketCodec
