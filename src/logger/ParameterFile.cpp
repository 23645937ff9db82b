#include "logger/ParameterFile.h"

#include <limits>

#include "logger/MethodNames.h"

namespace VEPU2Logger {
namespace {

constexpr std::string_view kFromKey = "fromCallNo=";
constexpr std::string_view kToKey = "toCallNo=";

template <size_t N>
bool switchOff(std::string_view line, const std::array<const char*, N>& names, std::array<bool, N>& flags) {
    for (size_t i = 0; i < N; ++i) {
        if (line == names[i]) {
            flags[i] = false;
            return true;
        }
    }
    return false;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

uint32_t parseWindowValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (magnitude > kLimit) {
            return static_cast<uint32_t>(kLimit);
        }
    }
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

bool applyParameterLine(std::string_view line, LoggerSettings& settings) {
    if (!line.empty() && line.front() == '#') {
        return true;
    }
    if (const size_t at = line.find(kFromKey); at != std::string_view::npos) {
        settings.fromCallNo = parseWindowValue(line.substr(at + kFromKey.size()));
        return true;
    }
    if (const size_t at = line.find(kToKey); at != std::string_view::npos) {
        settings.toCallNo = parseWindowValue(line.substr(at + kToKey.size()));
        return true;
    }
    if (line.empty() || line.front() == ' ') {
        return true;
    }
    return switchOff(line, kCallNames, settings.callFlags) ||
           switchOff(line, kDisassemblerCallNames, settings.disassemblerFlags) ||
           switchOff(line, kCallbackNames, settings.callbackFlags);
}

}  // namespace VEPU2Logger
