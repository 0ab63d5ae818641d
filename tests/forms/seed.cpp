/*
 * Fills a running server with clients and documents and reads them back, over the same connections
 * and providers that the program uses. Common serves the lists of clients and documents, Doc the
 * one document selected on the server. The methods that work through Doc therefore start or select
 * a document first, exchange its lines and title, and put the selection back to 0 at the end.
 * Changes travel as deltas through ApplyAll, which turns a refusal into an exception, so a test
 * does not go on with half its data.
 */
#include "tests/forms/seed.h"

#include "platform/net/remotemodules.h"

#include <stdexcept>

namespace {

void Configure(TSocketConnection& connection, quint16 port, const RemoteModules::TModuleId& module) {
  connection.SetPort(port);
  connection.SetServerName(module.ProgId);
  connection.SetServerGUID(module.ClassId);
}

// Throws with the first error's message only; the others in the result are dropped.
void ApplyAll(TSocketConnection& connection, const QString& provider, const TDelta& delta) {
  const TApplyResult result = connection.ApplyUpdates(provider, delta, 0);
  if (result.ErrorCount != 0)
    throw std::runtime_error(("seed refused: " + result.Errors.front().Message).toStdString());
}

}  // namespace

// The port is taken once, here: after a restart of the server on another port a new Seeder is
// needed.
Seeder::Seeder(quint16 port) {
  Configure(Common, port, RemoteModules::kRdmCommon);
  Configure(Doc, port, RemoteModules::kRdmDoc);
}

int Seeder::NewClientID() { return Common.AppServer().Call(RemoteModules::kDispNewClientID).AsInteger(); }

// Keyed by CLIENT_ID, so the result is in order of id whatever order the rows came in.
std::map<int, QString> Seeder::Clients() {
  const TDataPacket packet = Common.GetRecords(RemoteModules::kDspClient, {});
  const int id = packet.FieldIndex("CLIENT_ID"), name = packet.FieldIndex("NAME");
  std::map<int, QString> clients;
  for (const TRow& row : packet.Rows) clients[row[size_t(id)].AsInteger()] = row[size_t(name)].AsString();
  return clients;
}

int Seeder::AddClient(const QString& name) {
  const int id = NewClientID();
  TDelta delta;
  // The values in New are matched to these fields by position, so both lists must keep the same
  // order.
  delta.Fields = {TFieldDef{.Name = "CLIENT_ID", .DataType = TFieldType::Integer},
                  TFieldDef{.Name = "NAME", .DataType = TFieldType::String}};
  TChange insert;
  insert.Kind = TUpdateKind::Insert;
  insert.New = {Variant(id), Variant(name)};
  delta.Changes.push_back(insert);
  ApplyAll(Common, RemoteModules::kDspClient, delta);
  return id;
}

// Starts a new document, sends its lines and then its title, and asks the server for the errors it
// still sees. The updates do not return the new id, so it is looked up in the document list
// afterwards.
int Seeder::AddDocument(const QString& number, QDate date, int fromId, int toId, const std::vector<SeedLine>& lines) {
  const TServerDisp server = Doc.AppServer();
  server.Call(RemoteModules::kDispNewDoc);
  TDelta body;
  body.Fields = {TFieldDef{.Name = "LINE_NUM", .DataType = TFieldType::Integer},
                 TFieldDef{.Name = "CONTENT", .DataType = TFieldType::String},
                 TFieldDef{.Name = "COUNT_NUM", .DataType = TFieldType::Currency},
                 TFieldDef{.Name = "PRICE", .DataType = TFieldType::Currency}};
  for (const SeedLine& line : lines) {
    TChange insert;
    insert.Kind = TUpdateKind::Insert;
    insert.New = {Variant(line.LineNum), Variant(line.Content), Variant(line.Count), Variant(line.Price)};
    body.Changes.push_back(insert);
  }
  // A document without lines sends no body delta at all.
  if (!body.Changes.empty()) ApplyAll(Doc, RemoteModules::kDspBody, body);
  TDelta title;
  title.Fields = {TFieldDef{.Name = "DOC_NUM", .DataType = TFieldType::String},
                  TFieldDef{.Name = "DOC_DATE", .DataType = TFieldType::DateTime},
                  TFieldDef{.Name = "FROM_ID", .DataType = TFieldType::Integer},
                  TFieldDef{.Name = "TO_ID", .DataType = TFieldType::Integer}};
  TChange insert;
  insert.Kind = TUpdateKind::Insert;
  insert.New = {Variant(number), Variant(TDateTime::FromDate(date)), Variant(fromId), Variant(toId)};
  title.Changes.push_back(insert);
  ApplyAll(Doc, RemoteModules::kDspTitle, title);
  // A second check after ApplyAll: the updates may each be accepted while the server still reports
  // errors in the document as a whole.
  const QString errors = server.Call(RemoteModules::kDispGetErrors).AsString();
  if (!errors.isEmpty()) throw std::runtime_error(errors.toStdString());
  server.Put(RemoteModules::kDispDocID, Variant(0));
  // The list is narrowed to the document's own date and the first equal number wins, so a test
  // that needs the right id must not seed the same number twice on one date.
  for (const auto& [num, id] : Documents(date, date))
    if (num == number) return id;
  throw std::runtime_error("seeded document not listed");
}

// Both dates are included: AddDocument passes one date as both ends and expects its document back.
std::vector<std::pair<QString, int>> Seeder::Documents(QDate from, QDate to) {
  const TDataPacket packet = Common.GetRecords(
      RemoteModules::kDspDocList,
      {{QString(RemoteModules::kParamFromDate), Variant(from)}, {QString(RemoteModules::kParamToDate), Variant(to)}});
  const int num = packet.FieldIndex("DOC_NUM"), id = packet.FieldIndex("DOC_ID");
  std::vector<std::pair<QString, int>> result;
  for (const TRow& row : packet.Rows) result.emplace_back(row[size_t(num)].AsString(), row[size_t(id)].AsInteger());
  return result;
}

// Reads a document as the server holds it. When there is no title row, Found and the title's
// fields keep their defaults, and the lines and total are still asked for.
StoredDocument Seeder::Document(int docId) {
  const TServerDisp server = Doc.AppServer();
  server.Put(RemoteModules::kDispDocID, Variant(docId));
  StoredDocument doc;
  const TDataPacket title = Doc.GetRecords(RemoteModules::kDspTitle, {});
  if (!title.Rows.empty()) {
    const TRow& h = title.Rows.front();
    doc.Found = true;
    doc.Number = h[size_t(title.FieldIndex("DOC_NUM"))].AsString();
    doc.Date = h[size_t(title.FieldIndex("DOC_DATE"))].AsDate();
    doc.FromId = h[size_t(title.FieldIndex("FROM_ID"))].AsInteger();
    doc.ToId = h[size_t(title.FieldIndex("TO_ID"))].AsInteger();
  }
  const TDataPacket body = Doc.GetRecords(RemoteModules::kDspBody, {});
  for (const TRow& l : body.Rows)
    doc.Lines.push_back(
        {l[size_t(body.FieldIndex("LINE_NUM"))].AsInteger(), l[size_t(body.FieldIndex("CONTENT"))].AsString(),
         l[size_t(body.FieldIndex("COUNT_NUM"))].AsCurrency(), l[size_t(body.FieldIndex("PRICE"))].AsCurrency()});
  // The server's own figure, not a sum made here. It belongs to the selected document, so it is
  // read before the selection is put back to 0.
  doc.Total = server.Get(RemoteModules::kDispDocSumma).AsCurrency();
  server.Put(RemoteModules::kDispDocID, Variant(0));
  return doc;
}

void Seeder::RenumberDocument(int docId, const QString& number) {
  const TServerDisp server = Doc.AppServer();
  server.Put(RemoteModules::kDispDocID, Variant(docId));
  const TDataPacket title = Doc.GetRecords(RemoteModules::kDspTitle, {});
  if (title.Rows.empty()) throw std::runtime_error("no such document");
  TDelta delta;
  // The fetched fields are reused because Old is a whole fetched row and Changed is keyed by field
  // index: both must refer to the same layout.
  delta.Fields = title.Fields;
  TChange modify;
  modify.Kind = TUpdateKind::Modify;
  modify.Old = title.Rows.front();
  modify.Changed[title.FieldIndex("DOC_NUM")] = Variant(number);
  delta.Changes.push_back(modify);
  ApplyAll(Doc, RemoteModules::kDspTitle, delta);
  server.Put(RemoteModules::kDispDocID, Variant(0));
}

// Deletes through the document list, not through Doc, so no document is selected. The provider
// lists by dates, hence the range from 1900 to 2999; a document dated outside it counts as missing
// and throws.
void Seeder::DeleteDocument(int docId) {
  const TDataPacket packet = Common.GetRecords(RemoteModules::kDspDocList,
                                               {{QString(RemoteModules::kParamFromDate), Variant(QDate(1900, 1, 1))},
                                                {QString(RemoteModules::kParamToDate), Variant(QDate(2999, 1, 1))}});
  const int id = packet.FieldIndex("DOC_ID");
  for (const TRow& row : packet.Rows) {
    if (row[size_t(id)].AsInteger() != docId) continue;
    TDelta delta;
    delta.Fields = packet.Fields;
    TChange del;
    del.Kind = TUpdateKind::Delete;
    del.Old = row;
    delta.Changes.push_back(del);
    ApplyAll(Common, RemoteModules::kDspDocList, delta);
    return;
  }
  throw std::runtime_error("no such document");
}
