/*
 * Turns requests and replies into CBOR maps keyed by member name, and back. The encoders announce
 * a map's size before its members, so the count must agree with what is written after it. The
 * decoders take members in any order, step over unknown ones, note which have arrived and check
 * the required ones once the input has ended. Both reply decoders run one loop and differ in the
 * object that takes the members beyond the common four. Decoding faults leave as exceptions,
 * except in the peek at a request's id, which answers 0 instead.
 */
#include "platform/wire/message.h"

#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/cborreader.h"
#include "platform/wire/packetcodec.h"
#include "platform/wire/protocol.h"

#include <QCborStreamWriter>
#include <QIODevice>
#include <limits>

namespace {

using namespace Protocol;
namespace PC = PacketCodec;

// Encoder and decoder search the same table, so an operation needs a row here both to be written
// under its own name and to be recognised.
struct OpName {
  TRequestOp Op;
  QLatin1StringView Name;
};
constexpr OpName kOps[] = {{TRequestOp::Connect, kOpConnect},
                           {TRequestOp::Records, kOpRecords},
                           {TRequestOp::Apply, kOpApply},
                           {TRequestOp::Invoke, kOpInvoke}};

struct AccessName {
  TInvokeAccess Access;
  QLatin1StringView Name;
};
constexpr AccessName kAccesses[] = {
    {TInvokeAccess::Get, kAccessGet}, {TInvokeAccess::Put, kAccessPut}, {TInvokeAccess::Call, kAccessCall}};

QLatin1StringView OpText(TRequestOp op) {
  for (const OpName& o : kOps)
    if (o.Op == op) return o.Name;
  // Reached only by a value that has no row in kOps.
  return kOpConnect;
}

QLatin1StringView AccessText(TInvokeAccess access) {
  for (const AccessName& a : kAccesses)
    if (a.Access == access) return a.Name;
  return kAccessCall;
}

// Narrows to int only after the range check: with a 32-bit int, 2147483647 passes and 2147483648
// is refused. The offset is taken before the read, so the error points at the number and not past
// it.
int ReadInt(TCborReader& r, const char* what) {
  const qsizetype at = r.Offset();
  const int64_t v = r.ReadInteger();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    r.FailAt(at, QStringLiteral("\"%1\" вне допустимого диапазона").arg(QLatin1StringView(what)));
  return int(v);
}

// Reads the number as unsigned, so only the upper bound is left to check. The bound is compared as
// uint64_t because the value may be larger than any signed type here holds.
int ReadIndex(TCborReader& r) {
  const qsizetype at = r.Offset();
  const uint64_t v = r.ReadUnsigned();
  if (v > uint64_t(std::numeric_limits<int>::max()))
    r.FailAt(at, QStringLiteral("номер изменения вне допустимого диапазона"));
  return int(v);
}

// The list grows value by value; no room is reserved from a length the input declares.
std::vector<Variant> ReadValues(TCborReader& r) {
  std::vector<Variant> values;
  TCborReader::Container list = r.EnterArray();
  while (r.HasNext(list)) values.push_back(PC::ReadValue(r));
  return values;
}

void WriteValues(QCborStreamWriter& w, const std::vector<Variant>& values) {
  w.startArray(quint64(values.size()));
  for (const Variant& v : values) PC::WriteValue(w, v);
  w.endArray();
}

void WriteText(QCborStreamWriter& w, QLatin1StringView key, const QString& value) {
  w.append(key);
  w.append(QStringView(value));
}

QString Missing(QLatin1StringView key) { return QStringLiteral("в сообщении нет \"%1\"").arg(key); }

// Adds its members to the map EncodeReply has opened, so what is left out here must agree with the
// count there: errorCount and errors are always written, merged only when not empty, rolledBack
// only when true.
void WriteApply(QCborStreamWriter& w, const TApplyResult& a) {
  w.append(kErrorCount);
  // The count is sent as it stands in the result; it is not derived from the list that follows.
  w.append(qint64(a.ErrorCount));
  w.append(kErrors);
  w.startArray(quint64(a.Errors.size()));
  for (const TApplyError& e : a.Errors) {
    w.startMap(2);
    w.append(kChange);
    w.append(qint64(e.Change));
    WriteText(w, kMessage, e.Message);
    w.endMap();
  }
  w.endArray();
  if (!a.Merged.empty()) {
    w.append(kMerged);
    w.startArray(quint64(a.Merged.size()));
    for (const TMergedValues& m : a.Merged) {
      w.startMap(2);
      w.append(kChange);
      w.append(qint64(m.Change));
      w.append(kValues);
      w.startMap(quint64(m.Values.size()));
      for (const auto& [name, value] : m.Values) {
        w.append(QStringView(name));
        PC::WriteValue(w, value);
      }
      w.endMap();
      w.endMap();
    }
    w.endArray();
  }
  if (a.RolledBack) {
    w.append(kRolledBack);
    w.append(true);
  }
}

std::vector<TApplyError> ReadErrors(TCborReader& r) {
  std::vector<TApplyError> errors;
  TCborReader::Container list = r.EnterArray();
  while (r.HasNext(list)) {
    TApplyError e;
    bool haveChange = false, haveMessage = false;
    // Kept for the checks after the loop: by then the cursor is past the entry, and a missing
    // member is to be reported where the entry begins.
    const qsizetype at = r.Offset();
    TCborReader::Container members = r.EnterMap();
    while (r.HasNext(members)) {
      const QString key = r.ReadText();
      if (key == kChange) {
        e.Change = ReadIndex(r);
        haveChange = true;
      } else if (key == kMessage) {
        e.Message = r.ReadText();
        haveMessage = true;
      } else {
        r.Skip();
      }
    }
    if (!haveChange) r.FailAt(at, Missing(kChange));
    if (!haveMessage) r.FailAt(at, Missing(kMessage));
    errors.push_back(std::move(e));
  }
  return errors;
}

std::vector<TMergedValues> ReadMerged(TCborReader& r) {
  std::vector<TMergedValues> merged;
  TCborReader::Container list = r.EnterArray();
  while (r.HasNext(list)) {
    TMergedValues m;
    bool haveChange = false;
    const qsizetype at = r.Offset();
    TCborReader::Container members = r.EnterMap();
    while (r.HasNext(members)) {
      const QString key = r.ReadText();
      if (key == kChange) {
        m.Change = ReadIndex(r);
        haveChange = true;
      } else if (key == kValues) {
        TCborReader::Container values = r.EnterMap();
        while (r.HasNext(values)) {
          QString name = r.ReadText();
          // A name that comes twice keeps its last value. The name was read in a statement of its
          // own because it stands before its value in the input.
          m.Values[std::move(name)] = PC::ReadValue(r);
        }
      } else {
        r.Skip();
      }
    }
    // Only the change number is required; an entry without values is kept with an empty set.
    if (!haveChange) r.FailAt(at, Missing(kChange));
    merged.push_back(std::move(m));
  }
  return merged;
}

// The loop over a reply's map, one for both reply decoders: "id", "ok",
// "error" and "more" are read here, and any other member is offered to the
// decoder's "members" (TReplyMembers below shows what they offer), which step
// over those they do not read.
template <class Members>
TReply ReadReply(const QByteArray& payload, Members& members) {
  // "members" must consume a member's value whenever its Read returns true and leave the reader
  // untouched when it returns false, since the value is then skipped here. Its Finish is called
  // once, after the common checks have passed.
  TCborReader r(payload);
  TReply reply;
  bool haveId = false, haveOk = false, haveError = false;
  TCborReader::Container map = r.EnterMap();
  while (r.HasNext(map)) {
    const QString key = r.ReadText();
    if (key == kId) {
      reply.Id = r.ReadUnsigned();
      haveId = true;
    } else if (key == kOk) {
      reply.Ok = r.ReadBool();
      haveOk = true;
    } else if (key == kError) {
      reply.Error = r.ReadText();
      haveError = true;
    } else if (key == kMore) {
      reply.More = r.ReadBool();
    } else if (!members.Read(r, key, reply)) {
      r.Skip();
    }
  }
  // With the end checked first, the faults below carry the offset of the input's end, as a missing
  // member has no place of its own.
  r.ExpectEnd();
  if (!haveId) r.Fail(Missing(kId));
  if (!haveOk) r.Fail(Missing(kOk));
  // The error text is required only when "ok" is false.
  if (!reply.Ok && !haveError) r.Fail(Missing(kError));
  const bool havePacket = members.Finish(r, reply);
  // A further part may be announced only by a successful reply that brought a packet itself, so
  // "more" is refused beside an error, a plain result or an apply result.
  if (reply.More && !(reply.Ok && havePacket)) r.Fail(QStringLiteral("\"more\" в ответе без пакета"));
  return reply;
}

// Every member of a reply, the packet into Variant rows.
class TReplyMembers {
 public:
  // Reads the member "key" into "reply"; false when it is not one of these.
  bool Read(TCborReader& r, const QString& key, TReply& reply) {
    if (key == kPacket) {
      reply.Packet = PC::ReadPacket(r);
    } else if (key == kResult) {
      reply.Result = PC::ReadValue(r);
    } else if (key == kErrorCount) {
      FApply.ErrorCount = ReadInt(r, "errorCount");
      // Sets two flags: that an apply result is present, and that its one required member came.
      // The branches below set only the first, which lets Finish refuse errors, merged or
      // rolledBack without errorCount.
      FHaveErrorCount = FAnyApply = true;
    } else if (key == kErrors) {
      FApply.Errors = ReadErrors(r);
      FAnyApply = true;
    } else if (key == kMerged) {
      FApply.Merged = ReadMerged(r);
      FAnyApply = true;
    } else if (key == kRolledBack) {
      FApply.RolledBack = r.ReadBool();
      FAnyApply = true;
    } else {
      return false;
    }
    return true;
  }
  // Checks what was read, after the members every reply has; whether a packet came.
  bool Finish(TCborReader& r, TReply& reply) {
    // When no apply member was read, reply.Apply is left alone, so the caller can tell such a
    // reply from an apply result with zero errors.
    if (FAnyApply) {
      if (!FHaveErrorCount) r.Fail(Missing(kErrorCount));
      reply.Apply = std::move(FApply);
    }
    return bool(reply.Packet);
  }

 private:
  // Gathered here because the parts arrive one by one in any order; Finish moves the whole into
  // the reply.
  TApplyResult FApply;
  bool FHaveErrorCount = false, FAnyApply = false;
};

// A records reply's packet into columns; the members of other replies are stepped over.
struct TRecordsReplyMembers {
  // Both members refer to the caller's variables, so the packet is decoded straight into them and
  // reply.Packet is not set.
  TColumnarPacket& Columns;
  bool& HavePacket;

  bool Read(TCborReader& r, const QString& key, TReply&) {
    if (key != kPacket) return false;
    PC::ReadColumnarPacketInto(r.Cursor(), Columns);
    HavePacket = true;
    return true;
  }
  bool Finish(TCborReader&, TReply&) const { return HavePacket; }
};

}  // namespace

namespace MessageCodec {

QByteArray EncodeRequest(const TRequest& q) {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  // The count covers op and id plus the members of the switch below: server and guid, or provider
  // and params, make 4; provider, delta and maxErrors, or dispid, access and args, make 5. A
  // member added to a case must be added here too.
  w.startMap(q.Op == TRequestOp::Connect || q.Op == TRequestOp::Records ? 4 : 5);
  w.append(kOp);
  w.append(OpText(q.Op));
  w.append(kId);
  w.append(quint64(q.Id));
  switch (q.Op) {
    case TRequestOp::Connect:
      WriteText(w, kServer, q.Server);
      WriteText(w, kGuid, q.Guid);
      break;
    case TRequestOp::Records:
      WriteText(w, kProvider, q.Provider);
      w.append(kParams);
      w.startMap(quint64(q.Params.size()));
      for (const auto& [name, value] : q.Params) {
        w.append(QStringView(name));
        PC::WriteValue(w, value);
      }
      w.endMap();
      break;
    case TRequestOp::Apply:
      WriteText(w, kProvider, q.Provider);
      w.append(kDelta);
      PC::WriteDelta(w, q.Delta);
      w.append(kMaxErrors);
      w.append(qint64(q.MaxErrors));
      break;
    case TRequestOp::Invoke:
      w.append(kDispId);
      w.append(qint64(q.DispId));
      w.append(kAccess);
      w.append(AccessText(q.Access));
      w.append(kArgs);
      WriteValues(w, q.Args);
      break;
  }
  w.endMap();
  return bytes;
}

// "budget" is used only during the call, because the reader that holds the pointer is local. It is
// set before the first read, so that everything decoded is charged to it.
TRequest DecodeRequest(const QByteArray& payload, TDecodeBudget* budget) {
  TCborReader r(payload);
  r.SetBudget(budget);
  TRequest q;
  bool haveOp = false, haveId = false, haveServer = false, haveGuid = false, haveProvider = false, haveDelta = false,
       haveDispId = false, haveAccess = false;
  TCborReader::Container members = r.EnterMap();
  while (r.HasNext(members)) {
    const QString key = r.ReadText();
    if (key == kOp) {
      const qsizetype at = r.Offset();
      const QString op = r.ReadText();
      for (const OpName& o : kOps)
        if (op == o.Name) {
          q.Op = o.Op;
          haveOp = true;
        }
      // At most 40 characters of the name are quoted, so a long text in the input does not make an
      // equally long message.
      if (!haveOp) r.FailAt(at, QStringLiteral("неизвестная операция \"%1\"").arg(op.left(40)));
    } else if (key == kId) {
      q.Id = r.ReadUnsigned();
      haveId = true;
    } else if (key == kServer) {
      q.Server = r.ReadText();
      haveServer = true;
    } else if (key == kGuid) {
      q.Guid = r.ReadText();
      haveGuid = true;
    } else if (key == kProvider) {
      q.Provider = r.ReadText();
      haveProvider = true;
    } else if (key == kParams) {
      // A repeated "params" replaces the earlier list instead of adding to it. Within one list,
      // equal names are both kept, in order.
      q.Params.clear();
      TCborReader::Container params = r.EnterMap();
      while (r.HasNext(params)) {
        // The name's room in the list, beside its text and value, charged as they are read.
        r.Charge(2 * qint64(sizeof(QString)));
        // Read before the call below, not inside it: the order in which a call's arguments are
        // evaluated is not fixed, and the name must be read before its value.
        QString name = r.ReadText();
        q.Params.emplace_back(std::move(name), PC::ReadValue(r));
      }
    } else if (key == kDelta) {
      q.Delta = PC::ReadDelta(r);
      haveDelta = true;
    } else if (key == kMaxErrors) {
      q.MaxErrors = ReadInt(r, "maxErrors");
    } else if (key == kDispId) {
      q.DispId = ReadInt(r, "dispid");
      haveDispId = true;
    } else if (key == kAccess) {
      const qsizetype at = r.Offset();
      const QString access = r.ReadText();
      for (const AccessName& a : kAccesses)
        if (access == a.Name) {
          q.Access = a.Access;
          haveAccess = true;
        }
      if (!haveAccess) r.FailAt(at, QStringLiteral("неизвестный вид доступа \"%1\"").arg(access.left(40)));
    } else if (key == kArgs) {
      q.Args = ReadValues(r);
    } else {
      r.Skip();
    }
  }
  r.ExpectEnd();
  if (!haveOp) r.Fail(Missing(kOp));
  if (!haveId) r.Fail(Missing(kId));
  // Checked only now because "op" may arrive after the members it calls for. The params, maxErrors
  // and args members may be absent, and then keep what TRequest starts with. Members belonging to
  // another operation are decoded but not refused.
  switch (q.Op) {
    case TRequestOp::Connect:
      if (!haveServer) r.Fail(Missing(kServer));
      if (!haveGuid) r.Fail(Missing(kGuid));
      break;
    case TRequestOp::Records:
      if (!haveProvider) r.Fail(Missing(kProvider));
      break;
    case TRequestOp::Apply:
      if (!haveProvider) r.Fail(Missing(kProvider));
      if (!haveDelta) r.Fail(Missing(kDelta));
      break;
    case TRequestOp::Invoke:
      if (!haveDispId) r.Fail(Missing(kDispId));
      if (!haveAccess) r.Fail(Missing(kAccess));
      break;
  }
  return q;
}

// What goes out is chosen in this order: an already encoded packet of a successful reply, the
// error, the packet, the apply result, and last the plain result.
QByteArray EncodeReply(const TReply& reply) {
  QByteArray bytes;
  if (reply.Ok && !reply.EncodedPacket.isEmpty()) {
    // The packet goes in as it was written, after the other members. The map's
    // head is written by hand: a writer's map would count the packet as an
    // item missing, and warn so in the log at every part of a list.
    {
      // With no map opened, the writer puts these out as a bare run of items. Its scope closes
      // before "bytes" is changed directly, so no writer is at work on the array by then.
      QCborStreamWriter w(&bytes);
      w.append(kId);
      w.append(quint64(reply.Id));
      w.append(kOk);
      w.append(true);
      if (reply.More) {
        w.append(kMore);
        w.append(true);
      }
      w.append(kPacket);
    }
    // The top three bits of the head say map and the low five hold the count: with "more" set it
    // is 0xA0 + 3 + 1 = 0xA4, for id, ok, more and packet.
    bytes.prepend(char(0xA0 + 3 + int(reply.More)));  // a map of three or four members
    bytes.append(reply.EncodedPacket);
    return bytes;
  }
  QCborStreamWriter w(&bytes);
  const bool packet = bool(reply.Packet);
  const bool apply = reply.Ok && !packet && reply.Apply;
  const bool more = reply.Ok && packet && reply.More;
  // Must agree with the branches below. An apply result with merged values and a rollback makes 4
  // + 1 + 1 = 6: id, ok, errorCount, errors, merged, rolledBack. Otherwise it is id, ok and one of
  // error, packet or result, with "more" as a possible fourth.
  w.startMap(apply ? 4 + quint64(!reply.Apply->Merged.empty()) + quint64(reply.Apply->RolledBack) : 3 + quint64(more));
  w.append(kId);
  w.append(quint64(reply.Id));
  w.append(kOk);
  w.append(reply.Ok);
  if (!reply.Ok) {
    WriteText(w, kError, reply.Error);
  } else if (reply.Packet) {
    if (more) {
      w.append(kMore);
      w.append(true);
    }
    w.append(kPacket);
    PC::WritePacket(w, *reply.Packet);
  } else if (reply.Apply) {
    WriteApply(w, *reply.Apply);
  } else {
    // Written even when the result is empty, so that the map has the three members announced.
    w.append(kResult);
    PC::WriteValue(w, reply.Result);
  }
  w.endMap();
  return bytes;
}

TReply DecodeReply(const QByteArray& payload) {
  TReplyMembers members;
  return ReadReply(payload, members);
}

TReply DecodeRecordsReply(const QByteArray& payload, TColumnarPacket& columns, bool& havePacket) {
  // Cleared first, so that a reply without a packet does not leave the caller's old value
  // standing. If a later member fails, the exception leaves it true with the columns already
  // written, so it counts only after a normal return.
  havePacket = false;
  TRecordsReplyMembers members{columns, havePacket};
  return ReadReply(payload, members);
}

// Finds the id without decoding the rest, so a payload broken after its id still yields it: id 7
// followed by damaged bytes gives 7. A fault before the id, or no id at all, gives 0, which cannot
// be told from a real id of 0.
quint64 PeekRequestId(const QByteArray& payload) {
  try {
    TCborReader r(payload);
    TCborReader::Container members = r.EnterMap();
    while (r.HasNext(members)) {
      const QString key = r.ReadText();
      // The type is looked at before the read, so an id that is not an unsigned integer gives 0
      // without an exception.
      if (key == kId) return TCborReader::MajorOf(r.Peek()) == 0 ? r.ReadUnsigned() : 0;
      r.Skip();
    }
  } catch (const EDecodeError&) {
  }
  return 0;
}

}  // namespace MessageCodec
