#include "os/Process.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace os {

uint32_t processId() {
    return static_cast<uint32_t>(::getpid());
}

uint32_t threadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

}  // namespace os
