/*
 * Pins how requests and replies are turned into CBOR maps and back by MessageCodec. Well-formed
 * messages are encoded, decoded and compared member by member, and the bytes are also opened with
 * Qt's own CBOR classes, so a change made alike in encoder and decoder still shows. Malformed
 * bytes, built by hand with Map, have to end in EDecodeError. Replies have two decoders:
 * DecodeReply gives a packet of rows, DecodeRecordsReply fills columns directly, and both are put
 * through good and bad input.
 */
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/net/message.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <gtest/gtest.h>

namespace {

// Qt gives an empty map for anything that isn't one, so badly encoded bytes surface as failed
// member checks rather than as a crash.
QCborMap AsMap(const QByteArray& bytes) { return QCborValue::fromCbor(bytes).toMap(); }
QCborValue At(const QCborMap& m, const char* key) { return m.value(QLatin1StringView(key)); }

// One text field with two rows, the second null, so that every test using this packet carries both
// a non-ASCII value and a null.
TDataPacket SmallPacket() {
  TDataPacket p;
  TFieldDef f;
  f.Name = QStringLiteral("SenderName");
  f.DataType = TFieldType::String;
  f.Size = 80;
  f.DisplayLabel = QStringLiteral("Клиент");
  p.Fields = {f};
  p.Rows = {{Variant(QStringLiteral("ООО Альфа"))}, {Variant()}};
  return p;
}

TEST(Message, RequestsRoundTripInTheirWireShape) {
  TRequest connect;
  connect.Op = TRequestOp::Connect;
  connect.Id = 1;
  connect.Server = QStringLiteral("Tavrel.rdmCommon");
  connect.Guid = QStringLiteral("{CA383560-4D18-11D6-B0C0-001022FE327D}");

  TRequest records;
  records.Op = TRequestOp::Records;
  records.Id = 2;
  records.Provider = QStringLiteral("dspDocList");
  records.Params = {{QStringLiteral("FromDate"), Variant(QDate(2024, 1, 1))},
                    {QStringLiteral("ToDate"), Variant(QDate(2024, 1, 31))}};

  TRequest apply;
  apply.Op = TRequestOp::Apply;
  apply.Id = 3;
  apply.Provider = QStringLiteral("dspClient");
  apply.Delta.Fields = SmallPacket().Fields;
  TChange del;
  del.Kind = TUpdateKind::Delete;
  del.Old = {Variant("x")};
  apply.Delta.Changes = {del};
  apply.MaxErrors = 0;

  TRequest invoke;
  invoke.Op = TRequestOp::Invoke;
  // This is 2^48-1, which a 32-bit id would cut short.
  invoke.Id = 0xFFFFFFFFFFFFull;
  invoke.DispId = 4;
  invoke.Access = TInvokeAccess::Get;
  invoke.Args = {Variant(17)};

  // All members are compared for each operation, including those it doesn't use. Those hold their
  // defaults in q, so the decoder has to leave them at the same defaults.
  for (const TRequest& q : {connect, records, apply, invoke}) {
    const QByteArray bytes = MessageCodec::EncodeRequest(q);
    const TRequest back = MessageCodec::DecodeRequest(bytes);
    EXPECT_EQ(back.Op, q.Op);
    EXPECT_EQ(back.Id, q.Id);
    EXPECT_EQ(back.Server, q.Server);
    EXPECT_EQ(back.Guid, q.Guid);
    EXPECT_EQ(back.Provider, q.Provider);
    EXPECT_EQ(back.Params, q.Params);
    EXPECT_EQ(back.Delta, q.Delta);
    EXPECT_EQ(back.MaxErrors, q.MaxErrors);
    EXPECT_EQ(back.DispId, q.DispId);
    EXPECT_EQ(back.Access, q.Access);
    EXPECT_EQ(back.Args, q.Args);
    // The id read on its own has to agree with the one from the full decoding.
    EXPECT_EQ(MessageCodec::PeekRequestId(bytes), q.Id);
  }

  // From here the bytes are read without DecodeRequest. The round trip alone would still pass if a
  // key were renamed on both sides, though the other end of the wire would no longer understand
  // it.
  const QCborMap c = AsMap(MessageCodec::EncodeRequest(connect));
  EXPECT_EQ(At(c, "op").toString(), QStringLiteral("connect"));
  EXPECT_EQ(At(c, "server").toString(), QStringLiteral("Tavrel.rdmCommon"));
  const QCborMap r = AsMap(MessageCodec::EncodeRequest(records));
  // Dates travel under CBOR tag 1004, a full-date string, so they stay distinguishable from plain
  // text.
  EXPECT_EQ(At(r, "params").toMap().value(QStringLiteral("ToDate")).tag(), QCborTag(1004));
  const QCborMap a = AsMap(MessageCodec::EncodeRequest(apply));
  EXPECT_EQ(At(a, "maxErrors").toInteger(), 0);
  EXPECT_TRUE(At(a, "delta").toMap().contains(QStringLiteral("changes")));
  const QCborMap i = AsMap(MessageCodec::EncodeRequest(invoke));
  EXPECT_EQ(At(i, "dispid").toInteger(), 4);
  EXPECT_EQ(At(i, "access").toString(), QStringLiteral("get"));
  // Arguments are bare CBOR values in an array, with no type wrapper around the 17.
  EXPECT_EQ(At(i, "args").toArray(), QCborArray{17});
}

TEST(Message, RepliesRoundTripInTheirWireShape) {
  TReply error;
  error.Id = 9;
  error.Ok = false;
  error.Error = QStringLiteral("Клиент не найден");
  const TReply errorBack = MessageCodec::DecodeReply(MessageCodec::EncodeReply(error));
  EXPECT_FALSE(errorBack.Ok);
  EXPECT_EQ(errorBack.Error, error.Error);
  EXPECT_EQ(errorBack.Id, 9u);
  EXPECT_EQ(At(AsMap(MessageCodec::EncodeReply(error)), "error").toString(), error.Error);

  TReply records;
  records.Id = 10;
  records.Packet = SmallPacket();
  const TReply recordsBack = MessageCodec::DecodeReply(MessageCodec::EncodeReply(records));
  // Packet and Apply are optional, and which of them is set tells what kind of reply came back.
  // That is why the absence of the other one is checked as well.
  ASSERT_TRUE(recordsBack.Packet);
  EXPECT_EQ(*recordsBack.Packet, *records.Packet);
  EXPECT_FALSE(recordsBack.Apply);

  TReply apply;
  apply.Id = 11;
  apply.Apply = TApplyResult{};
  apply.Apply->RolledBack = true;
  apply.Apply->ErrorCount = 1;
  apply.Apply->Errors = {{2, QStringLiteral("Запись изменена другим пользователем")}};
  // In memory the merged values of change 0 are a list of name and value pairs; the check of the
  // raw bytes below shows that they travel as a map keyed by field name.
  apply.Apply->Merged = {{0, {{QStringLiteral("CLIENT_ID"), Variant(77)}}}};
  const QByteArray applyBytes = MessageCodec::EncodeReply(apply);
  const TReply applyBack = MessageCodec::DecodeReply(applyBytes);
  ASSERT_TRUE(applyBack.Apply);
  EXPECT_TRUE(applyBack.Apply->RolledBack);
  EXPECT_EQ(applyBack.Apply->ErrorCount, 1);
  ASSERT_EQ(applyBack.Apply->Errors.size(), 1u);
  EXPECT_EQ(applyBack.Apply->Errors[0].Change, 2);
  EXPECT_EQ(applyBack.Apply->Errors[0].Message, apply.Apply->Errors[0].Message);
  ASSERT_EQ(applyBack.Apply->Merged.size(), 1u);
  EXPECT_EQ(applyBack.Apply->Merged[0].Values, apply.Apply->Merged[0].Values);
  // Errors and merged rows sit beside "rolledBack" at the top level of the reply, not inside an
  // object of their own.
  const QCborMap am = AsMap(applyBytes);
  EXPECT_EQ(At(am, "errors").toArray()[0].toMap().value(QStringLiteral("message")).toString(),
            apply.Apply->Errors[0].Message);
  EXPECT_EQ(
      At(am, "merged").toArray()[0].toMap().value(QStringLiteral("values")).toMap().value(QStringLiteral("CLIENT_ID")),
      QCborValue(77));
  EXPECT_TRUE(At(am, "rolledBack").toBool());

  // A data packet returned as a value is the packet map itself.
  TReply invoke;
  invoke.Id = 12;
  invoke.Result = Variant(std::make_shared<const TDataPacket>(SmallPacket()));
  const QByteArray invokeBytes = MessageCodec::EncodeReply(invoke);
  EXPECT_TRUE(At(AsMap(invokeBytes), "result").toMap().contains(QStringLiteral("rows")));
  const TReply invokeBack = MessageCodec::DecodeReply(invokeBytes);
  // The decoded packet is a new object behind another pointer, so this holds only if Variant
  // compares packets by content.
  EXPECT_EQ(invokeBack.Result, invoke.Result);

  TReply none;  // connect, put: a null result
  none.Id = 13;
  const TReply noneBack = MessageCodec::DecodeReply(MessageCodec::EncodeReply(none));
  EXPECT_TRUE(noneBack.Ok);
  EXPECT_TRUE(noneBack.Result.IsNull());
  EXPECT_FALSE(noneBack.Packet || noneBack.Apply);
}

// Encodes a hand-made map, which lets a test leave out or mistype members that EncodeRequest and
// EncodeReply would write properly.
QByteArray Map(const QCborMap& m) { return m.toCborValue().toCbor(); }

TEST(Message, HostileRequestsRaiseDecodeError) {
  const QString op = QStringLiteral("op"), id = QStringLiteral("id");
  // A complete connect request. Cut by one byte it gives the truncated case, and written twice the
  // trailing one, where a valid message is followed by more bytes and must still be refused.
  const QByteArray good = Map({{op, QStringLiteral("connect")},
                               {id, 1},
                               {QStringLiteral("server"), QStringLiteral("A")},
                               {QStringLiteral("guid"), QStringLiteral("B")}});
  // Most entries break one rule and are otherwise complete, so that the rule named is the one that
  // refuses them. The value for maxErrors is 2^40, a valid CBOR integer but too large for 32 bits:
  // it has to be refused, since narrowing would turn it into 0. When a member becomes required,
  // add it to the other cases too, or they will fail for the wrong reason.
  struct Case {
    const char* Name;
    QByteArray Bytes;
  } cases[] = {
      {"empty", QByteArray()},
      {"not a map", QCborValue(QStringLiteral("connect")).toCbor()},
      {"truncated", good.left(good.size() - 1)},
      {"trailing", good + good},
      {"unknown op", Map({{op, QStringLiteral("drop")}, {id, 1}})},
      {"op not text", Map({{op, 1}, {id, 1}})},
      {"no op", Map({{id, 1}})},
      {"no id", Map({{op, QStringLiteral("records")}, {QStringLiteral("provider"), QStringLiteral("p")}})},
      {"negative id",
       Map({{op, QStringLiteral("records")}, {id, -1}, {QStringLiteral("provider"), QStringLiteral("p")}})},
      {"connect without guid",
       Map({{op, QStringLiteral("connect")}, {id, 1}, {QStringLiteral("server"), QStringLiteral("A")}})},
      {"records without provider", Map({{op, QStringLiteral("records")}, {id, 1}})},
      {"params not a map", Map({{op, QStringLiteral("records")},
                                {id, 1},
                                {QStringLiteral("provider"), QStringLiteral("p")},
                                {QStringLiteral("params"), QCborArray{1}}})},
      {"params with an array value", Map({{op, QStringLiteral("records")},
                                          {id, 1},
                                          {QStringLiteral("provider"), QStringLiteral("p")},
                                          {QStringLiteral("params"), QCborMap{{QStringLiteral("X"), QCborArray{}}}}})},
      {"apply without delta",
       Map({{op, QStringLiteral("apply")}, {id, 1}, {QStringLiteral("provider"), QStringLiteral("p")}})},
      {"apply with a bad delta", Map({{op, QStringLiteral("apply")},
                                      {id, 1},
                                      {QStringLiteral("provider"), QStringLiteral("p")},
                                      {QStringLiteral("delta"), QCborMap{{QStringLiteral("changes"), QCborArray{}}}}})},
      {"maxErrors too large", Map({{op, QStringLiteral("apply")},
                                   {id, 1},
                                   {QStringLiteral("provider"), QStringLiteral("p")},
                                   {QStringLiteral("maxErrors"), qint64(1) << 40}})},
      {"invoke without access", Map({{op, QStringLiteral("invoke")}, {id, 1}, {QStringLiteral("dispid"), 1}})},
      {"invoke with unknown access", Map({{op, QStringLiteral("invoke")},
                                          {id, 1},
                                          {QStringLiteral("dispid"), 1},
                                          {QStringLiteral("access"), QStringLiteral("set")}})},
      {"args not an array", Map({{op, QStringLiteral("invoke")},
                                 {id, 1},
                                 {QStringLiteral("dispid"), 1},
                                 {QStringLiteral("access"), QStringLiteral("call")},
                                 {QStringLiteral("args"), 5}})},
      {"key not text", Map({{1, QStringLiteral("connect")}})},
  };
  for (const Case& c : cases) {
    // Written out instead of EXPECT_THROW because the exception's text is checked too, and the
    // case's name is reported. An exception of another type leaves the loop and fails the test.
    try {
      MessageCodec::DecodeRequest(c.Bytes);
      ADD_FAILURE() << c.Name << ": decoded";
    } catch (const EDecodeError& e) {
      EXPECT_FALSE(e.Message().isEmpty()) << c.Name;
      // Setting SHOW_ERRORS in the environment prints each text, for reading the wording by eye.
      if (qEnvironmentVariableIsSet("SHOW_ERRORS")) printf("%s: %s\n", c.Name, e.what());
    }
  }
}

// The cases show the rules of a reply: "id" and a boolean "ok" are required, a failed reply needs
// its error text, "errors" needs "errorCount", and a change index can't be negative. An integer 1
// doesn't pass for true.
TEST(Message, HostileRepliesRaiseDecodeError) {
  const QString id = QStringLiteral("id"), ok = QStringLiteral("ok");
  struct Case {
    const char* Name;
    QByteArray Bytes;
  } cases[] = {
      {"garbage", QByteArray("\xff\xfe\x00garbage", 10)},
      {"no id", Map({{ok, true}})},
      {"no ok", Map({{id, 1}})},
      {"error without text", Map({{id, 1}, {ok, false}})},
      {"ok not bool", Map({{id, 1}, {ok, 1}})},
      {"packet not a packet", Map({{id, 1}, {ok, true}, {QStringLiteral("packet"), 5}})},
      {"errors without errorCount", Map({{id, 1}, {ok, true}, {QStringLiteral("errors"), QCborArray{}}})},
      {"error entry without message",
       Map({{id, 1},
            {ok, true},
            {QStringLiteral("errorCount"), 1},
            {QStringLiteral("errors"), QCborArray{QCborMap{{QStringLiteral("change"), 0}}}}})},
      {"negative change index",
       Map({{id, 1},
            {ok, true},
            {QStringLiteral("errorCount"), 1},
            {QStringLiteral("errors"),
             QCborArray{QCborMap{{QStringLiteral("change"), -1}, {QStringLiteral("message"), QStringLiteral("m")}}}}})},
      {"merged values not a map",
       Map({{id, 1},
            {ok, true},
            {QStringLiteral("errorCount"), 0},
            {QStringLiteral("merged"),
             QCborArray{QCborMap{{QStringLiteral("change"), 0}, {QStringLiteral("values"), 3}}}}})},
  };
  for (const Case& c : cases) {
    try {
      MessageCodec::DecodeReply(c.Bytes);
      ADD_FAILURE() << c.Name << ": decoded";
    } catch (const EDecodeError& e) {
      EXPECT_FALSE(e.Message().isEmpty()) << c.Name;
    }
  }
}

// DecodeRecordsReply returns the reply without its packet and puts the rows into the caller's
// columns, with havePacket telling whether there were any. The two output arguments are reused
// from call to call, so what an earlier reply left in them must not be mistaken for part of the
// next.
TEST(Message, RecordsRepliesDecodeIntoColumns) {
  TReply records;
  records.Id = 10;
  records.Packet = SmallPacket();
  QByteArray bytes = MessageCodec::EncodeReply(records);
  TColumnarPacket columns;
  bool havePacket = false;
  TReply back = MessageCodec::DecodeRecordsReply(bytes, columns, havePacket);
  EXPECT_EQ(back.Id, 10u);
  EXPECT_TRUE(back.Ok);
  // The rows exist once, in columns; the reply itself has no second copy.
  EXPECT_FALSE(back.Packet);
  ASSERT_TRUE(havePacket);
  EXPECT_EQ(columns.Fields, records.Packet->Fields);
  ASSERT_EQ(columns.RowCount, 2);
  EXPECT_EQ(columns.Columns[0].Get(0), Variant(QStringLiteral("ООО Альфа")));
  EXPECT_TRUE(columns.Columns[0].IsNull(1));

  // An error reply has no packet; members a records reply does not use are stepped over.
  TReply error;
  error.Id = 11;
  error.Ok = false;
  error.Error = QStringLiteral("Провайдер не найден");
  // havePacket is still true from the call before, so the decoder has to reset it even when the
  // reply is an error.
  back = MessageCodec::DecodeRecordsReply(MessageCodec::EncodeReply(error), columns, havePacket);
  EXPECT_FALSE(back.Ok);
  EXPECT_EQ(back.Error, error.Error);
  EXPECT_FALSE(havePacket);
  // The unused "result" comes before "id" and "ok" and holds a map nested in an array, with an
  // integer key. Stepping over it must end exactly at its last byte, or the id after it would be
  // misread.
  back = MessageCodec::DecodeRecordsReply(Map({{QStringLiteral("result"), QCborArray{1, QCborMap{{2, 3}}}},
                                               {QStringLiteral("id"), 12},
                                               {QStringLiteral("ok"), true}}),
                                          columns, havePacket);
  EXPECT_EQ(back.Id, 12u);
  EXPECT_FALSE(havePacket);
}

// The same refusals as for DecodeReply, plus those that matter to a decoder filling columns as it
// reads: bytes missing at the end, a byte too many, and nesting without a bound.
TEST(Message, HostileRecordsRepliesRaiseDecodeError) {
  const QString id = QStringLiteral("id"), ok = QStringLiteral("ok"), packet = QStringLiteral("packet");
  TReply records;
  records.Id = 1;
  records.Packet = SmallPacket();
  // A reply with a real packet, so cutting three bytes off its end breaks it after rows may
  // already have been read.
  const QByteArray good = MessageCodec::EncodeReply(records);
  // The last case raises the map's count from two pairs to three (0xa2 becomes 0xa3) and appends
  // the key "x" with 1000 one-element arrays inside each other, ending in null. That is
  // well-formed CBOR, so it is the depth that has to be refused, before skipping by recursion
  // could exhaust the stack.
  struct Case {
    const char* Name;
    QByteArray Bytes;
  } cases[] = {
      {"garbage", QByteArray("\xff\xfe\x00garbage", 10)},
      {"not a map", QByteArray::fromHex("8101")},
      {"no id", Map({{ok, true}})},
      {"no ok", Map({{id, 1}})},
      {"error without text", Map({{id, 1}, {ok, false}})},
      {"ok not bool", Map({{id, 1}, {ok, 1}})},
      {"id not unsigned", Map({{id, -1}, {ok, true}})},
      {"packet not a packet", Map({{id, 1}, {ok, true}, {packet, 5}})},
      {"truncated", good.left(good.size() - 3)},
      {"trailing byte", good + '\0'},
      {"unknown member nested too deep",
       Map({{id, 1}, {ok, true}}).replace(0, 1, "\xa3") + "\x61x" + QByteArray(1000, '\x81') + "\xf6"},
  };
  for (const Case& c : cases) {
    // Fresh outputs for each case, so that nothing read before one failure reaches the next.
    TColumnarPacket columns;
    bool havePacket = false;
    try {
      MessageCodec::DecodeRecordsReply(c.Bytes, columns, havePacket);
      ADD_FAILURE() << c.Name << ": decoded";
    } catch (const EDecodeError& e) {
      // Every failure has to carry the position in the bytes, including missing members, which are
      // not CBOR errors as such.
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Invalid CBOR data at byte"))) << c.Name << ": " << e.what();
    }
  }
}

// A map of 2^64-1 pairs is a definite length larger than any reply, not an
// indefinite map that a break ends: both reply decoders refuse it.
TEST(Message, BothReplyDecodersRefuseAMapOfTwoToThe64MinusOnePairs) {
  // Behind the count come a complete "id" and "ok" and then a break byte. A decoder that took the
  // all-ones count for its mark of an indefinite map would accept these bytes as a good reply.
  const QByteArray bytes = QByteArray::fromHex("bbffffffffffffffff62696401626f6bf5ff");
  EXPECT_THROW(MessageCodec::DecodeReply(bytes), EDecodeError);
  TColumnarPacket columns;
  bool havePacket = false;
  EXPECT_THROW(MessageCodec::DecodeRecordsReply(bytes, columns, havePacket), EDecodeError);
}

// PeekRequestId finds the id even where the rest of the request is invalid, so a refusal can still
// be matched to its request. It doesn't throw: 0 stands for no id found.
TEST(Message, PeekRequestIdSurvivesABrokenRequest) {
  QByteArray bytes = Map({{QStringLiteral("id"), 42}, {QStringLiteral("op"), QStringLiteral("nonsense")}});
  EXPECT_THROW(MessageCodec::DecodeRequest(bytes), EDecodeError);
  EXPECT_EQ(MessageCodec::PeekRequestId(bytes), 42u);
  // Three bytes end inside the key "id", before its value.
  EXPECT_EQ(MessageCodec::PeekRequestId(bytes.left(3)), 0u);
  // A lone CBOR integer, not a map.
  EXPECT_EQ(MessageCodec::PeekRequestId("\x01"), 0u);
}

}  // namespace
