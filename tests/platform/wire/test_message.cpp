/*
 * Checks that MessageCodec turns requests and replies into CBOR and back without loss, and that it
 * refuses damaged input for the right reason at the right byte. The round-trip tests decode what
 * they encoded, then read the same bytes with Qt's own CBOR classes, so encoder and decoder cannot
 * drift together unnoticed. The refusal tests build messages from QCborMap or raw hex, work out
 * the byte where decoding must stop, and hand tables of such cases to ExpectRefused. Further tests
 * cover replies decoded into columns, lists sent in parts, and the memory budget charged during
 * decoding.
 */
#include "platform/data/columnstore.h"
#include "platform/data/errors.h"
#include "platform/wire/cborcursor.h"
#include "platform/wire/decodebudget.h"
#include "platform/wire/message.h"
#include "platform/wire/packetcodec.h"
#include "tests/support/hostile_cases.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <gtest/gtest.h>

namespace {

// Reads the bytes with Qt's parser rather than MessageCodec, so the names and tags on the wire are
// checked independently of the decoder under test. Bytes that hold no map give an empty one.
QCborMap AsMap(const QByteArray& bytes) { return QCborValue::fromCbor(bytes).toMap(); }
// A key that is absent gives an undefined value, which converts to an empty text, map or array or
// to the default number instead of failing.
QCborValue At(const QCborMap& m, const char* key) { return m.value(QLatin1StringView(key)); }

// One text field and two rows, a text and then a null. Other tests lean on this order: the column
// tests expect the null at row 1, and the truncation case in HostileReplies counts on the last row
// being just an array head and a null, two bytes, right after the name.
TDataPacket SmallPacket() {
  TDataPacket p;
  p.Fields = {TFieldDef{.Name = "SenderName", .DataType = TFieldType::String, .Size = 80, .DisplayLabel = "Клиент"}};
  p.Rows = {{Variant(QStringLiteral("ООО Альфа"))}, {Variant()}};
  return p;
}

// Sends four kinds of request through the codec. The loop compares the same members for all of
// them, so a member that an operation does not use, such as Provider in connect, has to come back
// with its default value.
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
  // 2^48 - 1 needs more than 32 bits, so an id narrowed to 32 bits anywhere on the way would fail
  // the comparison.
  invoke.Id = 0xFFFFFFFFFFFFull;
  invoke.DispId = 4;
  invoke.Access = TInvokeAccess::Get;
  invoke.Args = {Variant(17)};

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
    EXPECT_EQ(MessageCodec::PeekRequestId(bytes), q.Id);
  }

  // A round trip alone would still pass if encoder and decoder both changed a key or a tag. These
  // checks pin the names and types that a peer sees.
  const QCborMap c = AsMap(MessageCodec::EncodeRequest(connect));
  EXPECT_EQ(At(c, "op").toString(), QStringLiteral("connect"));
  EXPECT_EQ(At(c, "server").toString(), QStringLiteral("Tavrel.rdmCommon"));
  const QCborMap r = AsMap(MessageCodec::EncodeRequest(records));
  // Tag 1004 marks a calendar date written as text, so the parameter stays a date and is not
  // mistaken for a plain string.
  EXPECT_EQ(At(r, "params").toMap().value(QStringLiteral("ToDate")).tag(), QCborTag(1004));
  const QCborMap a = AsMap(MessageCodec::EncodeRequest(apply));
  EXPECT_EQ(At(a, "maxErrors").toInteger(), 0);
  EXPECT_TRUE(At(a, "delta").toMap().contains(QStringLiteral("changes")));
  const QCborMap i = AsMap(MessageCodec::EncodeRequest(invoke));
  EXPECT_EQ(At(i, "dispid").toInteger(), 4);
  EXPECT_EQ(At(i, "access").toString(), QStringLiteral("get"));
  EXPECT_EQ(At(i, "args").toArray(), QCborArray{17});
}

// Covers an error, a data packet, an apply result, a value and an empty success. The records reply
// must also leave Apply unset, and the empty one both Packet and Apply.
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
  ASSERT_TRUE(recordsBack.Packet);
  EXPECT_EQ(*recordsBack.Packet, *records.Packet);
  EXPECT_FALSE(recordsBack.Apply);

  TReply apply;
  apply.Id = 11;
  apply.Apply = TApplyResult{};
  apply.Apply->RolledBack = true;
  apply.Apply->ErrorCount = 1;
  apply.Apply->Errors = {{2, QStringLiteral("Запись изменена другим пользователем")}};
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
  // The apply result has no map of its own: errors, merged and rolledBack are members of the reply
  // map itself.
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
  EXPECT_EQ(invokeBack.Result, invoke.Result);

  TReply none;  // connect, put: a null result
  none.Id = 13;
  const TReply noneBack = MessageCodec::DecodeReply(MessageCodec::EncodeReply(none));
  EXPECT_TRUE(noneBack.Ok);
  EXPECT_TRUE(noneBack.Result.IsNull());
  EXPECT_FALSE(noneBack.Packet || noneBack.Apply);
}

// Items are written in the order they were inserted. The expected offsets depend on it, since many
// cases need their bad or missing member to come last.
QByteArray Map(const QCborMap& m) { return m.toCborValue().toCbor(); }
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// The byte where the value of "key" starts in the message "bytes".
qsizetype ValueOf(const QByteArray& bytes, const char* key) {
  // The key is searched for in its encoded form, length head included, so "op" is not found inside
  // a longer text such as "drop". In {"op": "drop", "id": 1} the key takes bytes 1 to 3 and the
  // result is 4, the head of "drop". Only the first occurrence counts, so the same key must not
  // come earlier at another level.
  const QByteArray text = QCborValue(QString::fromUtf8(key)).toCbor();
  EXPECT_TRUE(bytes.contains(text)) << key;
  return bytes.indexOf(text) + text.size();
}

// A fault of the message "m" at the value of "key", or at its end (a member missing).
THostileCase AtValue(const char* name, const QCborMap& m, const char* key, const char* reason) {
  // Other members may be missing from such a message: the value is refused before the decoder gets
  // to the end, where absences are noticed.
  const QByteArray bytes = Map(m);
  return {name, bytes, QString::fromUtf8(reason), ValueOf(bytes, key)};
}
// A missing member can be known only once the whole map has been read, so the refusal is expected
// one past the last byte.
THostileCase AtEnd(const char* name, const QCborMap& m, const char* reason) {
  const QByteArray bytes = Map(m);
  return {name, bytes, QString::fromUtf8(reason), bytes.size()};
}

// A row gives a name, the bytes, text expected in the refusal and the byte where decoding must
// stop. A check moved to another point in decoding breaks its row, even if the message is still
// refused.
TEST(Message, RequestDecoderRefusesHostileRequestsForTheirReason) {
  const QString op = QStringLiteral("op"), id = QStringLiteral("id"), provider = QStringLiteral("provider");
  // A complete connect request, the base of two cases: one drops its last byte, the other appends
  // a second copy, which must be refused where that copy begins.
  const QByteArray good = Map({{op, QStringLiteral("connect")},
                               {id, 1},
                               {QStringLiteral("server"), QStringLiteral("A")},
                               {QStringLiteral("guid"), QStringLiteral("B")}});
  const QCborMap records{{op, QStringLiteral("records")}, {id, 1}, {provider, QStringLiteral("p")}};
  // Has no delta. As it stands it serves the missing-delta case, and the maxErrors case is refused
  // at that value before the absence matters.
  const QCborMap apply{{op, QStringLiteral("apply")}, {id, 1}, {provider, QStringLiteral("p")}};
  const QCborMap invoke{{op, QStringLiteral("invoke")}, {id, 1}, {QStringLiteral("dispid"), 1}};
  // Works on a copy, so the base maps stay as they are. A new key goes to the end of the map,
  // which puts the added member last in the bytes.
  const auto with = [](QCborMap m, const char* key, const QCborValue& value) {
    m.insert(QString::fromUtf8(key), value);
    return m;
  };
  const QByteArray params = Map(with(records, "params", QCborMap{{QStringLiteral("X"), QCborArray{}}}));
  // Encodes as 62 61 00, the pattern that the argument case searches for to find its offset.
  const QString nul = QStringLiteral("a") + QChar(0);
  const QByteArray nulArg = Map(with(with(invoke, "access", QStringLiteral("call")), "args", QCborArray{1, nul}));
  const QByteArray nulParam = Map(with(records, "params", QCborMap{{QStringLiteral("X"), nul}}));
  // In the 2^64-1 case the final ff would serve as a break if the all-ones length were taken for
  // "indefinite", so the refusal must come from the count itself, at byte 0. The 2^62 case first
  // encodes params as 0, then swaps that last byte for a nine-byte map head. The bytes before it
  // do not move, so the offset can be taken from the message before the swap.
  ExpectRefused(
      {
          {"empty", QByteArray(), "данные оборваны", 0},
          {"not a map", QCborValue(QStringLiteral("connect")).toCbor(), "ожидался словарь, найдено текст", 0},
          // The guid "B" is the last item: its head is left without its byte.
          {"truncated", good.left(good.size() - 1), "объявлено байтов: 1, осталось: 0", good.size() - 2},
          {"trailing", good + good, "лишние данные после конца", good.size()},
          {"a map of 2^64-1 pairs", Hex("bbffffffffffffffff626f7067636f6e6e656374ff"),
           "объявлено пар: 18446744073709551615", 0},
          {"key not text", Map({{1, QStringLiteral("connect")}}), "ожидался текст, найдено целое число", 1},
          AtValue("unknown op", {{op, QStringLiteral("drop")}, {id, 1}}, "op", "неизвестная операция \"drop\""),
          AtValue("op not text", {{op, 1}, {id, 1}}, "op", "ожидался текст, найдено целое число"),
          AtEnd("no op", {{id, 1}}, "в сообщении нет \"op\""),
          AtEnd("no id", {{op, QStringLiteral("records")}, {provider, QStringLiteral("p")}}, "в сообщении нет \"id\""),
          AtValue("negative id", {{op, QStringLiteral("records")}, {id, -1}, {provider, QStringLiteral("p")}}, "id",
                  "ожидалось целое неотрицательное число, найдено целое число"),
          AtEnd("connect without guid",
                {{op, QStringLiteral("connect")}, {id, 1}, {QStringLiteral("server"), QStringLiteral("A")}},
                "в сообщении нет \"guid\""),
          AtEnd("records without provider", {{op, QStringLiteral("records")}, {id, 1}}, "в сообщении нет \"provider\""),
          AtValue("params not a map", with(records, "params", QCborArray{1}), "params",
                  "ожидался словарь, найдено массив"),
          {"params with an array value", params, "ожидалось значение, найдено массив", ValueOf(params, "X")},
          {"params of 2^62 pairs",
           Map(with(records, "params", 0)).replace(Hex("66706172616d7300"), Hex("66706172616d73bb4000000000000000")),
           "объявлено пар: 4611686018427387904, осталось байтов: 0",
           ValueOf(Map(with(records, "params", 0)), "params")},
          AtEnd("apply without delta", apply, "в сообщении нет \"delta\""),
          AtEnd("apply with a bad delta", with(apply, "delta", QCborMap{{QStringLiteral("changes"), QCborArray{}}}),
                "пакет изменений без \"fields\""),
          AtValue("maxErrors too large", with(apply, "maxErrors", qint64(1) << 40), "maxErrors",
                  "\"maxErrors\" вне допустимого диапазона"),
          AtEnd("invoke without access", invoke, "в сообщении нет \"access\""),
          AtValue("invoke with unknown access", with(invoke, "access", QStringLiteral("set")), "access",
                  "неизвестный вид доступа \"set\""),
          AtValue("args not an array", with(with(invoke, "access", QStringLiteral("call")), "args", 5), "args",
                  "ожидался массив, найдено целое число"),
          {"NUL in an argument", nulArg, "символ NUL (U+0000) в тексте", nulArg.indexOf(Hex("626100"))},
          {"NUL in a parameter", nulParam, "символ NUL (U+0000) в тексте", ValueOf(nulParam, "X")},
          AtValue("NUL in the server name", with(QCborMap{{op, QStringLiteral("connect")}, {id, 1}}, "server", nul),
                  "server", "символ NUL (U+0000) в тексте"),
      },
      [](const QByteArray& bytes) { MessageCodec::DecodeRequest(bytes); });
}

// Replies both reply decoders refuse alike: the one into rows and the one into
// columns, which steps over the members a records reply does not use.
std::vector<THostileCase> HostileReplies() {
  const QString id = QStringLiteral("id"), ok = QStringLiteral("ok"), packet = QStringLiteral("packet");
  TReply records;
  records.Id = 1;
  records.Packet = SmallPacket();
  const QByteArray good = MessageCodec::EncodeReply(records);
  // The encoded name is one head byte and 17 bytes of UTF-8. With its last byte gone, the
  // truncated case expects 17 declared and 16 left, at the head's offset.
  const QByteArray name = QCborValue(QStringLiteral("ООО Альфа")).toCbor();
  // Turns a valid nine-byte reply into one of three members by changing its map head, then adds
  // the unknown key "x" with 1000 nested arrays around a null. The first array stands at byte 11,
  // and the refusal is due kMaxDepth + 1 bytes further, one byte per level.
  const QByteArray deep =
      Map({{id, 1}, {ok, true}}).replace(0, 1, "\xa3") + "\x61x" + QByteArray(1000, '\x81') + "\xf6";
  // The garbage case passes its length, 10, because the bytes include a zero at which a C string
  // would end. The truncated case holds only as long as the encoder writes the packet last in the
  // reply and the rows last in the packet.
  return {
      {"garbage", QByteArray("\xff\xfe\x00garbage", 10), "ожидался словарь, найдено конец (break)", 0},
      {"not a map", Hex("8101"), "ожидался словарь, найдено массив", 0},
      {"a map of 2^64-1 pairs", Hex("bbffffffffffffffff62696401626f6bf5ff"), "объявлено пар: 18446744073709551615", 0},
      AtEnd("no id", {{ok, true}}, "в сообщении нет \"id\""),
      AtEnd("no ok", {{id, 1}}, "в сообщении нет \"ok\""),
      AtEnd("error without text", {{id, 1}, {ok, false}}, "в сообщении нет \"error\""),
      AtValue("ok not bool", {{id, 1}, {ok, 1}}, "ok", "ожидалось true или false, найдено целое число"),
      AtValue("id not unsigned", {{id, -1}, {ok, true}}, "id",
              "ожидалось целое неотрицательное число, найдено целое число"),
      AtValue("packet not a packet", {{id, 1}, {ok, true}, {packet, 5}}, "packet",
              "ожидался словарь, найдено целое число"),
      // The last row, [null], and the last byte of the name before it cut off.
      {"truncated", good.left(good.size() - 3),
       QStringLiteral("объявлено байтов: %1, осталось: %2").arg(name.size() - 1).arg(name.size() - 2).toUtf8(),
       good.indexOf(name)},
      AtValue("NUL in an error text", {{id, 1}, {ok, false}, {QStringLiteral("error"), QStringLiteral("x") + QChar(0)}},
              "error", "символ NUL (U+0000) в тексте"),
      {"trailing byte", good + '\0', "лишние данные после конца", good.size()},
      {"unknown member nested too deep", deep, "слишком глубокая вложенность элементов",
       Map({{id, 1}, {ok, true}}).size() + 2 + TCborCursor::kMaxDepth + 1},
  };
}

// Runs one table through both decoders, so a check added to one and forgotten in the other shows
// up as a refusal with a different reason, a different byte or none at all.
TEST(Message, BothReplyDecodersRefuseHostileRepliesForTheirReason) {
  ExpectRefused(HostileReplies(), [](const QByteArray& bytes) { MessageCodec::DecodeReply(bytes); });
  ExpectRefused(HostileReplies(), [](const QByteArray& bytes) {
    // Fresh for each case, because DecodeRecordsReply appends to columns that already hold a part.
    TColumnarPacket columns;
    bool havePacket = false;
    MessageCodec::DecodeRecordsReply(bytes, columns, havePacket);
  });
}

TEST(Message, ReplyDecoderRefusesHostileApplyResultsForTheirReason) {
  const QString id = QStringLiteral("id"), ok = QStringLiteral("ok"), change = QStringLiteral("change");
  // errorCount is present because an apply result with errors but no count is refused for that
  // alone, as the first case shows.
  const QCborMap base{{id, 1}, {ok, true}, {QStringLiteral("errorCount"), 1}};
  const auto with = [](QCborMap m, const char* key, const QCborValue& value) {
    m.insert(QString::fromUtf8(key), value);
    return m;
  };
  // The array head before the entry takes one byte, hence the + 1 in the expected offset.
  const QByteArray noMessage = Map(with(base, "errors", QCborArray{QCborMap{{change, 0}}}));
  ExpectRefused(
      {
          AtEnd("errors without errorCount", {{id, 1}, {ok, true}, {QStringLiteral("errors"), QCborArray{}}},
                "в сообщении нет \"errorCount\""),
          // Refused at the entry that lacks it.
          {"error entry without message", noMessage, "в сообщении нет \"message\"", ValueOf(noMessage, "errors") + 1},
          AtValue("negative change index",
                  with(base, "errors",
                       QCborArray{QCborMap{{change, -1}, {QStringLiteral("message"), QStringLiteral("m")}}}),
                  "change", "ожидалось целое неотрицательное число, найдено целое число"),
          AtValue(
              "номер изменения вне допустимого диапазона",
              with(base, "errors",
                   QCborArray{QCborMap{{change, qint64(1) << 40}, {QStringLiteral("message"), QStringLiteral("m")}}}),
              "change", "номер изменения вне допустимого диапазона"),
          AtValue("merged values not a map",
                  with(base, "merged", QCborArray{QCborMap{{change, 0}, {QStringLiteral("values"), 3}}}), "values",
                  "ожидался словарь, найдено целое число"),
          AtValue("rolledBack not bool", with(base, "rolledBack", 1), "rolledBack",
                  "ожидалось true или false, найдено целое число"),
      },
      [](const QByteArray& bytes) { MessageCodec::DecodeReply(bytes); });
}

// DecodeRecordsReply fills the caller's columns and sets havePacket, while the reply it returns
// carries the id and the outcome but no Packet.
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
  EXPECT_FALSE(back.Packet);
  ASSERT_TRUE(havePacket);
  EXPECT_EQ(columns.Fields, records.Packet->Fields);
  ASSERT_EQ(columns.RowCount, 2);
  EXPECT_EQ(columns.Columns[0].Get(0), Variant(QStringLiteral("ООО Альфа")));
  EXPECT_TRUE(columns.Columns[0].IsNull(1));

  // A packet the server wrote already goes into the reply as it is.
  TReply encoded;
  encoded.Id = 13;
  // Bytes encoded beforehand are spliced into the reply. The comparison below shows that both ways
  // give identical bytes, so a receiver cannot tell them apart.
  encoded.EncodedPacket = PacketCodec::EncodePacket(*records.Packet);
  bytes = MessageCodec::EncodeReply(encoded);
  EXPECT_EQ(bytes, MessageCodec::EncodeReply([&] {
              TReply whole = records;
              whole.Id = 13;
              return whole;
            }()));
  EXPECT_EQ(MessageCodec::DecodeReply(bytes).Packet, records.Packet);

  // An error reply has no packet; members a records reply does not use are stepped over.
  TReply error;
  error.Id = 11;
  error.Ok = false;
  error.Error = QStringLiteral("Провайдер не найден");
  // havePacket is still true from the first decoding, so this also shows that the call resets it.
  back = MessageCodec::DecodeRecordsReply(MessageCodec::EncodeReply(error), columns, havePacket);
  EXPECT_FALSE(back.Ok);
  EXPECT_EQ(back.Error, error.Error);
  EXPECT_FALSE(havePacket);
  // result comes before id and ok and holds an array with a map in it: the decoder has to skip the
  // nested value whole and still find the two members after it.
  back = MessageCodec::DecodeRecordsReply(Map({{QStringLiteral("result"), QCborArray{1, QCborMap{{2, 3}}}},
                                               {QStringLiteral("id"), 12},
                                               {QStringLiteral("ok"), true}}),
                                          columns, havePacket);
  EXPECT_EQ(back.Id, 12u);
  EXPECT_FALSE(havePacket);
}

// A list can arrive as several replies, with More set on those that have a successor. The caller
// passes the same columns and flag to each call, and DecodeRecordsReply appends when the columns
// already hold a part.
TEST(Message, PartsOfAListAppendToTheColumnsOfTheFirstAndMoreNeedsAPacket) {
  TReply part;
  part.Id = 20;
  part.More = true;
  part.Packet = SmallPacket();
  const QByteArray bytes = MessageCodec::EncodeReply(part);
  EXPECT_TRUE(MessageCodec::DecodeReply(bytes).More);
  TColumnarPacket columns;
  bool havePacket = false;
  EXPECT_TRUE(MessageCodec::DecodeRecordsReply(bytes, columns, havePacket).More);
  TReply last = part;
  last.More = false;
  // havePacket is true from the first part here, and the two rows of this part are added to the
  // two already there: 2 + 2 = 4.
  EXPECT_FALSE(MessageCodec::DecodeRecordsReply(MessageCodec::EncodeReply(last), columns, havePacket).More);
  ASSERT_EQ(4, columns.RowCount);  // both parts' rows, in order
  EXPECT_EQ(columns.Columns[0].Get(2), Variant(QStringLiteral("ООО Альфа")));
  EXPECT_TRUE(columns.Columns[0].IsNull(3));

  // A part with other fields than the first is refused where its fields stand.
  TReply other = part;
  // The type and size stay the same, so a different name alone must be enough for a refusal.
  other.Packet->Fields[0].Name = QStringLiteral("OTHER");
  try {
    MessageCodec::DecodeRecordsReply(MessageCodec::EncodeReply(other), columns, havePacket);
    ADD_FAILURE() << "accepted";
  } catch (const EDecodeError& e) {
    EXPECT_TRUE(e.Message().contains("с другими полями, чем у его первой части")) << e.Message().toStdString();
  }
  // "more" where there is no list to continue.
  const QByteArray stray = Map({{QStringLiteral("id"), 21},
                                {QStringLiteral("ok"), true},
                                {QStringLiteral("more"), true},
                                {QStringLiteral("result"), 1}});
  for (bool columnar : {false, true}) {
    try {
      if (columnar)
        MessageCodec::DecodeRecordsReply(stray, columns, havePacket);
      else
        MessageCodec::DecodeReply(stray);
      ADD_FAILURE() << "accepted";
    } catch (const EDecodeError& e) {
      EXPECT_TRUE(e.Message().contains("\"more\" в ответе без пакета")) << e.Message().toStdString();
    }
  }
}

// PeekRequestId looks for the id without judging the rest, so an unknown operation does not hide
// it and an error reply can still carry it. In these cases 0 stands for no id found: a map cut
// inside its first key, and a lone integer that is no map.
TEST(Message, PeekRequestIdSurvivesABrokenRequest) {
  QByteArray bytes = Map({{QStringLiteral("id"), 42}, {QStringLiteral("op"), QStringLiteral("nonsense")}});
  EXPECT_THROW(MessageCodec::DecodeRequest(bytes), EDecodeError);
  EXPECT_EQ(MessageCodec::PeekRequestId(bytes), 42u);
  EXPECT_EQ(MessageCodec::PeekRequestId(bytes.left(3)), 0u);
  EXPECT_EQ(MessageCodec::PeekRequestId("\x01"), 0u);
}

}  // namespace

// A request's values are charged to its budget as they are decoded: refused
// when over its own limit or when the shared budget is spent, and what it took
// is given back when its budget ends.
TEST(Message, DecodedValuesAreChargedToTheRequestsBudget) {
  // A null argument takes one byte encoded but a whole Variant decoded, so 200,000 of them make a
  // small message that grows many times over in memory, which is what the budget has to catch.
  TRequest call;
  call.Op = TRequestOp::Invoke;
  call.Id = 3;
  call.DispId = 1;
  call.Args.assign(200000, Variant());  // 200,000 nulls: a few hundred kilobytes, several megabytes decoded
  const QByteArray bytes = MessageCodec::EncodeRequest(call);
  // A refused case has just one bound that can run out: 2 MB of its own against 64 MB shared, then
  // 64 MB of its own against 1 MB shared. The numbers hold while decoding charges more than about
  // 10 and less than about 84 bytes per argument: 2 MB / 200,000 is 10.5, and the 16 MB of the
  // first case / 200,000 is just under 84.
  struct Case {
    const char* Name;
    qint64 Limit, Shared;
    const char* Refusal;  // nullptr: decoded
  } cases[] = {
      {"within its limit and the shared budget", 64 << 20, 16 << 20, nullptr},
      {"over its own limit", 2 << 20, 64 << 20, "Запрос слишком велик: его значения заняли бы в памяти больше 2 МБ"},
      {"the shared budget spent", 64 << 20, 1 << 20, "Сервер занят разбором других больших запросов"},
  };
  for (const Case& c : cases) {
    TSharedBudget shared(c.Shared);
    {
      // The inner block ends the budget's life before the last check. Its end is what returns the
      // bytes to the shared budget, after a refusal as well as after a success.
      TDecodeBudget budget(c.Limit, &shared);
      try {
        const TRequest back = MessageCodec::DecodeRequest(bytes, &budget);
        EXPECT_EQ(nullptr, c.Refusal) << c.Name << ": decoded";
        EXPECT_EQ(call.Args.size(), back.Args.size()) << c.Name;
        EXPECT_LT(shared.Free(), c.Shared) << c.Name << ": took nothing from the shared budget";
      } catch (const EDecodeError& e) {
        // Stops the test if a case that should decode was refused, before its null text is
        // compared.
        ASSERT_NE(nullptr, c.Refusal) << c.Name << ": " << e.Message().toStdString();
        EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.Refusal)))
            << c.Name << ": " << e.Message().toStdString();
      }
    }
    EXPECT_EQ(c.Shared, shared.Free()) << c.Name << ": not given back";
  }
}

// The rows of a packet held by a request are charged to its budget in either
// order of "fields" and "rows": rows met first are read once the fields are,
// and charged then.
TEST(Message, RowsOfAPacketAreChargedInEitherOrder) {
  auto packet = std::make_shared<TDataPacket>();
  packet->Fields = {TFieldDef{.Name = "A", .DataType = TFieldType::Integer}};
  packet->Rows.assign(200000, TRow{Variant()});  // a few hundred kilobytes, several megabytes decoded
  TRequest call;
  call.Op = TRequestOp::Invoke;
  call.Id = 3;
  call.DispId = 1;
  call.Args = {Variant(TDataPacketPtr(packet))};
  const QByteArray fieldsFirst = MessageCodec::EncodeRequest(call);
  // The same packet as {"rows": ..., "fields": ...}.
  const QByteArray encoded = PacketCodec::EncodePacket(*packet);
  const qsizetype rowsKey = encoded.indexOf(QByteArray::fromHex("64726f7773"));
  ASSERT_GT(rowsKey, 0);
  // Keeps the one-byte map head, then puts everything from "rows" to the end before what stood
  // between the head and "rows". The members are only moved, so the count of two in the head stays
  // right.
  const QByteArray rowsFirstPacket = encoded.left(1) + encoded.mid(rowsKey) + encoded.mid(1, rowsKey - 1);
  // Makes sure the rearranged bytes still decode, so that a refusal below cannot come from a slip
  // in the rearranging.
  ASSERT_EQ(*PacketCodec::DecodePacket(rowsFirstPacket).Rows.begin(), packet->Rows.front());
  // Finds the packet inside the request by its own bytes, which works because a nested packet is
  // encoded just as EncodePacket does it.
  const QByteArray rowsFirst = QByteArray(fieldsFirst).replace(encoded, rowsFirstPacket);
  ASSERT_NE(rowsFirst, fieldsFirst);
  for (const QByteArray& bytes : {fieldsFirst, rowsFirst}) {
    TSharedBudget shared(64 << 20);
    TDecodeBudget budget(2 << 20, &shared);
    try {
      MessageCodec::DecodeRequest(bytes, &budget);
      ADD_FAILURE() << (bytes == rowsFirst ? "rows first" : "fields first") << ": decoded";
    } catch (const EDecodeError& e) {
      EXPECT_TRUE(
          e.Message().startsWith(QStringLiteral("Запрос слишком велик: его значения заняли бы в памяти больше 2 МБ")))
          << e.Message().toStdString();
    }
    // The same bytes decode without a budget, so nothing but the limit caused the refusal.
    EXPECT_NO_THROW(MessageCodec::DecodeRequest(bytes));  // unbounded, both decode
  }
}
