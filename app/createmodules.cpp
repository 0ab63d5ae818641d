/*
 * StartUp calls this inside its try block, so an exception from any step here ends in the error
 * box and exit code 1.
 */
#include "app/createmodules.h"

#include "forms/FMain.h"
#include "forms/dialogs.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "modules/DReport.h"
#include "platform/ui/application.h"

void CreateModules() {
  RegisterDialogs();
  Application->CreateForm(DMCommon);
  Application->CreateForm(DMDoc);
  Application->CreateForm(DMReport);
  Application->CreateForm(FormMain);
}
