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

using TDocListVisit = std::function<void(const TDocListRow&)>;

// A document without a stored total, kept until the list is read: its total
// takes statements of its own, which the open cursor would not allow.
struct TUnsummedDoc {
  int DocId = 0;
  QByteArray DocNum, FromName, ToName;
  QDate DocDate;
};

inline QByteArray CopyText(QByteArrayView text) {
  return text.isNull() ? QByteArray() : QByteArray(text.data(), text.size());
}

}  // namespace tavrel
