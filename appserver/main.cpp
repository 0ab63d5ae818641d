/*
 * Hands the command line to tavrel::RunTavrel, whose result becomes the exit code.
 */
#include "appserver/tavrelapp.h"

int main(int argc, char** argv) { return tavrel::RunTavrel(argc, argv); }
