#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The translator and FastRAM settings that the library hands to the models of the process through process-wide
// blocks found by name. Start-up only, on the host's thread; nothing here locks beyond the blocks' creation.
namespace FastRAM {

// The process's FastRAM configuration, the process singleton "FastRAMConfig". Its layout is shared by separately
// built modules: 262 bytes, fields in this order.
struct FastRAMConfig {
    static constexpr const char* kSingletonName = "FastRAMConfig";
    static constexpr size_t kMaxPathLength = 260;

    // Zeroes both fields, then applies KORRIN_FASTRAM: a true word gives "FastRAM.cfg", a false word or an empty
    // or missing value leaves FastRAM off, any other text is the path.
    FastRAMConfig();

    char path[kMaxPathLength + 1];
    uint8_t enabled;
};
static_assert(sizeof(FastRAMConfig) == 262);

}  // namespace FastRAM

namespace dov::runtime {

// The process's FastRAM block, created on first use.
FastRAM::FastRAMConfig& fastRamConfig();

// Sets the FastRAM path (its first 260 characters) and switches FastRAM on.
void enableFastRAM(const std::string& file);

// Optimisation mode and level from "default", "ld", "x" or "fast", "d" or "g", or a decimal level. The mode can be
// requested once per process. Returns the failure text for standard error instead of changing anything.
std::optional<std::string> trySetTranslatorOptLevel(const std::string& value, const std::string& context);

// Up to four signed decimal numbers separated by ','. Each is stored as soon as it is read, so a failure after the
// first number leaves the earlier ones set. Returns the failure text for standard error.
std::optional<std::string> trySetTranslatorCodeCache(const std::string& value, const std::string& context);

// As the try forms, but a failure writes its text to standard error and ends the process with exit code 1.
void setTranslatorOptLevel(const std::string& value, const std::string& context);
void setTranslatorCodeCache(const std::string& value, const std::string& context);

// Applies KORRIN_OPT_LEVEL (a leading 'O' dropped) and KORRIN_CODE_CACHE when they are set.
void applyTranslatorEnvironment(const std::string& context);

}  // namespace dov::runtime
