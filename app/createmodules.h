#pragma once
// Creates the program's data modules and its main window into their instance
// references, in this order: DMCommon, DMDoc, DMReport, FormMain. The data
// modules come first so that the main window's bindings resolve at once.
// The dialogs the modules show are registered first (RegisterDialogs). Needs
// the application object.
void CreateModules();
