#pragma once
// The program's entry: initialises Qt and the application object, creates the
// modules, runs the message loop, and reports a failure while the modules are
// being created.
//
//   int main(int argc, char** argv) {
//     return StartUp(argc, argv, [] {
//       Application->CreateForm(DMCommon);
//       ...
//       Application->CreateForm(FormMain);
//     });
//   }

#include <QString>
#include <exception>
#include <functional>

// Returns the process's exit code: 0 once the main window has closed or the
// system asked the program to end (SIGTERM, SIGINT: as Terminate); 1 after
// a failure in "createModules", which is shown in the "Application Error" box
// first. Whatever was created is destroyed, newest first, before returning.
int StartUp(int& argc, char** argv, const std::function<void()>& createModules);

// The text of the "Application Error" box: the error's class, the executable's
// file name, then the message (with the same full stop rule as the default
// error box).
QString StartUpFailureText(const std::exception& error, const QString& executable);
