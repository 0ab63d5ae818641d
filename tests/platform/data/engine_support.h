#pragma once
// Test helpers for the dataset engine: an in-memory provider that can refuse
// changes, a data source that records every notification, and packet builders.

#include "platform/data/columnstore.h"
#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/wire/packetcodec.h"
#include "tests/support/qt_printers.h"

#include <QStringList>
#include <functional>
#include <set>

// ID integer, NAME string(20): the smallest shape that shows sorting and logging.
inline TDataPacket People(std::vector<std::pair<int, QString>> rows) {
  TDataPacket packet;
  packet.Fields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
                   TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 20}};
  for (auto& [id, name] : rows) packet.Rows.push_back({Variant(id), name.isNull() ? Variant() : Variant(name)});
  return packet;
}

// Serves one packet and takes change logs; "Refuse" decides per change which
// ones fail, with maxErrors honoured as a server does it. With "Columnar" it
// serves the packet in column form too, through its bytes, as a connection does.
class TMemoryServer : public IRecordSource {
 public:
  TDataPacket Packet;
  bool Columnar = false;
  int GetCalls = 0;
  TParamList LastParams;
  std::vector<TDelta> Deltas;
  std::vector<int> MaxErrors;
  std::function<QString(const TChange&)> Refuse;  // empty text: accepted
  std::function<std::map<QString, Variant>(const TChange&)> Merge;

  TDataPacket GetRecords(const QString&, const TParamList& params) override {
    ++GetCalls;
    LastParams = params;
    return Packet;
  }
  bool GetRecordColumns(const QString&, const TParamList& params, TColumnarPacket& result) override {
    if (!Columnar) return false;
    ++GetCalls;
    LastParams = params;
    result = PacketCodec::DecodeColumnarPacket(PacketCodec::EncodePacket(Packet));
    return true;
  }
  TApplyResult ApplyUpdates(const QString&, const TDelta& delta, int maxErrors) override {
    Deltas.push_back(delta);
    MaxErrors.push_back(maxErrors);
    TApplyResult result;
    for (int i = 0; i < int(delta.Changes.size()); ++i) {
      const QString error = Refuse ? Refuse(delta.Changes[size_t(i)]) : QString();
      if (!error.isEmpty()) {
        result.Errors.push_back({i, error});
        if (maxErrors >= 0 && int(result.Errors.size()) > maxErrors) {
          result.RolledBack = true;
          break;
        }
      } else if (Merge) {
        result.Merged.push_back({i, Merge(delta.Changes[size_t(i)])});
      }
    }
    result.ErrorCount = int(result.Errors.size());
    if (result.RolledBack) result.Merged.clear();
    return result;
  }
};

// Every notification as one line: "about-insert 2", "inserted 2", "changed 0 NAME", ...
class TRecorder {
 public:
  TDataSource Source{"dsTest"};
  QStringList Events;

  explicit TRecorder(TClientDataSet* dataSet) {
    Source.SetDataSet(dataSet);
    Events.clear();
    auto add = [this](QString e) { Events << e; };
    QObject::connect(&Source, &TDataSource::ActiveChanged, [add] { add("active"); });
    QObject::connect(&Source, &TDataSource::AboutToReset, [add] { add("about-reset"); });
    QObject::connect(&Source, &TDataSource::Reset, [add] { add("reset"); });
    QObject::connect(&Source, &TDataSource::RowAboutToBeInserted,
                     [add](int r) { add(QString("about-insert %1").arg(r)); });
    QObject::connect(&Source, &TDataSource::RowInserted, [add](int r) { add(QString("inserted %1").arg(r)); });
    QObject::connect(&Source, &TDataSource::RowAboutToBeRemoved,
                     [add](int r) { add(QString("about-remove %1").arg(r)); });
    QObject::connect(&Source, &TDataSource::RowRemoved, [add](int r) { add(QString("removed %1").arg(r)); });
    QObject::connect(&Source, &TDataSource::RecordChanged, [add](int r, TField* f) {
      add(QString("changed %1 %2").arg(r).arg(f ? f->FieldName() : QString("*")));
    });
    QObject::connect(&Source, &TDataSource::Scrolled, [add](int r) { add(QString("scrolled %1").arg(r)); });
    QObject::connect(&Source, &TDataSource::StateChanged,
                     [add](TDataSetState s) { add(QString("state %1").arg(int(s))); });
    QObject::connect(&Source, &TDataSource::FocusControl, [add](TField* f) { add("focus " + f->FieldName()); });
    QObject::connect(&Source, &TDataSource::UpdateData, [add] { add("update-data"); });
  }
  QStringList Take() { return std::exchange(Events, {}); }
  // The about-to/done pairs must match, or a Qt model goes out of step.
  static bool Paired(const QStringList& events) {
    QStringList open;
    for (const QString& e : events) {
      if (e.startsWith("about-")) {
        if (!open.isEmpty()) return false;  // no nesting
        open << e.mid(6);
      } else if (e == "reset" || e.startsWith("inserted") || e.startsWith("removed")) {
        const QString want =
            e == "reset" ? "reset" : (e.startsWith("inserted") ? "insert" + e.mid(8) : "remove" + e.mid(7));
        if (open.isEmpty() || open.takeLast() != want) return false;
      }
    }
    return open.isEmpty();
  }
};

// The values of one field in display order, for one-line assertions.
inline QString Column(const TClientDataSet& ds, const QString& field) {
  QStringList values;
  const int f = ds.FieldByName(field)->Index();
  for (int row = 0; row < ds.RowCount(); ++row) {
    const Variant v = ds.ValueAt(row, f);
    values << (v.IsNull() ? QString("null") : v.AsString());
  }
  return values.join(',');
}

// An open dataset over a memory server.
struct TFixture {
  TMemoryServer Server;
  TClientDataSet Ds{"cdsTest"};
  explicit TFixture(TDataPacket packet, const QString& index = QString()) {
    Server.Packet = std::move(packet);
    Ds.SetRemoteServer(&Server);
    Ds.SetProviderName("dspTest");
    Ds.SetIndexFieldNames(index);
    Ds.Open();
  }
};
