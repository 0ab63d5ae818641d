#pragma once
// The one reading of a packet's (or delta's) field list: the grammar of
// "fields" in packetcodec.h, over either token source, TCborCursor (the packet
// reader, packetreader.h) or TCborReader (the delta reader), which read and
// refuse alike. Internal to the codec.
//
// A token source offers Offset(), FailAt(offset, text), EnterArray(what) and
// EnterMap(what) giving a Container, HasNext(Container&), ReadText(),
// ReadUnsigned(), ReadBool(), Skip() and Charge(bytes), as both readers of CBOR do.

#include "platform/wire/packetwire.h"

#include <QVector>
#include <algorithm>
#include <limits>

namespace PacketFields {

// A field's definition in the fields of a packet, beside its texts.
inline constexpr qint64 kFieldCost = 2 * qint64(sizeof(TFieldDef));

template <class Tokens>
TProviderFlags ReadFlags(Tokens& in) {
  TProviderFlags flags;
  auto names = in.EnterArray("ожидался массив");
  while (in.HasNext(names)) {
    const QString name = in.ReadText();
    for (const PacketWire::TFlagName& n : PacketWire::kFlagNames)
      if (name == n.Name) flags |= n.Flag;
    // A flag name this side does not know, from a newer peer, is ignored.
  }
  return flags;
}

// A refusal of a field definition names the byte where the definition starts.
template <class Tokens>
TFieldDef ReadFieldDef(Tokens& in) {
  using namespace PacketWire;
  const qsizetype at = in.Offset();
  TFieldDef f;
  bool haveName = false, haveType = false;
  QString typeName;
  auto members = in.EnterMap("ожидался словарь");
  while (in.HasNext(members)) {
    const QString key = in.ReadText();
    if (key == kName) {
      f.Name = in.ReadText();
      haveName = true;
    } else if (key == kType) {
      typeName = in.ReadText();
      haveType = true;
    } else if (key == kSize) {
      const qsizetype sizeAt = in.Offset();
      const uint64_t size = in.ReadUnsigned();
      if (size > uint64_t(std::numeric_limits<int>::max()))
        in.FailAt(sizeAt, QStringLiteral("размер поля вне допустимого диапазона"));
      f.Size = int(size);
    } else if (key == kRequired) {
      f.Required = in.ReadBool();
    } else if (key == kLabel) {
      f.DisplayLabel = in.ReadText();
    } else if (key == kReadOnly) {
      f.ReadOnly = in.ReadBool();
    } else if (key == kHidden) {
      f.Hidden = in.ReadBool();
    } else if (key == kFlags) {
      f.ProviderFlags = ReadFlags(in);
    } else {
      in.Skip();
    }
  }
  if (!haveName || f.Name.isEmpty()) in.FailAt(at, QStringLiteral("описание поля без имени"));
  if (!haveType) in.FailAt(at, QStringLiteral("у поля '%1' не указан тип").arg(f.Name));
  f.DataType = FieldTypeFromWireName(typeName);
  if (f.DataType == TFieldType::Unknown)
    in.FailAt(at, QStringLiteral("у поля '%1' неизвестный тип '%2'").arg(f.Name, typeName.left(40)));
  return f;
}

template <class Tokens>
QVector<TFieldDef> ReadFieldDefs(Tokens& in) {
  QVector<TFieldDef> fields;
  auto list = in.EnterArray("ожидался массив");
  fields.reserve(qsizetype(std::min<uint64_t>(list.Count, PacketWire::kMaxReserve)));
  while (in.HasNext(list)) {
    if (fields.size() >= PacketWire::kMaxFields)
      in.FailAt(in.Offset(), QStringLiteral("полей больше %1").arg(PacketWire::kMaxFields));
    in.Charge(kFieldCost);
    fields.append(ReadFieldDef(in));
  }
  return fields;
}

}  // namespace PacketFields
