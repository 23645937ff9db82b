#pragma once

#include <cstdio>
#include <string>

#include "os/Environment.h"

// Test plug-ins append one line per call to the file that HOSTING_TEST_LOG names, so that the test sees the calls
// in order even after an instance has been released.
inline void probeLog(const std::string& line) {
    // The process environment, which the test sets: on Windows the C runtime keeps a copy of its own.
    const auto path = os::getEnvironment("HOSTING_TEST_LOG");
    if (!path) {
        return;
    }
    if (FILE* file = std::fopen(path->c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}
