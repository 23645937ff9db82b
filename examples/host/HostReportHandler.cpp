/*
 * Turns printf-style reports into lines such as "Error: id: text". The variadic methods pack their
 * arguments and hand them, with a severity word, to print. That formats the text first and takes
 * the lock only to write and flush.
 */
#include "HostReportHandler.h"

#include <cstdio>
#include <string>

namespace host {

void HostReportHandler::print(const char* severity, const char* id, const char* format, va_list arguments) {
    va_list copy;
    // Measuring uses up the list it reads, so it gets a copy and the original stays valid for the
    // second pass.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        // The length excludes the terminator: "%d" with 42 gives 2, so the size passed is 3.
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    // Infos go with the program's own output; everything else is a complaint.
    const bool isInfo = severity[0] == 'I';
    std::FILE* out = isInfo ? stdout : stderr;
    std::lock_guard<std::mutex> lock(outputLock_);
    std::fprintf(out, "%s: %s: %s\n", severity, id != nullptr ? id : "", text.c_str());
    std::fflush(out);
}

void HostReportHandler::report_info(const char* id, const char*, int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print("Info", id, format, arguments);
    va_end(arguments);
}

void HostReportHandler::report_info_verbose(int level, const char* id, const char*, int, const char* format, ...) {
    // At verbosity 200, level 200 is printed and level 500 is dropped.
    if (level > verbosity_) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    print("Info", id, format, arguments);
    va_end(arguments);
}

void HostReportHandler::report_warning(const char* id, const char*, int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print("Warning", id, format, arguments);
    va_end(arguments);
}

void HostReportHandler::report_error(const char* id, const char*, int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print("Error", id, format, arguments);
    va_end(arguments);
}

// Prints like the others and returns to the caller; it does not end the program.
void HostReportHandler::report_fatal(const char* id, const char*, int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print("Fatal", id, format, arguments);
    va_end(arguments);
}

}  // namespace host
