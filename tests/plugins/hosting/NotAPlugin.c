/* A library without either entry point. */
#include "interfaces/Export.h"
DOV_API int notAPlugin(void) {
    return 1;
}
