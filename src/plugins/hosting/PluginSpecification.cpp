#include "plugins/hosting/PluginSpecification.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interfaces/nubix/VEPUParameterRecords.h"

namespace hx {

namespace {

constexpr std::string_view kInternalPrefix = "<<internal><";
constexpr size_t kMaxText = 1023;

void storeGroup(Params& groups, std::string_view group) {
    const size_t equals = group.find('=');
    if (equals == std::string_view::npos) {
        groups[std::string(group)] = std::string();
    } else {
        groups[std::string(group.substr(0, equals))] = std::string(group.substr(equals + 1));
    }
}

std::string instanceFromFileName(std::string_view path) {
    const size_t slash = path.find_last_of("/\\:");
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = file.rfind('.');
    return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

}  // namespace

std::vector<std::string_view> splitPluginList(std::string_view value) {
    std::vector<std::string_view> entries;
    if (value.empty()) {
        return entries;
    }
    size_t start = 0;
    while (true) {
        const size_t end = value.find(';', start);
        entries.push_back(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return entries;
}

PluginSpecification parsePluginSpecification(std::string_view entry) {
    PluginSpecification spec;
    std::string_view rest = entry;
    bool afterGroup = false;
    while (true) {
        if (!rest.empty() && rest.front() == '|') {
            rest.remove_prefix(1);
            const size_t close = rest.find('|');
            if (close == std::string_view::npos || rest.empty()) {
                const std::string text(rest);
                std::fprintf(stderr, "Error: Mismatched '|' in env_vars[i] at '%s'\n", text.c_str());
                afterGroup = false;
                continue;
            }
            storeGroup(spec.groups, rest.substr(0, close));
            rest.remove_prefix(close + 1);
            afterGroup = true;
            continue;
        }
        // Groups may also follow each other with a single '|' between them: "|a=1|b=2|path".
        const size_t close = rest.find('|');
        if (afterGroup && close != std::string_view::npos) {
            storeGroup(spec.groups, rest.substr(0, close));
            rest.remove_prefix(close + 1);
            continue;
        }
        break;
    }
    const size_t equals = rest.find('=');
    if (equals != std::string_view::npos) {
        spec.instanceName = std::string(rest.substr(0, equals));
        spec.path = std::string(rest.substr(equals + 1));
        return spec;
    }
    spec.path = std::string(rest);
    const size_t internal = rest.find(kInternalPrefix);
    if (internal != std::string_view::npos) {
        const size_t start = internal + kInternalPrefix.size();
        const size_t end = rest.size() >= 2 ? rest.size() - 2 : 0;
        spec.instanceName = start < end ? std::string(rest.substr(start, end - start)) : std::string();
    } else {
        spec.instanceName = instanceFromFileName(rest);
    }
    return spec;
}

std::string shortParameterName(const std::string& instanceName, const std::string& fullName) {
    const std::string marker = instanceName + ".";
    const size_t at = fullName.find(marker);
    if (at != std::string::npos) {
        return fullName.substr(at + marker.size());
    }
    const size_t dot = fullName.rfind('.');
    return dot == std::string::npos ? std::string() : fullName.substr(dot + 1);
}

uint64_t parseAutoBase(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 0);
}

void applyParameterGroupValue(const std::string& name, uint32_t dataType, Params& groups,
                              nubix::VEPUParameterValue_t& value) {
    const std::string* text = groups.find(name);
    if (text == nullptr) {
        return;
    }
    switch (dataType) {
    case 1: {
        const size_t length = std::min(text->size(), kMaxText);
        std::memcpy(value.stringValue, text->data(), length);
        value.stringValue[length] = '\0';
        break;
    }
    case 2: {
        const char first = text->empty() ? 'T' : (*text)[0];
        if (first == 'T' || first == 't') {
            value.intValue = 1;
        } else if (first == 'F' || first == 'f') {
            value.intValue = 0;
        } else {
            value.intValue = static_cast<int64_t>(parseAutoBase(*text));
        }
        break;
    }
    case 3:
        value.intValue = static_cast<int64_t>(parseAutoBase(*text));
        break;
    default:
        std::fprintf(stderr, "Internal Error: unknown vepu param type 0x%x\n", dataType);
        break;
    }
    groups.erase(name);
}

}  // namespace hx
