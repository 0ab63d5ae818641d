// What a request decodes into is charged to its budget at what it really
// takes in memory: the containers too (rows, even empty ones, changes, map
// nodes, parameters), and every text with its block. The shapes below are the
// ones that unfold most per byte; each is measured against the allocator
// (what it holds once decoded), then refused under a budget of a third of
// that, and decoded under three times that.
#include "platform/data/errors.h"
#include "platform/wire/decodebudget.h"
#include "platform/wire/message.h"
#include "tests/support/sanitizer.h"

#include <gtest/gtest.h>
#include <malloc.h>

namespace {

constexpr qint64 kMiB = 1 << 20;

QByteArray Text(const char* text) {
  const QByteArray utf8(text);
  return char(0x60 + utf8.size()) + utf8;  // shorter than 24 bytes
}

// {"op": op, "id": 7, <members>}: a map of indefinite length.
QByteArray Request(const char* op, const QByteArray& members) {
  return char(0xBF) + Text("op") + Text(op) + Text("id") + char(0x07) + members + char(0xFF);
}

QByteArray Repeated(const QByteArray& item, int times) {
  QByteArray bytes;
  bytes.reserve(item.size() * times);
  for (int i = 0; i < times; ++i) bytes += item;
  return bytes;
}

// An invoke whose only argument is {"fields": [], "rows": [[] x rows]}.
QByteArray EmptyRows(int rows) {
  return Request("invoke", Text("dispid") + char(0x01) + Text("access") + Text("call") + Text("args") + char(0x81) +
                               char(0xA2) + Text("fields") + char(0x80) + Text("rows") + char(0x9F) +
                               QByteArray(rows, char(0x80)) + char(0xFF));
}

// An apply of {"fields": [], "changes": [{"kind": "delete", "old": []} x changes]}.
QByteArray EmptyChanges(int changes) {
  const QByteArray change = char(0xA2) + Text("kind") + Text("delete") + Text("old") + char(0x80);
  return Request("apply", Text("provider") + Text("p") + Text("delta") + char(0xA2) + Text("fields") + char(0x80) +
                              Text("changes") + char(0x9F) + Repeated(change, changes) + char(0xFF));
}

// 256 modifies of 1,000 fields, each "new" a null for every column: a map node each.
QByteArray ChangedColumns() {
  constexpr int kColumns = 1000;
  const QByteArray field = char(0xA2) + Text("name") + Text("f") + Text("type") + Text("integer");
  QByteArray old = QByteArray::fromHex("9903e8") + QByteArray(kColumns, char(0xF6));
  QByteArray map;
  for (int c = 0; c < kColumns; ++c) {
    const char entry[] = {char(0x19), char(c >> 8), char(c & 0xFF), char(0xF6)};  // column c: null
    map += QByteArray(entry, sizeof entry);
  }
  const QByteArray change =
      char(0xA3) + Text("kind") + Text("modify") + Text("old") + old + Text("new") + char(0xBF) + map + char(0xFF);
  return Request("apply", Text("provider") + Text("p") + Text("delta") + char(0xA2) + Text("fields") +
                              QByteArray::fromHex("9903e8") + Repeated(field, kColumns) + Text("changes") + char(0x9F) +
                              Repeated(change, 256) + char(0xFF));
}

// The CBOR head of a text of "bytes" bytes, 65,536 or more.
QByteArray LongTextHead(quint32 bytes) {
  const char head[] = {char(0x7A), char(bytes >> 24), char(bytes >> 16), char(bytes >> 8), char(bytes)};
  return QByteArray(head, sizeof head);
}

// A records request with "params" of "names" parameters, each null, named by
// "nameBytes" letters.
QByteArray ParameterNames(int names, int nameBytes) {
  const QByteArray name = nameBytes < 24 ? Text(QByteArray(nameBytes, 'a').constData())
                                         : LongTextHead(quint32(nameBytes)) + QByteArray(nameBytes, 'a');
  return Request("records", Text("provider") + Text("p") + Text("params") + char(0xBF) +
                                Repeated(name + char(0xF6), names) + char(0xFF));
}

// An invoke with "texts" arguments of one letter each.
QByteArray ShortTexts(int texts) {
  return Request("invoke", Text("dispid") + char(0x01) + Text("access") + Text("call") + Text("args") + char(0x9F) +
                               Repeated(Text("a"), texts) + char(0xFF));
}

// The bytes the allocator has handed out: from its heaps and mapped on their own.
qint64 Allocated() {
  const struct mallinfo2 info = mallinfo2();
  return qint64(info.uordblks + info.hblkhd);
}

// What decoding "bytes" leaves held, by the allocator's count.
qint64 HeldOnceDecoded(const QByteArray& bytes) {
  const qint64 before = Allocated();
  const TRequest request = MessageCodec::DecodeRequest(bytes);
  return Allocated() - before;
}

TEST(DecodeBudget, EachShapeIsChargedAtWhatItTakesInMemory) {
  constexpr qint64 kLimit = 4 * kMiB;
  struct Case {
    const char* Name;
    QByteArray Bytes;
    const char* Refusal;
  } cases[] = {
      {"a million empty rows", EmptyRows(1 << 20), "Запрос слишком велик: его значения заняли бы в памяти больше 4 МБ"},
      {"250,000 empty changes", EmptyChanges(250000),
       "Запрос слишком велик: его значения заняли бы в памяти больше 4 МБ"},
      {"256 modifies of 1,000 columns", ChangedColumns(),
       "Запрос слишком велик: его значения заняли бы в памяти больше 4 МБ"},
      {"250,000 parameter names of one letter", ParameterNames(250000, 1),
       "Запрос слишком велик: его значения заняли бы в памяти больше 4 МБ"},
      {"256 parameter names of 64 KiB", ParameterNames(256, 1 << 16),
       "Запрос слишком велик: его значения заняли бы в памяти больше 4 МБ"},
      {"500,000 short texts", ShortTexts(500000), "Запрос слишком велик: его значения заняли бы в памяти больше 4 МБ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
#ifndef DOCREG_ASAN  // the sanitizer's allocator keeps no such count
    const qint64 held = HeldOnceDecoded(c.Bytes);
    std::printf("[ memory   ] %s: %.1f MiB of input held as %.1f MiB\n", c.Name, double(c.Bytes.size()) / kMiB,
                double(held) / kMiB);
    // The case means something only when it unfolds well past the budget.
    ASSERT_GT(held, 4 * kLimit);
    {
      // Charged at more than a third of what it takes...
      TDecodeBudget budget(held / 3);
      EXPECT_THROW(MessageCodec::DecodeRequest(c.Bytes, &budget), EDecodeError) << "charged at under a third";
    }
    {
      // ...and at no more than three times (a vector's room may be twice its
      // items): a request of ordinary values is not refused for a false cost.
      TDecodeBudget budget(3 * held);
      EXPECT_NO_THROW(MessageCodec::DecodeRequest(c.Bytes, &budget)) << "charged at over three times";
    }
#endif
    TDecodeBudget budget(kLimit);
    try {
      MessageCodec::DecodeRequest(c.Bytes, &budget);
      ADD_FAILURE() << "decoded under a budget of 4 MiB";
    } catch (const EDecodeError& e) {
      EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.Refusal))) << e.Message().toStdString();
    }
  }
}

}  // namespace
