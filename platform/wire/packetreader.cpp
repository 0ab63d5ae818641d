// A value that is not a packet, as both packet readers and the free values of
// the row reader read it.
#include "platform/wire/packetreader.h"

#include <limits>

namespace PacketReading {

namespace {

using namespace PacketWire;
using Major = TCborCursor::Major;

// [exponent, mantissa] after tag 4; a refusal of the numbers names the tag at "at".
Currency ReadCurrency(TCborCursor& c, qsizetype at) {
  const qsizetype arrayAt = c.Offset();
  const auto failShape = [&] { c.FailAt(arrayAt, CurrencyShape()); };
  if (TCborCursor::MajorOf(c.Peek()) != Major::Array) failShape();
  TCborCursor::Container items = c.EnterArray();
  if ((!items.Indefinite && items.Count != 2) || !c.HasNext(items)) failShape();
  if (TCborCursor::MajorOf(c.Peek()) > Major::Negative) c.Expected("ожидался целый показатель степени");
  const int64_t exponent = c.ReadInteger();
  if (!c.HasNext(items)) failShape();
  if (TCborCursor::MajorOf(c.Peek()) > Major::Negative) c.Expected("ожидалась целая мантисса");
  const int64_t mantissa = c.ReadInteger();
  if (c.HasNext(items)) failShape();
  QString refusal;
  const Currency value = CurrencyOfDecimal(exponent, mantissa, refusal);
  if (!refusal.isEmpty()) c.FailAt(at, refusal);
  return value;
}

// The item after a tag at "at".
Variant Tagged(TCborCursor& c, qsizetype at, QByteArray& scratch) {
  const uint64_t tag = c.ReadHead().Arg;
  if (tag == kTagDecimal) return Variant(ReadCurrency(c, at));
  if (tag == kTagDate || tag == kTagDateTime) {
    if (TCborCursor::MajorOf(c.Peek()) != Major::Text)
      c.Expected(tag == kTagDate ? "ожидался текст даты (метка 1004)" : "ожидался текст даты и времени (метка 0)");
    const QString text = c.ReadText(scratch);
    if (tag == kTagDate) {
      const QDate date = ParseIsoDate(text);
      if (!date.isValid()) c.FailAt(at, NotADate(text));
      return Variant(date);
    }
    const QDateTime dateTime = ParseIsoDateTime(text);
    if (!dateTime.isValid()) c.FailAt(at, NotADateTime(text));
    return Variant(TDateTime::FromDateTime(dateTime.toLocalTime()));
  }
  c.FailAt(at, UnsupportedTag(tag));
}

}  // namespace

Variant ReadScalar(TCborCursor& c, QByteArray& scratch) {
  const qsizetype at = c.Offset();
  switch (TCborCursor::MajorOf(c.Peek())) {
    case Major::Unsigned:
    case Major::Negative: {
      const int64_t v = c.ReadInteger();
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return Variant(int32_t(v));
      return Variant(v);
    }
    case Major::Text: return Variant(c.ReadText(scratch));
    case Major::Tag: return Tagged(c, at, scratch);
    case Major::Simple: {
      // The cursor refuses the break, the reserved forms and a two-byte value below 32.
      const TCborCursor::Head head = c.ReadHead();
      switch (head.Info) {
        case 20: return Variant(false);
        case 21: return Variant(true);
        case 22:  // null
        case 23:  // undefined
          return Variant();
        case 25:
        case 26:
        case 27: return Variant(head.Float());
        default: c.FailAt(at, UnknownSimpleValue(head.Arg));
      }
    }
    default: c.Expected("ожидалось значение");
  }
}

}  // namespace PacketReading
