#pragma once

#include <string>

#include "interfaces/Export.h"

namespace dov {

class dov_simcontrol_if;

// The host's first call: takes the report handler from the simulation control, reports the configuration
// environment when tracing, creates the process's simulation engine, puts the built-in instruction prefetcher on
// the plug-in list and applies the translator settings of the environment. A null simulation control or a null
// report handler ends the process with exit code 1. Later calls find the engine and create nothing new.
DOV_API void dov_initialize(const std::string& identifier, dov_simcontrol_if* simControl);

// The simulation control that dov_initialize was given; before it, ends the process with the not-initialised text.
DOV_API dov_simcontrol_if* dov_get_curr_simcontrol();

// Appends a plug-in specification to the plug-in list (CV_PLUGINS, ';'-separated), to be loaded with the others.
DOV_API void dov_load_plugin(const std::string& specification);

}  // namespace dov
