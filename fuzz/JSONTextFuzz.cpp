// Any text: the reader never crashes, and what it accepts survives the checkpoint writer and a second parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/json/JSONReader.h"
#include "support/json/JSONWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    hx::JSONStreamReader reader(in);
    hx::JSONValue value;
    if (!reader.parse(value)) {
        return 0;
    }
    for (bool pretty : {false, true}) {
        std::ostringstream out;
        hx::JSONCheckpointWriter(false, pretty).write(out, value);
        std::istringstream again(out.str());
        hx::JSONStreamReader second(again);
        hx::JSONValue back;
        // NaN cannot come from text, so equality is exact.
        if (!second.parse(back) || !(back == value)) {
            std::abort();
        }
    }
    return 0;
}
