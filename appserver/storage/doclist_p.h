#pragma once
// What the readers of the document list share (doclist.h): the shared reader
// over TStorage::Select and a database's own (TBackend::ReadDocList). Internal
// to appserver/storage.

#include "appserver/storage/doclist.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <functional>

namespace tavrel {

// A row of kDocListStatement with a stored total: the document with its
// clients' identifiers, whose names the list attaches (doclist.cpp).
struct TDocListRecord {
  int DocId = 0;
  QByteArrayView DocNum;  // UTF-8, valid during the call only
  QDate DocDate;
  int FromId = 0, ToId = 0;
  Currency Sum;
};

using TDocListVisit = std::function<void(const TDocListRecord&)>;

// A document without a stored total, kept until the list is read: its total
// takes statements of its own, which the open cursor would not allow.
struct TUnsummedDoc {
  int DocId = 0;
  QByteArray DocNum;
  QDate DocDate;
  int FromId = 0, ToId = 0;
};

inline QByteArray CopyText(QByteArrayView text) {
  return text.isNull() ? QByteArray() : QByteArray(text.data(), text.size());
}

}  // namespace tavrel
