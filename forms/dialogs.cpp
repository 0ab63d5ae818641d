/*
 * Fills three dialog slots with a pair of functions each: one creates the form through Application
 * and returns it as the type the modules know, the other releases it. DMCommon and DMDoc can thus
 * show these windows without including their headers.
 */
#include "forms/dialogs.h"

#include "forms/FClient.h"
#include "forms/FDoc.h"
#include "forms/FInOut.h"
#include "modules/dialoginterfaces.h"
#include "platform/ui/application.h"

void RegisterDialogs() {
  Dialogs::Clients = {[]() -> TClientsDialog* {
                        Application->CreateForm(FormClients);
                        return FormClients;
                      },
                      [] { ReleaseForm(FormClients); }};
  Dialogs::Doc = {[]() -> TForm* {
                    Application->CreateForm(FormDoc);
                    return FormDoc;
                  },
                  [] { ReleaseForm(FormDoc); }};
  Dialogs::InOut = {[]() -> TInOutDialog* {
                      Application->CreateForm(FormInOut);
                      return FormInOut;
                    },
                    [] { ReleaseForm(FormInOut); }};
}
