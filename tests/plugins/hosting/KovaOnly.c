/* A plug-in that speaks only Kova: it registers nothing when it is initialised. */
#include "interfaces/Export.h"
#include "kova/instance/KovaPluginInterface.h"

DOV_API void kovaInitPlugin(const KovaPluginCallbacks* callbacks) {
    (void)callbacks;
}
