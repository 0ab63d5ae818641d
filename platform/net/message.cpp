/*
 * Turns requests and replies into CBOR maps with text keys and back. Encoders announce the number
 * of members before writing them, so each count must agree with the branches that follow it.
 * Decoders take the keys in whatever order they come, skip unknown ones, note which arrived, and
 * check for required members once the whole map is read. Replies have two readers: DecodeReply
 * handles the general form, while DecodeRecordsReply reads a packet straight into columns through
 * a different cursor.
 */
#include "platform/net/message.h"

#include "platform/data/cborcursor.h"
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/data/packetcodec.h"
#include "platform/net/protocol.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <limits>

namespace {

using namespace Protocol;
namespace PC = PacketCodec;

struct OpName {
  TRequestOp Op;
  QLatin1StringView Name;
};
// Encoding and decoding both search this table, so an op needs an entry here to be written under
// its own name and to be recognized when read. The access table below works the same way.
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
  // Reached only for a value with no entry in the table, which then goes out as a connect.
  return kOpConnect;
}

QLatin1StringView AccessText(TInvokeAccess access) {
  for (const AccessName& a : kAccesses)
    if (a.Access == access) return a.Name;
  return kAccessCall;
}

// Reads 64 bits and checks the range before narrowing, so that 2147483648 is refused instead of
// turning into a negative int. The name given in "what" goes into the error text.
int ReadInt(QCborStreamReader& r, const char* what) {
  const qint64 v = PC::ReadInteger(r);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    PC::Fail(r, QStringLiteral("%1 out of range").arg(QLatin1StringView(what)));
  return int(v);
}

// Change indexes travel unsigned but are held as int, so the upper bound is the one left to check
// before the cast.
int ReadIndex(QCborStreamReader& r) {
  const quint64 v = PC::ReadUnsigned(r);
  if (v > quint64(std::numeric_limits<int>::max())) PC::Fail(r, QStringLiteral("change index out of range"));
  return int(v);
}

std::vector<Variant> ReadValues(QCborStreamReader& r) {
  std::vector<Variant> values;
  PC::EnterArray(r);
  while (PC::HasNext(r)) values.push_back(PC::ReadValue(r));
  PC::LeaveContainer(r);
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

// Does not return, so callers go straight on to use the member they have just checked.
[[noreturn]] void Missing(QCborStreamReader& r, QLatin1StringView key) {
  PC::Fail(r, QStringLiteral("the message has no \"%1\"").arg(key));
}

// Adds its members to the map EncodeReply has already opened: errorCount and errors every time,
// merged only when there are entries, rolledBack only when true. EncodeReply counts by the same
// two conditions, so a change to either must be made in both places.
void WriteApply(QCborStreamWriter& w, const TApplyResult& a) {
  w.append(kErrorCount);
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

std::vector<TApplyError> ReadErrors(QCborStreamReader& r) {
  std::vector<TApplyError> errors;
  PC::EnterArray(r);
  while (PC::HasNext(r)) {
    TApplyError e;
    // Flags record that a key came, because the values cannot tell: index 0 and empty text are
    // both accepted. They start afresh for each entry, so one entry's keys cannot stand in for
    // another's.
    bool haveChange = false, haveMessage = false;
    PC::EnterMap(r);
    while (PC::HasNext(r)) {
      const QString key = PC::ReadText(r);
      if (key == kChange) {
        e.Change = ReadIndex(r);
        haveChange = true;
      } else if (key == kMessage) {
        e.Message = PC::ReadText(r);
        haveMessage = true;
      } else {
        PC::SkipValue(r);
      }
    }
    PC::LeaveContainer(r);
    if (!haveChange) Missing(r, kChange);
    if (!haveMessage) Missing(r, kMessage);
    errors.push_back(std::move(e));
  }
  PC::LeaveContainer(r);
  return errors;
}

// Only the change index is required of an entry; one without values is kept with none. A field
// name that occurs twice keeps its later value.
std::vector<TMergedValues> ReadMerged(QCborStreamReader& r) {
  std::vector<TMergedValues> merged;
  PC::EnterArray(r);
  while (PC::HasNext(r)) {
    TMergedValues m;
    bool haveChange = false;
    PC::EnterMap(r);
    while (PC::HasNext(r)) {
      const QString key = PC::ReadText(r);
      if (key == kChange) {
        m.Change = ReadIndex(r);
        haveChange = true;
      } else if (key == kValues) {
        PC::EnterMap(r);
        while (PC::HasNext(r)) {
          QString name = PC::ReadText(r);
          m.Values[std::move(name)] = PC::ReadValue(r);
        }
        PC::LeaveContainer(r);
      } else {
        PC::SkipValue(r);
      }
    }
    PC::LeaveContainer(r);
    if (!haveChange) Missing(r, kChange);
    merged.push_back(std::move(m));
  }
  PC::LeaveContainer(r);
  return merged;
}

}  // namespace

namespace MessageCodec {

QByteArray EncodeRequest(const TRequest& q) {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  // Op and id make two members. Connect adds server and guid, and Records adds provider and
  // params, giving 4; Apply adds provider, delta and maxErrors, and Invoke adds dispid, access and
  // args, giving 5. A member added to a case below changes this number too.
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

// Params, maxErrors and args may be absent and then keep the defaults of TRequest. The other
// members are required according to the op.
TRequest DecodeRequest(const QByteArray& payload) {
  QCborStreamReader r(payload);
  TRequest q;
  bool haveOp = false, haveId = false, haveServer = false, haveGuid = false, haveProvider = false, haveDelta = false,
       haveDispId = false, haveAccess = false;
  PC::EnterMap(r);
  while (PC::HasNext(r)) {
    const QString key = PC::ReadText(r);
    if (key == kOp) {
      const QString op = PC::ReadText(r);
      for (const OpName& o : kOps)
        if (op == o.Name) {
          q.Op = o.Op;
          haveOp = true;
        }
      // Only the first 40 characters of the received name are repeated in the error, which keeps
      // the message short however long the name was.
      if (!haveOp) PC::Fail(r, QStringLiteral("unknown op \"%1\"").arg(op.left(40)));
    } else if (key == kId) {
      q.Id = PC::ReadUnsigned(r);
      haveId = true;
    } else if (key == kServer) {
      q.Server = PC::ReadText(r);
      haveServer = true;
    } else if (key == kGuid) {
      q.Guid = PC::ReadText(r);
      haveGuid = true;
    } else if (key == kProvider) {
      q.Provider = PC::ReadText(r);
      haveProvider = true;
    } else if (key == kParams) {
      // A repeated params key replaces the earlier list instead of adding to it.
      q.Params.clear();
      PC::EnterMap(r);
      while (PC::HasNext(r)) {
        // The name is read in a statement of its own because C++ leaves the order of argument
        // evaluation open, and the stream holds the name before its value.
        QString name = PC::ReadText(r);
        q.Params.emplace_back(std::move(name), PC::ReadValue(r));
      }
      PC::LeaveContainer(r);
    } else if (key == kDelta) {
      q.Delta = PC::ReadDelta(r);
      haveDelta = true;
    } else if (key == kMaxErrors) {
      q.MaxErrors = ReadInt(r, "maxErrors");
    } else if (key == kDispId) {
      q.DispId = ReadInt(r, "dispid");
      haveDispId = true;
    } else if (key == kAccess) {
      const QString access = PC::ReadText(r);
      for (const AccessName& a : kAccesses)
        if (access == a.Name) {
          q.Access = a.Access;
          haveAccess = true;
        }
      if (!haveAccess) PC::Fail(r, QStringLiteral("unknown access \"%1\"").arg(access.left(40)));
    } else if (key == kArgs) {
      q.Args = ReadValues(r);
    } else {
      PC::SkipValue(r);
    }
  }
  PC::LeaveContainer(r);
  PC::ExpectEnd(r, payload.size());
  if (!haveOp) Missing(r, kOp);
  if (!haveId) Missing(r, kId);
  // This has to wait for the end of the map, since the op may arrive after the members that belong
  // to it.
  switch (q.Op) {
    case TRequestOp::Connect:
      if (!haveServer) Missing(r, kServer);
      if (!haveGuid) Missing(r, kGuid);
      break;
    case TRequestOp::Records:
      if (!haveProvider) Missing(r, kProvider);
      break;
    case TRequestOp::Apply:
      if (!haveProvider) Missing(r, kProvider);
      if (!haveDelta) Missing(r, kDelta);
      break;
    case TRequestOp::Invoke:
      if (!haveDispId) Missing(r, kDispId);
      if (!haveAccess) Missing(r, kAccess);
      break;
  }
  return q;
}

QByteArray EncodeReply(const TReply& reply) {
  QByteArray bytes;
  QCborStreamWriter w(&bytes);
  // Follows the order of the branches below, where an error comes before a packet and a packet
  // before an apply result. An apply result is therefore counted only when it is really written.
  // The other forms have id, ok and one more member, so 3; an apply result has 4, or 6 when it
  // carries merged values and was rolled back.
  const bool apply = reply.Ok && !reply.Packet && reply.Apply;
  w.startMap(apply ? 4 + quint64(!reply.Apply->Merged.empty()) + quint64(reply.Apply->RolledBack) : 3);
  w.append(kId);
  w.append(quint64(reply.Id));
  w.append(kOk);
  w.append(reply.Ok);
  if (!reply.Ok) {
    WriteText(w, kError, reply.Error);
  } else if (reply.Packet) {
    w.append(kPacket);
    PC::WritePacket(w, *reply.Packet);
  } else if (reply.Apply) {
    WriteApply(w, *reply.Apply);
  } else {
    w.append(kResult);
    PC::WriteValue(w, reply.Result);
  }
  w.endMap();
  return bytes;
}

// The kind of reply is not named in the message; it shows in the members present. The apply
// members gather in a local result, which is handed over only if at least one of them came.
TReply DecodeReply(const QByteArray& payload) {
  QCborStreamReader r(payload);
  TReply reply;
  bool haveId = false, haveOk = false, haveError = false, haveErrorCount = false, anyApply = false;
  TApplyResult apply;
  PC::EnterMap(r);
  while (PC::HasNext(r)) {
    const QString key = PC::ReadText(r);
    if (key == kId) {
      reply.Id = PC::ReadUnsigned(r);
      haveId = true;
    } else if (key == kOk) {
      reply.Ok = PC::ReadBool(r);
      haveOk = true;
    } else if (key == kError) {
      reply.Error = PC::ReadText(r);
      haveError = true;
    } else if (key == kPacket) {
      reply.Packet = PC::ReadPacket(r);
    } else if (key == kResult) {
      reply.Result = PC::ReadValue(r);
    } else if (key == kErrorCount) {
      apply.ErrorCount = ReadInt(r, "errorCount");
      haveErrorCount = anyApply = true;
    } else if (key == kErrors) {
      apply.Errors = ReadErrors(r);
      anyApply = true;
    } else if (key == kMerged) {
      apply.Merged = ReadMerged(r);
      anyApply = true;
    } else if (key == kRolledBack) {
      apply.RolledBack = PC::ReadBool(r);
      anyApply = true;
    } else {
      PC::SkipValue(r);
    }
  }
  PC::LeaveContainer(r);
  PC::ExpectEnd(r, payload.size());
  if (!haveId) Missing(r, kId);
  if (!haveOk) Missing(r, kOk);
  // Error text is demanded only of a refused request, so a successful reply may come without it.
  if (!reply.Ok && !haveError) Missing(r, kError);
  if (anyApply) {
    // Errors, merged or rolledBack without a count make an incomplete apply result, which is
    // refused rather than passed on with a default count.
    if (!haveErrorCount) Missing(r, kErrorCount);
    reply.Apply = std::move(apply);
  }
  return reply;
}

// Reads the same outer map as DecodeReply, but result and apply members are skipped here. A
// missing packet is no error: havePacket reports it and the caller must look. Columns are filled
// as soon as the packet is met, before id and ok are checked, so they may already be replaced when
// this raises.
TReply DecodeRecordsReply(const QByteArray& payload, TColumnarPacket& columns, bool& havePacket) {
  TCborCursor c(payload);
  TReply reply;
  bool haveId = false, haveOk = false, haveError = false;
  havePacket = false;
  TCborCursor::Container members = c.EnterMap();
  while (c.HasNext(members)) {
    const QString key = c.ReadText();
    if (key == kId) {
      reply.Id = c.ReadUnsigned();
      haveId = true;
    } else if (key == kOk) {
      reply.Ok = c.ReadBool();
      haveOk = true;
    } else if (key == kError) {
      reply.Error = c.ReadText();
      haveError = true;
    } else if (key == kPacket) {
      columns = PC::ReadColumnarPacket(c);
      havePacket = true;
    } else {
      c.Skip();
    }
  }
  if (!c.AtEnd()) c.Fail(QStringLiteral("unexpected data after the end"));
  const auto missing = [&c](QLatin1StringView key) { c.Fail(QStringLiteral("the message has no \"%1\"").arg(key)); };
  if (!haveId) missing(kId);
  if (!haveOk) missing(kOk);
  if (!reply.Ok && !haveError) missing(kError);
  return reply;
}

// Finds the id without decoding the rest: members before it are skipped, and nothing after it is
// looked at, so damage further on does not matter. Gives 0 when there is no id, when it is not an
// unsigned integer, or when decoding fails on the way, so 0 cannot be told apart from a real id of
// 0.
quint64 PeekRequestId(const QByteArray& payload) {
  try {
    QCborStreamReader r(payload);
    PC::EnterMap(r);
    while (PC::HasNext(r)) {
      const QString key = PC::ReadText(r);
      if (key == kId) return r.isUnsignedInteger() ? r.toUnsignedInteger() : 0;
      PC::SkipValue(r);
    }
  } catch (const EDecodeError&) {
  }
  return 0;
}

}  // namespace MessageCodec
