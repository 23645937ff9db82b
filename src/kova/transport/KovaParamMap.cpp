/*
 * Parses assignments into a map and tracks in a set which keys have not been read. The getters and
 * has go through find, which takes the key out of that set, so the unused report means something
 * only after the readers have run. Values stay text until a getter parses them, so a bad number is
 * reported on reading, not in parseAssignments.
 */
#include "kova/transport/KovaParamMap.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaUtil.h"

namespace kova::impl {

using namespace kova::r0main;

void KovaParamMap::parseAssignments(std::string_view text, char separator) {
    for (const std::string& piece : splitString(text, separator, 0, false, false)) {
        std::vector<std::string> halves = splitString(piece, '=', 1, true, false);
        if (halves.empty() || (halves.size() == 1 && halves[0].empty())) {
            continue;
        }
        // A piece such as "=5" has a value but no name and throws; assignments stored before it
        // stay in the map.
        if (halves[0].empty()) {
            throw KovaErrorExceptionString(
                E_syntax_error, "Parameter name in parameter assignment must not be empy (got '" + piece + "')", {});
        }
        const std::string value = halves.size() > 1 ? halves[1] : kImplicitValue;
        assignments_[halves[0]] = value;
        // Assigning a key again marks it unused again, even if it was read before.
        unused_.insert(halves[0]);
    }
}

const std::string* KovaParamMap::find(const std::string& key) {
    unused_.erase(key);
    auto it = assignments_.find(key);
    // The pointer leads into the map, so a later assignment of the key changes the string it
    // points to.
    return it == assignments_.end() ? nullptr : &it->second;
}

bool KovaParamMap::has(const std::string& key) {
    return find(key) != nullptr;
}

uint64_t KovaParamMap::getUint(const std::string& key, uint64_t defaultValue) {
    const std::string* value = find(key);
    // The default is returned as given; only stored text is parsed and can throw.
    if (value == nullptr) {
        return defaultValue;
    }
    bool error = false;
    const uint64_t number = parseU64WithSuffix(*value, error);
    if (error) {
        throw KovaErrorExceptionString(E_syntax_error,
                                       "Parse error in uint value '" + *value + "' of parameter '" + key + "'", {});
    }
    return number;
}

bool KovaParamMap::getBool(const std::string& key, bool defaultValue) {
    const std::string* value = find(key);
    if (value == nullptr) {
        return defaultValue;
    }
    bool error = false;
    const bool flag = parseBool(*value, error);
    if (error) {
        throw KovaErrorExceptionString(E_syntax_error,
                                       "Parse error in bool value '" + *value + "' of parameter '" + key + "'", {});
    }
    return flag;
}

std::string KovaParamMap::getUnusedParametersMessage(std::string_view prefix) const {
    if (unused_.empty()) {
        return {};
    }
    std::string message(prefix);
    message += "Unused parameter(s): ";
    bool first = true;
    for (const std::string& key : unused_) {
        if (!first) {
            message += ", ";
        }
        message += key;
        first = false;
    }
    return message;
}

}  // namespace kova::impl
