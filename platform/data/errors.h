#pragma once
// The exception hierarchy of the whole program. Every failure is an exception
// carrying the text the user sees; ClassName() is what the start-up failure box
// names. EAbort is the silent abort: the one place that shows errors drops it.

#include <QString>
#include <exception>

class Exception : public std::exception {
 public:
  explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}
  const QString& Message() const { return FMessage; }
  virtual const char* ClassName() const { return "Exception"; }
  const char* what() const noexcept override { return FUtf8.constData(); }

 private:
  QString FMessage;
  QByteArray FUtf8;
};

#define DOCREG_EXCEPTION(Name, Base)                         \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

// The silent abort: refuses an operation without any message.
class EAbort : public Exception {
 public:
  EAbort() : Exception(QStringLiteral("Operation aborted")) {}
  const char* ClassName() const override { return "EAbort"; }
};

DOCREG_EXCEPTION(EConvertError, Exception);         // a value that cannot be read as the type asked for
DOCREG_EXCEPTION(EOverflow, Exception);             // arithmetic outside the range of the type
DOCREG_EXCEPTION(EInvalidCast, Exception);          // an object that is not of the kind asked for
DOCREG_EXCEPTION(EDatabaseError, Exception);        // dataset and field failures
DOCREG_EXCEPTION(EReconcileError, EDatabaseError);  // the server's refusal of one record
DOCREG_EXCEPTION(EDecodeError, Exception);          // bytes that are not a valid packet, delta or frame
DOCREG_EXCEPTION(ESocketError, Exception);          // connection refused, lost or timed out
DOCREG_EXCEPTION(EServerError, Exception);          // an error the server reported
