#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Test plug-ins append one line per call to the file that HOSTING_TEST_LOG names, so that the test sees the calls
// in order even after an instance has been released.
inline void probeLog(const std::string& line) {
    const char* path = std::getenv("HOSTING_TEST_LOG");
    if (path == nullptr) {
        return;
    }
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}
