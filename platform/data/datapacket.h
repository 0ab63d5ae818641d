#pragma once
// What travels between a provider and a client dataset: a result set (field
// definitions, then rows of values in field order) and a change log (delta).
// The byte encoding of both lives in packetcodec.h; these are the in-memory shapes.

#include "platform/data/variant.h"

#include <QFlags>
#include <QString>
#include <QVector>
#include <map>
#include <vector>

enum class TFieldType { Unknown, Integer, LargeInt, String, Currency, Float, Boolean, Date, DateTime, Memo, Blob };

// The wire name of a type ("integer", "largeint", ...); Unknown gives "".
const char* FieldTypeWireName(TFieldType type);
TFieldType FieldTypeFromWireName(const QString& name);  // Unknown when not a type
// Whether values of the type can be ordered by an index.
bool FieldTypeIsIndexable(TFieldType type);
// Whether the type holds a number (an amount of money included).
bool FieldTypeIsNumber(TFieldType type);

// Which fields take part in updates and in locating a record on the server.
enum class TProviderFlag { InUpdate = 1, InWhere = 2, InKey = 4, Hidden = 8 };
Q_DECLARE_FLAGS(TProviderFlags, TProviderFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TProviderFlags)
inline constexpr TProviderFlags kDefaultProviderFlags{int(TProviderFlag::InUpdate) | int(TProviderFlag::InWhere)};

struct TFieldDef {
  QString Name{};
  TFieldType DataType = TFieldType::Unknown;
  int Size = 0;  // characters, for strings; 0 otherwise
  bool Required = false;
  QString DisplayLabel{};  // empty: the name is shown
  bool ReadOnly = false;
  bool Hidden = false;  // not shown in grids
  TProviderFlags ProviderFlags = kDefaultProviderFlags;

  friend bool operator==(const TFieldDef&, const TFieldDef&) = default;
};

using TRow = std::vector<Variant>;

struct TDataPacket {
  QVector<TFieldDef> Fields;
  std::vector<TRow> Rows;  // each row holds exactly Fields.size() values

  int FieldIndex(const QString& name) const;  // -1 when absent
  friend bool operator==(const TDataPacket&, const TDataPacket&) = default;
};

enum class TUpdateKind { Modify = 0, Insert = 1, Delete = 2 };

// One change of a change log. Old: the values as read (modify, delete).
// New: insert: every value; modify: only the changed columns, by column index.
struct TChange {
  TUpdateKind Kind = TUpdateKind::Insert;
  TRow Old;
  TRow New;                        // insert
  std::map<int, Variant> Changed;  // modify
  friend bool operator==(const TChange&, const TChange&) = default;
};

struct TDelta {
  QVector<TFieldDef> Fields;  // with their provider flags
  std::vector<TChange> Changes;
  friend bool operator==(const TDelta&, const TDelta&) = default;
};

// The server's answer to an apply.
struct TApplyError {
  int Change = 0;  // index into TDelta::Changes
  QString Message;
};
struct TMergedValues {
  int Change = 0;
  std::map<QString, Variant> Values;  // field name -> value the server set
};
struct TApplyResult {
  // True when the server stored nothing because the refusals exceeded the
  // maximum error count: every change, refused or not, is still pending.
  bool RolledBack = false;
  int ErrorCount = 0;
  std::vector<TApplyError> Errors;
  std::vector<TMergedValues> Merged;
};
