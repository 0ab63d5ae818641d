#pragma once
// Writes a long list into packet parts on a thread of its own while the
// caller goes on reading rows: the caller copies each row's values into a
// batch (a copy costs far less than checking and writing them), hands the
// batch over and sends the parts as they come out. Parts keep the rows' order.

#include "platform/data/datapacket.h"

#include <QByteArray>
#include <QVector>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel {

class TPartEncoder {
 public:
  explicit TPartEncoder(QVector<TFieldDef> fields);
  ~TPartEncoder();  // stops the thread, dropping what was not taken
  TPartEncoder(const TPartEncoder&) = delete;
  TPartEncoder& operator=(const TPartEncoder&) = delete;

  // The values of the next row of the batch, one per field, in field order.
  void AddInteger(qint64 value);
  void AddNull();
  void AddText(const char* utf8, qsizetype length);
  void AddDate(QDate date);  // an invalid date is written as null
  void AddCurrency(Currency value);
  void EndRow() { ++FRows; }
  int RowsInBatch() const { return FRows; }

  // Hands the batch over to be written as one part; waits while two parts are
  // still being written, so that a slow writer bounds what is held.
  void HandOver();
  // The parts written so far, in order; raises what writing raised.
  std::vector<QByteArray> TakeWritten();
  // Hands over the last batch (even an empty one: a list of no rows is one
  // part) and waits for every part.
  std::vector<QByteArray> Finish();

 private:
  void Run();
  QByteArray Write(const QByteArray& batch) const;
  char* Room(qsizetype bytes);  // the next "bytes" of the batch, to be filled

  const QVector<TFieldDef> FFields;
  QByteArray FBatch;  // FSize bytes of tagged values (see the .cpp), the rest room to grow
  qsizetype FSize = 0;
  int FRows = 0;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<QByteArray> FToWrite;
  std::vector<QByteArray> FWritten;
  int FBusy = 0;  // batches handed over and not written yet
  bool FStop = false;
  std::exception_ptr FFailure;
  std::thread FThread;
};

}  // namespace tavrel
