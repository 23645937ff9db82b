#pragma once

namespace os {

// A failed system call: the name of the call as the platform spells it, and its error code. Callers that treat the
// failure as fatal print both.
struct SystemFailure {
    const char* call = nullptr;
    int code = 0;
};

}  // namespace os
