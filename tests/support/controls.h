#pragma once
// A window's control found by its object name, as a user of the window (a
// test, a bench, the screenshot tool) reaches it: the windows keep their
// Designer classes to themselves. A control that is missing, named twice or of
// another class raises EMissingControl naming the control and the window, so a
// renamed control fails loudly where it is used, never as a null dereference.
// In a test the exception fails the test with that text.

#include <QObject>
#include <QString>
#include <stdexcept>
#include <string>

class EMissingControl : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace ControlsInternal {

// "TFormMain 'TFormMain'": the parent's class and object name.
inline std::string Describe(const QObject& object) {
  return std::string(object.metaObject()->className()) + " '" + object.objectName().toStdString() + "'";
}

[[noreturn]] inline void Fail(const QObject& parent, const char* objectName, const std::string& problem) {
  throw EMissingControl("control '" + std::string(objectName) + "' of " + Describe(parent) + ": " + problem);
}

}  // namespace ControlsInternal

// The one descendant of "parent" named "objectName", which must be a T.
template <class T>
T& Control(QObject& parent, const char* objectName) {
  const QList<QObject*> found = parent.findChildren<QObject*>(QString::fromLatin1(objectName));
  if (found.isEmpty()) ControlsInternal::Fail(parent, objectName, "no such control");
  if (found.size() > 1) ControlsInternal::Fail(parent, objectName, std::to_string(found.size()) + " controls so named");
  T* control = dynamic_cast<T*>(found.front());
  if (!control)
    ControlsInternal::Fail(
        parent, objectName,
        std::string("a ") + found.front()->metaObject()->className() + ", not a " + T::staticMetaObject.className());
  return *control;
}
