#pragma once
// What the packet writer and both packet readers agree on beyond the CBOR
// itself: the member names and tags of the grammar in packetcodec.h, and the
// rules a value must meet to be taken (its kind against a field's type, the
// exactness of a currency, the form of dates). Internal to the codec.

#include "platform/data/datapacket.h"

#include <QByteArrayView>
#include <QLatin1StringView>
#include <cstdint>
#include <cstring>

namespace PacketWire {

inline constexpr QLatin1StringView kFields{"fields"};
inline constexpr QLatin1StringView kRows{"rows"};
inline constexpr QLatin1StringView kChanges{"changes"};
inline constexpr QLatin1StringView kKind{"kind"};
inline constexpr QLatin1StringView kOld{"old"};
inline constexpr QLatin1StringView kNew{"new"};
inline constexpr QLatin1StringView kName{"name"};
inline constexpr QLatin1StringView kType{"type"};
inline constexpr QLatin1StringView kSize{"size"};
inline constexpr QLatin1StringView kRequired{"required"};
inline constexpr QLatin1StringView kLabel{"label"};
inline constexpr QLatin1StringView kReadOnly{"readonly"};
inline constexpr QLatin1StringView kHidden{"hidden"};
inline constexpr QLatin1StringView kFlags{"flags"};
inline constexpr QLatin1StringView kKindInsert{"insert"};
inline constexpr QLatin1StringView kKindModify{"modify"};
inline constexpr QLatin1StringView kKindDelete{"delete"};

inline constexpr uint64_t kTagDateTime = 0;
inline constexpr uint64_t kTagDecimal = 4;
inline constexpr uint64_t kTagDate = 1004;

// Whether a key read as UTF-8 (TCborCursor::ReadCheckedText) is the ASCII name.
inline bool IsKey(QByteArrayView key, QLatin1StringView name) {
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), size_t(key.size())) == 0;
}

struct TFlagName {
  TProviderFlag Flag;
  QLatin1StringView Name;
};
inline constexpr TFlagName kFlagNames[] = {{TProviderFlag::InUpdate, QLatin1StringView("update")},
                                           {TProviderFlag::InWhere, QLatin1StringView("where")},
                                           {TProviderFlag::InKey, QLatin1StringView("key")},
                                           {TProviderFlag::Hidden, QLatin1StringView("hidden")}};

// A declared count is a promise the bytes may not keep: room is reserved for at
// most this many items up front, and the real items grow the container.
inline constexpr uint64_t kMaxReserve = 4096;
// The fields of one packet, at most: a list has a few columns, and a field
// holds far more decoded than the bytes that declare it.
inline constexpr int kMaxFields = 1024;

// mantissa * 10^exponent as a currency; "refusal" is set when it is not exact
// with four decimals or out of range.
Currency CurrencyOfDecimal(int64_t exponent, int64_t mantissa, QString& refusal);

// Makes "v" a value of the field's type (or null): the refusal's text when it
// cannot be, empty when it is. An integer is taken for a float field.
QString CoerceToField(Variant& v, const TFieldDef& f);

// The refusals of a text that is not what its tag says.
QString NotADate(QStringView text);
QString NotADateTime(QStringView text);
// A data packet where a row holds a value of the field.
QString PacketInField(const TFieldDef& f);

// The refusals both packet readers give in the same words: the row (or the
// change of a delta) a refusal is in, then what is wrong there.
QString InRow(qsizetype row, const QString& what);
QString InChange(qsizetype change, const QString& what);
QString ValuesForFields(qsizetype values, qsizetype fields);
QString MoreValuesThanFields(qsizetype fields);
QString GivenTwice(QLatin1StringView key);
QString PacketWithoutFields();
QString CurrencyShape();
QString UnknownSimpleValue(uint64_t value);
QString UnsupportedTag(uint64_t tag);

}  // namespace PacketWire
