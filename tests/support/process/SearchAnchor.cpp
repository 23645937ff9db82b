// A library whose directory holds a target that only a search beside this library can find.
#include "interfaces/Export.h"

extern "C" DOV_API const void* anchorAddress() {
    return reinterpret_cast<const void*>(&anchorAddress);
}
