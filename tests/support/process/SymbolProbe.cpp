// Loaded locally; looks symbols up with its own copy of the support code.
#include "interfaces/Export.h"
#include "support/process/DynamicLibrary.h"

extern "C" DOV_API int dovProbeExport() {
    return 42;
}

extern "C" DOV_API void* probeLookup(const char* name) {
    return hx::getProgramSymbol(name);
}
