#include "os/ThreadName.h"

#include <pthread.h>

namespace os {

void setThreadName(std::thread* thread, const char* name) {
    if (name == nullptr) {
        return;
    }
    const std::string cut = std::string(name).substr(0, kThreadNameLength);
    const pthread_t target = thread != nullptr ? thread->native_handle() : ::pthread_self();
    ::pthread_setname_np(target, cut.c_str());
}

std::string currentThreadName() {
    char buffer[kThreadNameLength + 1] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) {
        return {};
    }
    return buffer;
}

}  // namespace os
