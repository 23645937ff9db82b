#include "os/ThreadName.h"

#include <pthread.h>

#include <cstring>

namespace os {

void setCurrentThreadName(const char* name) noexcept {
    constexpr size_t kMaxNameLength = 15;  // the kernel keeps 16 bytes, terminator included
    char cut[kMaxNameLength + 1] = {};
    std::strncpy(cut, name, kMaxNameLength);
    pthread_setname_np(pthread_self(), cut);
}

}  // namespace os
