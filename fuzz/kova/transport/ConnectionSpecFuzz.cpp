// Connection specifications through the parser alone: the result is a map, or a syntax error.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kova/codec/KovaError.h"
#include "kova/transport/KovaParamMap.h"

using namespace kova::impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        KovaParamMap map;
        map.parseAssignments(text, ',');
        for (const char* key : {"port", "endport", "socketfd", "verbose"}) {
            // Each key has its own try block, so a bad value for one does not keep the others from
            // being read: with "port=x,verbose=1" the loop still gets to "verbose".
            try {
                map.getUint(key, 1);
            } catch (const kova::r0main::KovaErrorException& error) {
                if (error.getErrorCode() != kova::r0main::E_syntax_error) {
                    std::abort();
                }
            }
        }
        (void)map.getBool("allowRemote", false);
        (void)map.has("tcpserver");
        (void)map.getUnusedParametersMessage("unused: ");
    } catch (const kova::r0main::KovaErrorException& error) {
        // Catches what the parsing and the calls after the loop throw. As for the single keys, any
        // code but the syntax error aborts, and an exception of another type escapes and ends the
        // run.
        if (error.getErrorCode() != kova::r0main::E_syntax_error) {
            std::abort();
        }
    }
    return 0;
}
