// A module with its own hidden copy of the support code, as a model library built with it would carry.
#include <cstdio>
#include <string>

#include "interfaces/Export.h"
#include "support/ports/Port.h"
#include "support/process/Quiet.h"
#include "support/util/Environment.h"
#include "support/util/ProcessSingletonRegistry.h"

namespace {

// Prints at unload, as exit-time code of a model may: after this module's own holders have gone.
struct PrintsWhenDestroyed {
    ~PrintsWhenDestroyed() { hx::quietPrintf("probe static destroyed, quiet=%d\n", hx::isQuiet() ? 1 : 0); }
} printsWhenDestroyed;

__attribute__((destructor)) void printLate() {
    hx::quietPrintf("probe destructor function ran\n");
    std::string home;
    hx::getEnVarIfSet("HOME", home);
}

}  // namespace

extern "C" DOV_API void* probeEnvMutex() {
    return &hx::getEnvMutex();
}

extern "C" DOV_API void probeSetQuiet(int quiet) {
    hx::setQuiet(quiet != 0);
}

extern "C" DOV_API int probeIsQuiet() {
    return hx::isQuiet() ? 1 : 0;
}

extern "C" DOV_API void* probeBlock() {
    return hx::getProcessSingletonRegistry();
}

extern "C" DOV_API int probeRelease(const char* name) {
    return hx::processSingletonRelease(name) ? 1 : 0;
}

extern "C" DOV_API void* probeNullPort() {
    return hx::getNullPort();
}
