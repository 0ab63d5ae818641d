#include "app/createmodules.h"

#include "forms/FMain.h"
#include "modules/DCommon.h"
#include "modules/DDoc.h"
#include "modules/DReport.h"
#include "platform/ui/application.h"

void CreateModules() {
  Application->CreateForm(DMCommon);
  Application->CreateForm(DMDoc);
  Application->CreateForm(DMReport);
  Application->CreateForm(FormMain);
}
