// A library that the search-order tests look for; it says where it was built to be found.
#include "interfaces/Export.h"

extern "C" DOV_API const char* probeLocation() {
    return PROBE_LOCATION;
}
