#include "createmodules.h"

#include "DCommon.h"
#include "DDoc.h"
#include "DReport.h"
#include "FMain.h"
#include "application.h"

void CreateModules() {
  Application->CreateForm(DMCommon);
  Application->CreateForm(DMDoc);
  Application->CreateForm(DMReport);
  Application->CreateForm(FormMain);
}
