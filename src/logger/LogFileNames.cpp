#include "logger/LogFileNames.h"

#include <map>
#include <mutex>
#include <set>

#include "support/util/StringUtils.h"

namespace VEPU2Logger {
namespace {

constexpr std::string_view kLogNamePrefix = "VEPUlog-";
constexpr size_t kInstanceNameLimit = 200;
constexpr std::string_view kUnsafeFileNameBytes = "/\\:*?\"<>|";

struct ClaimedNames {
    std::mutex mutex;             // guards names and nextSuffix
    std::set<std::string> names;  // lower-cased
    // Per lower-cased base, the suffix to try first: every smaller one is taken, so that a process that makes many
    // logs of one name does not search through all of them again.
    std::map<std::string, unsigned> nextSuffix;
};

ClaimedNames& claimedNames() {
    // Never destroyed: loggers may be finished by exit-time destructors of other objects.
    static auto* claimed = new ClaimedNames;
    return *claimed;
}

}  // namespace

std::string logNameForInstance(std::string_view instanceName) {
    std::string name(kLogNamePrefix);
    for (const char ch : instanceName.substr(0, kInstanceNameLimit)) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unsafe = c < 0x20 || c == 0x7F || kUnsafeFileNameBytes.find(ch) != std::string_view::npos;
        name.push_back(unsafe ? '_' : ch);
    }
    return name;
}

std::string claimLogFileName(const std::string& base) {
    ClaimedNames& claimed = claimedNames();
    std::lock_guard lock(claimed.mutex);
    std::string candidate = base + ".xml";
    if (claimed.names.insert(hx::toLowerCopy(candidate)).second) {
        return candidate;
    }
    unsigned& suffix = claimed.nextSuffix.try_emplace(hx::toLowerCopy(base), 2).first->second;
    do {
        candidate = base + "-" + std::to_string(suffix++) + ".xml";
    } while (!claimed.names.insert(hx::toLowerCopy(candidate)).second);
    return candidate;
}

}  // namespace VEPU2Logger
