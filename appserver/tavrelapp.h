#pragma once
// The whole server program: command line, database, listening, shutdown.
// Exit codes: 0 after SIGTERM/SIGINT, 1 bad arguments, the database or its SQLite
// library (Qt's driver not on the one the program links), 2 the port
// cannot be bound.

namespace tavrel {

int RunTavrel(int argc, char** argv);

}  // namespace tavrel
