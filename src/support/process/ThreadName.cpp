#include "support/process/ThreadName.h"

#include "os/ThreadName.h"

namespace hx {

void setThreadName(std::thread* thread, const char* name) {
    os::setThreadName(thread, name);
}

}  // namespace hx
