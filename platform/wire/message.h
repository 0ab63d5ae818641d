#pragma once
// Requests and replies as values, and their encoding as one CBOR map each (the
// payload of a frame). Both decoders treat their input as hostile and raise
// EDecodeError with a clear text.

#include "platform/data/datapacket.h"
#include "platform/data/provider.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

enum class TRequestOp { Connect, Records, Apply, Invoke };
enum class TInvokeAccess { Get, Put, Call };

struct TRequest {
  TRequestOp Op = TRequestOp::Connect;
  quint64 Id = 0;
  // connect
  QString Server;
  QString Guid;
  // records, apply
  QString Provider;
  TParamList Params;   // records
  TDelta Delta;        // apply
  int MaxErrors = -1;  // apply
  // invoke
  int DispId = 0;
  TInvokeAccess Access = TInvokeAccess::Call;
  std::vector<Variant> Args;
};

struct TReply {
  quint64 Id = 0;
  bool Ok = true;
  QString Error;                      // when !Ok: the text the client shows
  std::optional<TDataPacket> Packet;  // records
  QByteArray EncodedPacket;           // records written as one packet item already, instead of Packet
  // A part of a long list: its rows follow the earlier parts' and more parts
  // follow, under the same id; the last part is a reply without it.
  bool More = false;
  std::optional<TApplyResult> Apply;  // apply
  Variant Result;                     // invoke (null where there is none)

  // The refusal of request "id" with the text the client shows.
  static TReply Failure(quint64 id, QString error) {
    TReply reply;
    reply.Id = id;
    reply.Ok = false;
    reply.Error = std::move(error);
    return reply;
  }
};

struct TColumnarPacket;  // columnstore.h
class TDecodeBudget;     // decodebudget.h

namespace MessageCodec {

QByteArray EncodeRequest(const TRequest& request);
// "budget", when given, bounds what the decoded values may take (decodebudget.h).
TRequest DecodeRequest(const QByteArray& payload, TDecodeBudget* budget = nullptr);
QByteArray EncodeReply(const TReply& reply);
TReply DecodeReply(const QByteArray& payload);
// A reply to "records" for a caller that wants the rows in column form: as
// DecodeReply, but the "packet" goes into "columns" (reply.Packet stays empty)
// and "havePacket" tells whether there was one. The rows are appended to those
// "columns" holds already from earlier parts, whose fields the part must have.
// Only "id", "ok", "error", "more" and "packet" are read; any other member is
// stepped over (checked as CBOR).
TReply DecodeRecordsReply(const QByteArray& payload, TColumnarPacket& columns, bool& havePacket);
// The id of a request that failed to decode, when it could still be read (0 otherwise),
// so that the error reply can echo it.
quint64 PeekRequestId(const QByteArray& payload);

}  // namespace MessageCodec
