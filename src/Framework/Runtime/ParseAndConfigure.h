#pragma once

#include "interfaces/Export.h"

namespace dov {

// Configures the simulation from the host's command line: offers the options (those that need a subsystem only
// when one exists), prints the help, reports errors, and turns the options into configuration. Ends the process
// itself after the help (0), the parameter listings (0) and every error (1). With installCtrlHandler, the first
// console break stops the run and a second one ends the process.
DOV_API void dov_parse_and_configure(int argc, char** argv, const char* trailer, bool installCtrlHandler);

}  // namespace dov
