// docreg: the desktop client of the document register.
#include "app/createmodules.h"
#include "app/startup.h"

int main(int argc, char** argv) { return StartUp(argc, argv, CreateModules); }
