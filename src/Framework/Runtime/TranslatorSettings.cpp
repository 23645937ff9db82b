#include "Framework/Runtime/TranslatorSettings.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "Framework/Runtime/NumberText.h"
#include "Framework/Runtime/ProcessExit.h"
#include "support/process/GlobalData.h"
#include "support/process/ProcessSingleton.h"
#include "support/util/Environment.h"
#include "support/util/StringUtils.h"

namespace FastRAM {

FastRAMConfig::FastRAMConfig() : path{}, enabled(0) {
    std::string value;
    if (!hx::getEnVarIfSet("KORRIN_FASTRAM", value) || value.empty()) {
        return;
    }
    bool notBoolean = false;
    bool on = hx::stringToBool(value, &notBoolean);
    if (notBoolean) {
        value.copy(path, kMaxPathLength);
        enabled = 1;
    } else if (on) {
        std::strcpy(path, "FastRAM.cfg");
        enabled = 1;
    }
}

}  // namespace FastRAM

namespace dov::runtime {
namespace {

enum OptimisationMode : uint32_t {
    kModeNone = 0,
    kModeLevel = 1,
    kModeDefault = 2,
    kModeLd = 3,
};

constexpr uint32_t kFastLevel = 8;
constexpr uint32_t kDebugLevel = 0;
constexpr size_t kCodeCacheNumbers = 4;

std::string invalidValue(const std::string& value, const std::string& context) {
    return context + " '" + value + "' invalid value\n";
}

}  // namespace

FastRAM::FastRAMConfig& fastRamConfig() {
    // Released with this module, when the process or the library ends.
    static ProcessSingleton::Pointer<FastRAM::FastRAMConfig> block;
    static FastRAM::FastRAMConfig* config = block.acquire();
    return *config;
}

void enableFastRAM(const std::string& file) {
    FastRAM::FastRAMConfig& config = fastRamConfig();
    size_t length = file.copy(config.path, FastRAM::FastRAMConfig::kMaxPathLength);
    config.path[length] = '\0';
    config.enabled = 1;
}

std::optional<std::string> trySetTranslatorOptLevel(const std::string& value, const std::string& context) {
    hx::GlobalData& data = hx::globalData();
    if (data.optimisationMode != kModeNone) {
        return context + ": translator optimization mode can only be requested once.\n";
    }
    if (value == "default") {
        data.optimisationMode = kModeDefault;
        return std::nullopt;
    }
    if (value == "ld") {
        data.optimisationMode = kModeLd;
        return std::nullopt;
    }
    uint32_t level = 0;
    if (value == "x" || value == "fast") {
        level = kFastLevel;
    } else if (value == "d" || value == "g") {
        level = kDebugLevel;
    } else if (std::optional<uint64_t> number = parseUnsignedDecimal(value, std::numeric_limits<uint32_t>::max())) {
        level = static_cast<uint32_t>(*number);
    } else {
        return invalidValue(value, context);
    }
    data.optimisationMode = kModeLevel;
    data.optimisationLevel = level;
    return std::nullopt;
}

std::optional<std::string> trySetTranslatorCodeCache(const std::string& value, const std::string& context) {
    hx::GlobalData& data = hx::globalData();
    uint64_t* const targets[kCodeCacheNumbers] = {&data.codeCache1, &data.codeCache2, &data.codeCache3,
                                                  &data.codeCache4};
    std::string_view rest = value;
    for (size_t i = 0; i < kCodeCacheNumbers; ++i) {
        size_t comma = rest.find(',');
        std::optional<int64_t> number = parseSignedDecimal(rest.substr(0, comma));
        if (!number) {
            return invalidValue(value, context);
        }
        // The models read the numbers as written, a negative one in two's complement.
        *targets[i] = static_cast<uint64_t>(*number);
        if (comma == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(comma + 1);
    }
    return invalidValue(value, context);
}

void setTranslatorOptLevel(const std::string& value, const std::string& context) {
    if (std::optional<std::string> failure = trySetTranslatorOptLevel(value, context)) {
        exitWithMessage(*failure, 1);
    }
}

void setTranslatorCodeCache(const std::string& value, const std::string& context) {
    if (std::optional<std::string> failure = trySetTranslatorCodeCache(value, context)) {
        exitWithMessage(*failure, 1);
    }
}

void applyTranslatorEnvironment(const std::string& context) {
    std::string level;
    if (hx::getEnVarIfSet("KORRIN_OPT_LEVEL", level)) {
        if (!level.empty() && level.front() == 'O') {
            level.erase(0, 1);
        }
        setTranslatorOptLevel(level, context + ": KORRIN_OPT_LEVEL");
    }
    std::string codeCache;
    if (hx::getEnVarIfSet("KORRIN_CODE_CACHE", codeCache)) {
        setTranslatorCodeCache(codeCache, context + ": KORRIN_CODE_CACHE");
    }
}

}  // namespace dov::runtime
