/*
 * Gives parameterised storage tests a fixture and text helpers. Before a test, the fixture opens a
 * new database, creates its schema and builds the modules on that one shared storage; afterwards
 * it takes them down in reverse. Its helpers write through the modules' own change logs, not by
 * SQL, so the server's checks apply to test data too. Packets and apply results become plain
 * strings, so one comparison covers a whole outcome.
 */
#pragma once
// A fresh database of each storage kind with the schema, the three modules over
// it, and helpers that make clients and documents the way a client would.

#include "appserver/modules/rdmcommon.h"
#include "appserver/modules/rdmdoc.h"
#include "appserver/modules/rdmreport.h"
#include "appserver/storage/storage.h"
#include "tests/appserver/deltabuilder.h"
#include "tests/support/tavrel_process.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// Reads with the C locale, so the decimal sign is a point whatever the machine's settings.
inline Currency Cur(const char* text) { return Currency::Parse(QString::fromLatin1(text), QLocale::c()); }

// A date and time shows only its date with a bare "T" after it, such as "2024-03-15T": two values
// of the same day look alike here.
inline std::string ValueText(const Variant& v) {
  switch (v.Type()) {
    case TVarType::Null: return "null";
    case TVarType::Date: return v.AsDate().toString(Qt::ISODate).toStdString();
    case TVarType::DateTime: return v.AsDate().toString(Qt::ISODate).toStdString() + "T";
    case TVarType::Currency: return v.AsCurrency().ToString(QLocale::c()).toStdString();
    default: return v.AsString().toStdString();
  }
}

// "a|b|c; d|e|f": every row of a packet, in its order.
inline std::string Dump(const TDataPacket& p, std::initializer_list<const char*> only = {}) {
  std::string out;
  for (const TRow& row : p.Rows) {
    if (!out.empty()) out += "; ";
    // A flag, not a test for empty text: a row of an empty value and "x" must still give "|x".
    bool first = true;
    for (int i = 0; i < p.Fields.size(); ++i) {
      // An empty list takes every field. Otherwise columns keep the packet's order, not the
      // list's, and a name the packet lacks is passed over silently.
      bool take = only.size() == 0;
      for (const char* name : only) take = take || p.Fields[i].Name == QLatin1String(name);
      if (!take) continue;
      if (!first) out += "|";
      out += ValueText(row[size_t(i)]);
      first = false;
    }
  }
  return out;
}

// "1: text; 3: text" plus " (rolled back)".
inline std::string Errors(const TApplyResult& r) {
  std::string out;
  for (const TApplyError& e : r.Errors) {
    if (!out.empty()) out += "; ";
    // The number is the change's index in the log, counted from 0.
    out += std::to_string(e.Change) + ": " + e.Message.toStdString();
  }
  if (r.RolledBack) out += " (rolled back)";
  return out;
}

// A document line as a test writes it; quantity and price as decimal texts.
struct TLineData {
  int Num;
  const char* Content;
  const char* Count;
  const char* Price;
};

class ModuleTestBase : public ::testing::TestWithParam<TestStorage> {
 protected:
  void SetUp() override {
    Settings = tavrel::TDatabaseSettings::Parse(FreshDatabase(GetParam(), Dir.path()));
    Storage = std::make_unique<tavrel::TStorage>(Settings);
    Storage->CreateSchema();
    Common = std::make_unique<tavrel::TRdmCommon>(*Storage);
    Doc = std::make_unique<tavrel::TRdmDoc>(*Storage);
  }
  void TearDown() override {
    // The modules were built on *Storage, so they go before it.
    Doc.reset();
    Common.reset();
    Storage.reset();
  }

  TDataPacket Clients() { return Common->GetRecords("dspClient", {}); }
  TDataPacket DocList(QDate first, QDate last) {
    return Common->GetRecords("dspDocList", {{"FromDate", Variant(first)}, {"ToDate", Variant(last)}});
  }
  TRow ClientRow(int clientId) {
    const TDataPacket p = Clients();
    for (const TRow& r : p.Rows)
      if (r[0].AsInteger() == clientId) return r;
    // Records the failure without stopping the test; the row returned is empty, so callers must
    // not index it.
    ADD_FAILURE() << "no client " << clientId;
    return {};
  }

  // Takes a new number from the module, then inserts the row under it. The number is returned even
  // if the insert was refused, with the refusal recorded as a test failure.
  int AddClient(const char* name, const char* inn = "", const char* address = "") {
    const int id = Common->Invoke(1, TInvokeAccess::Call, {}).AsInteger();
    const TApplyResult r = Common->ApplyUpdates(
        "dspClient",
        TDeltaBuilder(Clients().Fields)
            .Insert({{"CLIENT_ID", Variant(int32_t(id))}, {"NAME", name}, {"INN", inn}, {"ADDRESS", address}}),
        0);
    EXPECT_EQ("", Errors(r));
    return id;
  }

  // A new document stored as the client stores one: lines first, header last.
  int AddDocument(const char* num, QDate date, int fromId, int toId, std::initializer_list<TLineData> lines) {
    Doc->NewDoc();
    // Read now, because SetDocID(0) below leaves the document; a test that goes on with it must
    // select the returned number again.
    const int docId = Doc->CurrentDocId();
    TDeltaBuilder body(Doc->GetRecords("dspBody", {}).Fields);
    for (const TLineData& l : lines)
      body.Insert({{"LINE_NUM", Variant(int32_t(l.Num))},
                   {"CONTENT", l.Content},
                   {"COUNT_NUM", Cur(l.Count)},
                   {"PRICE", Cur(l.Price)}});
    // With -1 no count of errors rolls the log back, so the message lists every refused line.
    EXPECT_EQ("", Errors(Doc->ApplyUpdates("dspBody", body, -1)));
    EXPECT_EQ("", Errors(Doc->ApplyUpdates("dspTitle", TitleInsert(num, date, fromId, toId), 0)));
    EXPECT_EQ("", Doc->GetErrors().toStdString());
    Doc->SetDocID(0);
    return docId;
  }

  // An invalid date, such as QDate(), is sent as a null DOC_DATE.
  TDelta TitleInsert(const char* num, QDate date, int fromId, int toId) {
    return TDeltaBuilder(Doc->GetRecords("dspTitle", {}).Fields)
        .Insert({{"DOC_NUM", num},
                 {"DOC_DATE", date.isValid() ? Variant(TDateTime::FromDate(date)) : Variant()},
                 {"FROM_ID", Variant(int32_t(fromId))},
                 {"TO_ID", Variant(int32_t(toId))}});
  }

  // Counts the lines of all documents, not just the current one.
  int LineCount() { return Storage->Scalar(QStringLiteral("SELECT COUNT(*) FROM lines")).toInt(); }

  // Declared first and so destroyed last, after whatever was opened under its path.
  QTemporaryDir Dir;
  tavrel::TDatabaseSettings Settings;
  std::unique_ptr<tavrel::TStorage> Storage;
  std::unique_ptr<tavrel::TRdmCommon> Common;
  std::unique_ptr<tavrel::TRdmDoc> Doc;
};

inline std::string StorageParamName(const ::testing::TestParamInfo<TestStorage>& info) {
  return TestStorageName(info.param);
}
