#pragma once
// The provider side of a client dataset: where its rows come from and where its
// change log goes. The socket connection implements it over the network; tests
// implement it in memory.

#include "platform/data/datapacket.h"

#include <QString>
#include <utility>
#include <vector>

struct TColumnarPacket;  // columnstore.h

// Parameter values by name, in declaration order.
using TParamList = std::vector<std::pair<QString, Variant>>;

class IRecordSource {
 public:
  virtual ~IRecordSource() = default;
  // One request: every row of the named provider for the parameters.
  virtual TDataPacket GetRecords(const QString& providerName, const TParamList& params) = 0;
  // The same request with the rows decoded straight into column form, a
  // dataset's fast way to open. False (the default) when this server has no
  // such way: nothing was asked, and the dataset calls GetRecords instead.
  virtual bool GetRecordColumns(const QString& /*providerName*/, const TParamList& /*params*/,
                                TColumnarPacket& /*result*/) {
    return false;
  }
  // Sends a change log. maxErrors 0: store nothing if any change fails; -1: no limit;
  // n: give up after n refusals. Refused changes come back with their messages.
  virtual TApplyResult ApplyUpdates(const QString& providerName, const TDelta& delta, int maxErrors) = 0;
};
