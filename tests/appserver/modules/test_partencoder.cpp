// The part encoder: rows copied in batches come out as packets in order.
#include "appserver/modules/partencoder.h"
#include "platform/wire/packetcodec.h"

#include <gtest/gtest.h>

namespace {

using tavrel::TPartEncoder;

const QVector<TFieldDef> kFields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
                                    TFieldDef{.Name = "NAME", .DataType = TFieldType::String}};

TEST(PartEncoder, BatchesComeOutAsPartsInTheirOrderWithEveryValue) {
  TPartEncoder encoder(kFields);
  std::vector<QByteArray> parts;
  constexpr int kRows = 10'000, kBatch = 700;
  for (int r = 0; r < kRows; ++r) {
    encoder.AddInteger(r - 5);  // negatives too
    if (r % 3 == 0) {
      encoder.AddNull();
    } else {
      const QByteArray name = QStringLiteral("Клиент №%1").arg(r).toUtf8();
      encoder.AddText(name.constData(), name.size());
    }
    encoder.EndRow();
    if (encoder.RowsInBatch() == kBatch) {
      encoder.HandOver();
      for (QByteArray& part : encoder.TakeWritten()) parts.push_back(std::move(part));
    }
  }
  for (QByteArray& part : encoder.Finish()) parts.push_back(std::move(part));
  ASSERT_EQ(size_t((kRows + kBatch - 1) / kBatch), parts.size());
  int r = 0;
  for (const QByteArray& part : parts) {
    const TDataPacket p = PacketCodec::DecodePacket(part);
    ASSERT_EQ(kFields, p.Fields);
    for (const TRow& row : p.Rows) {
      ASSERT_EQ(r - 5, row[0].AsInteger());
      if (r % 3 == 0)
        ASSERT_TRUE(row[1].IsNull());
      else
        ASSERT_EQ(QStringLiteral("Клиент №%1").arg(r), row[1].AsString());
      ++r;
    }
  }
  EXPECT_EQ(kRows, r);
}

TEST(PartEncoder, NoRowsIsOneEmptyPartAndBadUtf8IsReplaced) {
  {
    TPartEncoder encoder(kFields);
    const std::vector<QByteArray> parts = encoder.Finish();
    ASSERT_EQ(1u, parts.size());
    EXPECT_TRUE(PacketCodec::DecodePacket(parts[0]).Rows.empty());
  }
  TPartEncoder encoder(kFields);
  encoder.AddInteger(1);
  encoder.AddText("\xD0\x90\xFF", 3);  // "А" and a byte no text holds
  encoder.EndRow();
  const std::vector<QByteArray> parts = encoder.Finish();
  ASSERT_EQ(1u, parts.size());
  EXPECT_EQ(QStringLiteral("А\uFFFD"), PacketCodec::DecodePacket(parts[0]).Rows.at(0)[1].AsString());
}

TEST(PartEncoder, AnEncoderLeftUnfinishedStopsCleanly) {
  TPartEncoder encoder(kFields);
  for (int r = 0; r < 3; ++r) {
    encoder.AddInteger(r);
    encoder.AddNull();
    encoder.EndRow();
    encoder.HandOver();
  }
  // Destroyed with batches perhaps still being written, as when reading the rows fails.
}

}  // namespace
