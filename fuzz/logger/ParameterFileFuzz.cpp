// Any parameter file, line by line as the logger reads it: every line is taken or refused, and nothing reads
// outside the line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logger/CallLogState.h"
#include "logger/ParameterFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::array<bool, VEPU2Logger::kCallCount> calls{};
    std::array<bool, VEPU2Logger::kDisassemblerCallCount> disassembler{};
    std::array<bool, VEPU2Logger::kCallbackCount> callbacks{};
    uint32_t from = 0;
    uint32_t to = 0;
    VEPU2Logger::LoggerSettings settings{calls, disassembler, callbacks, from, to};
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        VEPU2Logger::applyParameterLine(line, settings);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return 0;
}
