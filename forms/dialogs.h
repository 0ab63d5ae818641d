#pragma once
// Registers with the data modules how each dialog window is created into its
// instance reference and released (modules/dialoginterfaces.h). The program calls it
// once, before it creates its modules.
void RegisterDialogs();
