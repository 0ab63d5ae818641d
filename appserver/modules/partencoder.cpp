/*
 * Passes rows from the reading thread to one writing thread as batches of tagged bytes. The Add
 * functions fill FBatch, which only the caller's thread touches; HandOver moves it into FToWrite,
 * Run turns it into a packet part, and TakeWritten or Finish collects the result. FLock guards the
 * queues, FBusy, FStop and FFailure, and FChanged announces their changes.
 */
#include "appserver/modules/partencoder.h"

#include "platform/data/errors.h"
#include "platform/wire/packetcodec.h"

#include <cstring>

namespace tavrel {

namespace {

// A batch is a run of tagged values: a tag byte, then for an integer, a date
// (its Julian day) or a currency (its raw value) eight bytes, for a text its
// length (eight bytes) and its bytes.
enum : char { kTagNull, kTagInteger, kTagText, kTagDate, kTagCurrency };
constexpr int kMostBusy = 2;

}  // namespace

TPartEncoder::TPartEncoder(QVector<TFieldDef> fields) : FFields(std::move(fields)) {
  FThread = std::thread([this] { Run(); });
}

TPartEncoder::~TPartEncoder() {
  {
    // Set under the lock so that Run cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard lock(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  FThread.join();
}

char* TPartEncoder::Room(qsizetype bytes) {
  // At least doubles, so appends rarely copy: an empty batch asked for 9 bytes grows to 4096, and
  // a full one of 4096 to 12288. Growing may move the data, so a pointer from an earlier call is
  // no longer valid.
  if (FSize + bytes > FBatch.size()) FBatch.resize(std::max(FSize + bytes, 2 * FBatch.size() + 4096));
  char* at = FBatch.data() + FSize;
  FSize += bytes;
  return at;
}

void TPartEncoder::AddInteger(qint64 value) {
  char* at = Room(1 + sizeof value);
  *at = kTagInteger;
  // Copied bytewise because a value after a one-byte tag may be unaligned.
  std::memcpy(at + 1, &value, sizeof value);
}

void TPartEncoder::AddNull() { *Room(1) = kTagNull; }

void TPartEncoder::AddDate(QDate date) {
  if (!date.isValid()) return AddNull();
  const qint64 day = date.toJulianDay();
  char* at = Room(1 + sizeof day);
  *at = kTagDate;
  std::memcpy(at + 1, &day, sizeof day);
}

void TPartEncoder::AddCurrency(Currency value) {
  const qint64 raw = value.Raw();
  char* at = Room(1 + sizeof raw);
  *at = kTagCurrency;
  std::memcpy(at + 1, &raw, sizeof raw);
}

void TPartEncoder::AddText(const char* utf8, qsizetype length) {
  const qint64 n = length;
  char* at = Room(1 + sizeof n + length);
  *at = kTagText;
  std::memcpy(at + 1, &n, sizeof n);
  if (length > 0) std::memcpy(at + 1 + sizeof n, utf8, size_t(length));
}

void TPartEncoder::HandOver() {
  std::unique_lock lock(FLock);
  // A failure also ends the wait; the caller learns of it from TakeWritten or Finish.
  FChanged.wait(lock, [this] { return FBusy < kMostBusy || FFailure; });
  ++FBusy;
  const qsizetype size = FSize;
  // Cuts off the spare room, since Write takes the batch's size as the end of its values.
  FBatch.resize(FSize);
  FToWrite.push_back(std::move(FBatch));
  lock.unlock();
  FChanged.notify_all();
  FBatch = QByteArray(size + size / 8, Qt::Uninitialized);  // the next batch about as long
  FSize = 0;
  FRows = 0;
}

std::vector<QByteArray> TPartEncoder::TakeWritten() {
  std::lock_guard lock(FLock);
  if (FFailure) std::rethrow_exception(FFailure);
  std::vector<QByteArray> parts;
  parts.swap(FWritten);
  return parts;
}

std::vector<QByteArray> TPartEncoder::Finish() {
  HandOver();
  std::unique_lock lock(FLock);
  // Run stores a part and lowers FBusy under one lock, so at zero every part is in FWritten.
  FChanged.wait(lock, [this] { return FBusy == 0 || FFailure; });
  if (FFailure) std::rethrow_exception(FFailure);
  std::vector<QByteArray> parts;
  parts.swap(FWritten);
  return parts;
}

void TPartEncoder::Run() {
  for (;;) {
    QByteArray batch;
    {
      std::unique_lock lock(FLock);
      FChanged.wait(lock, [this] { return FStop || !FToWrite.empty(); });
      // Tested before the queue, so batches still waiting are dropped on stop.
      if (FStop) return;
      batch = std::move(FToWrite.front());
      FToWrite.pop_front();
    }
    QByteArray part;
    std::exception_ptr failure;
    // An exception leaving the thread's function would end the process, so it is kept for the
    // caller's thread. Writing runs unlocked, letting the caller queue more meanwhile.
    try {
      part = Write(batch);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(FLock);
      if (failure)
        FFailure = failure;
      else
        FWritten.push_back(std::move(part));
      --FBusy;
    }
    FChanged.notify_all();
  }
}

QByteArray TPartEncoder::Write(const QByteArray& batch) const {
  PacketCodec::TPacketStream stream(FFields, batch.size() + 64);
  const int width = int(FFields.size());
  const char* p = batch.constData();
  const char* const end = p + batch.size();
  // Rows have no marker in the batch: each must hold exactly one value per field, or later values
  // shift into the wrong columns. An empty batch skips the loop and gives a part without rows.
  while (p < end) {
    stream.BeginRow();
    for (int f = 0; f < width; ++f) {
      const char tag = *p++;
      if (tag == kTagNull) {
        stream.AppendNull();
        continue;
      }
      qint64 n;
      std::memcpy(&n, p, sizeof n);
      p += sizeof n;
      if (tag == kTagInteger) {
        stream.AppendInteger(n);
      } else if (tag == kTagDate) {
        stream.AppendDate(QDate::fromJulianDay(n));
      } else if (tag == kTagCurrency) {
        stream.AppendCurrency(Currency::FromRaw(n));
      } else {
        stream.AppendText(p, n);
        p += n;
      }
    }
    stream.EndRow();
  }
  return stream.Finish();
}

}  // namespace tavrel
