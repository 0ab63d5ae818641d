#pragma once
// Tables of inputs a reader must refuse, for every reader of outside bytes. A
// case names the reason its input must be refused for (a fragment of the
// message) and, where the reader reports one ("... в байте N: ..."), the byte
// the message must name: a refusal for another reason, or of another byte,
// fails the case, so a case cannot pass by tripping over an earlier check.

#include "platform/data/errors.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct THostileCase {
  const char* Name;
  QByteArray Input;
  QString Reason;         // a fragment the refusal's message must contain
  qsizetype Offset = -1;  // the byte the message must name; -1 where the reader names none
};

// Runs "read" on each case's input: each must raise an exception of type E
// whose message holds the case's reason and names the case's offset.
template <class E = EDecodeError>
void ExpectRefused(const std::vector<THostileCase>& cases, const std::function<void(const QByteArray&)>& read) {
  static const QRegularExpression kAtByte(QStringLiteral("в байте (\\d+)"));
  for (const THostileCase& c : cases) {
    try {
      read(c.Input);
      ADD_FAILURE() << c.Name << ": accepted";
    } catch (const E& e) {
      const std::string message = e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(c.Reason))
          << c.Name << ": refused with \"" << message << "\", not for \"" << c.Reason.toStdString() << "\"";
      const QRegularExpressionMatch at = kAtByte.match(e.Message());
      if (c.Offset < 0) {
        EXPECT_FALSE(at.hasMatch()) << c.Name << ": names a byte the case does not give: " << message;
      } else if (!at.hasMatch()) {
        ADD_FAILURE() << c.Name << ": names no byte: " << message;
      } else {
        EXPECT_EQ(at.captured(1).toLongLong(), c.Offset) << c.Name << ": " << message;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.Name << ": refused with another kind of exception: " << e.what();
    }
  }
}
