#pragma once
// Fills a running tavrel with clients and documents through its own protocol,
// as a second user would.

#include "platform/net/socketconnection.h"

#include <QDate>
#include <QString>
#include <map>
#include <vector>

struct SeedLine {
  int LineNum;
  QString Content;
  Currency Count;
  Currency Price;
  bool operator==(const SeedLine&) const = default;
};

// A document as the server holds it.
struct StoredDocument {
  bool Found = false;  // the header is stored
  QString Number;
  QDate Date;
  int FromId = 0, ToId = 0;
  std::vector<SeedLine> Lines;  // by line number
  Currency Total;               // the server's own total
};

class Seeder {
 public:
  explicit Seeder(quint16 port);
  int AddClient(const QString& name);
  // Uses up one client identifier, as a new row of the directory does.
  int NewClientID();
  // The directory as the server holds it: identifier -> name.
  std::map<int, QString> Clients();
  // Stores a document with its lines; returns its identifier.
  int AddDocument(const QString& number, QDate date, int fromId, int toId, const std::vector<SeedLine>& lines);
  // Deletes a document as another user would; ids come from DocIds().
  void DeleteDocument(int docId);
  StoredDocument Document(int docId);
  // Gives a stored document another number, as a second user editing it would.
  void RenumberDocument(int docId, const QString& number);
  // DOC_NUM -> DOC_ID of every document of the period.
  std::vector<std::pair<QString, int>> Documents(QDate from, QDate to);

  TSocketConnection Common;
  TSocketConnection Doc;
};
