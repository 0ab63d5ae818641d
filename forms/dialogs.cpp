#include "forms/dialogs.h"

#include "forms/FClient.h"
#include "modules/dialogs.h"
#include "platform/ui/application.h"

void RegisterDialogs() {
  Dialogs::Clients = {[]() -> TClientsDialog* {
                        Application->CreateForm(FormClients);
                        return FormClients;
                      },
                      [] { ReleaseForm(FormClients); }};
}
