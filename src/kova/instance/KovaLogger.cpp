#include "kova/instance/KovaLogger.h"

#include <cstdio>
#include <mutex>

#include "kova/codec/U64JsonToJson.h"

namespace kova::r0main {

namespace {
// Guards standard output while one log line is written.
std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

std::string messageToLogText(const uint64_t* message) {
    try {
        return u64JsonMessageToString(message, Compact);
    } catch (const std::exception& e) {
        return std::string("(unprintable message: ") + e.what() + ")";
    }
}

void KovaLogger::write(const char* severity, const std::string& text) const {
    std::string line = name_.empty() ? std::string() : name_ + ": ";
    line += severity;
    line += ": ";
    line += text;
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    std::lock_guard lock(outputMutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void KovaLogger::traceMessage(const char* prefix, const uint64_t* message) const {
    write("TRACE", std::string(prefix) + messageToLogText(message));
}

}  // namespace kova::r0main
