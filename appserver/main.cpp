#include "appserver/tavrelapp.h"

int main(int argc, char** argv) { return RunTavrel(argc, argv); }
