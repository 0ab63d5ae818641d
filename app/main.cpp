// docreg: the desktop client of the document register.
#include "DCommon.h"
#include "DDoc.h"
#include "DReport.h"
#include "FMain.h"
#include "application.h"
#include "startup.h"

int main(int argc, char** argv) {
  return StartUp(argc, argv, [] {
    // The data modules first, so that the main window's bindings resolve at once.
    Application->CreateForm(DMCommon);
    Application->CreateForm(DMDoc);
    Application->CreateForm(DMReport);
    Application->CreateForm(FormMain);
  });
}
