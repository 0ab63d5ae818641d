// docreg: the desktop client of the document register.
#include "createmodules.h"
#include "startup.h"

int main(int argc, char** argv) { return StartUp(argc, argv, CreateModules); }
