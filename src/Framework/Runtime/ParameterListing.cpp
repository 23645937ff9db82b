#include "Framework/Runtime/ParameterListing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string_view>
#include <type_traits>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "support/json/JSONValue.h"
#include "support/json/JSONWriter.h"
#include "support/util/StringUtils.h"
#include "support/util/VEPUParameterValue.h"

namespace dov::runtime {
namespace {

constexpr size_t kNameWidth = 52;
constexpr size_t kTypeWidth = 6;
constexpr size_t kModeWidth = 9;
constexpr size_t kDefaultWidth = 8;
constexpr std::string_view kDashes =
    "#------------------------------------------------------------------------------\n";

// What a description's line break becomes: the next line continues below the first line's description.
std::string continuationBreak() {
    return "\n" + std::string(52, ' ') + "  #  " + std::string(37, ' ') + " : ";
}

const char* typeWord(uint32_t type) {
    switch (type) {
    case nubix::VEPU_PARAM_INVALID:
        return "(invalid)";
    case nubix::VEPU_PARAM_STRING:
        return "string";
    case nubix::VEPU_PARAM_BOOL:
        return "bool";
    case nubix::VEPU_PARAM_INT:
        return "int";
    default:
        return "(error)";
    }
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
    return text;
}

std::string defaultText(const nubix::VEPUParameterInfo_t& info) {
    if (info.dataType == nubix::VEPU_PARAM_BOOL) {
        return info.defaultValue != 0 ? "1" : "0";
    }
    if (info.dataType == nubix::VEPU_PARAM_INT) {
        return hex(static_cast<uint64_t>(info.defaultValue));
    }
    return info.defaultString;
}

void padded(std::ostream& out, std::string_view text, size_t width) {
    out << text;
    if (text.size() < width) {
        out << std::string(width - text.size(), ' ');
    }
}

const std::string& valueOf(const ParameterValues& values, const char* name) {
    static const std::string kEmpty;
    auto found = values.find(name);
    return found != values.end() ? found->second : kEmpty;
}

// An integer's value as the parameter conversion reads it, in hexadecimal; other texts unchanged.
std::string jsonValueText(const nubix::VEPUParameterInfo_t& info, const std::string& text) {
    if (info.dataType != nubix::VEPU_PARAM_INT) {
        return text;
    }
    nubix::VEPUParameterValue_t value;
    value.dataType = nubix::VEPU_PARAM_INT;
    if (hx::stringToVEPUParameterValue(value, text) != nubix::VEPU_STATUS_OK) {
        return text;
    }
    return hex(static_cast<uint64_t>(value.intValue));
}

template <class T>
bool convertInteger(const std::string& text, T& value) {
    nubix::VEPUParameterValue_t converted;
    converted.dataType = nubix::VEPU_PARAM_INT;
    if (hx::stringToVEPUParameterValue(converted, text) != nubix::VEPU_STATUS_OK) {
        return false;
    }
    if constexpr (std::is_signed_v<T>) {
        int64_t number = converted.intValue;
        if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
            return false;
        }
        value = static_cast<T>(number);
    } else {
        auto number = static_cast<uint64_t>(converted.intValue);
        if (number > std::numeric_limits<T>::max()) {
            return false;
        }
        value = static_cast<T>(number);
    }
    return true;
}

}  // namespace

std::vector<const nubix::VEPUParameterInfo_t*> listedParameters(const std::vector<nubix::VEPUParameterInfo_t>& infos) {
    std::vector<const nubix::VEPUParameterInfo_t*> listed;
    listed.reserve(infos.size());
    for (const nubix::VEPUParameterInfo_t& info : infos) {
        if (std::strncmp(info.name, "TRANSLATOR", 10) != 0) {
            listed.push_back(&info);
        }
    }
    auto byName = [](const nubix::VEPUParameterInfo_t* a, const nubix::VEPUParameterInfo_t* b) {
        return std::strcmp(a->name, b->name) < 0;
    };
    // Stable, so that the first of equal names stays in front and survives.
    std::stable_sort(listed.begin(), listed.end(), byName);
    auto sameName = [](const nubix::VEPUParameterInfo_t* a, const nubix::VEPUParameterInfo_t* b) {
        return std::strcmp(a->name, b->name) == 0;
    };
    listed.erase(std::unique(listed.begin(), listed.end(), sameName), listed.end());
    return listed;
}

void writeTextListing(std::ostream& out, const std::vector<nubix::VEPUParameterInfo_t>& infos,
                      const ParameterValues& values) {
    out << "# Parameters:\n"
        << "# instance.parameter=value       #(type, mode) default = 'def value' : description : [min..max]\n"
        << kDashes;
    for (const nubix::VEPUParameterInfo_t* info : listedParameters(infos)) {
        padded(out, std::string(info->name) + "=" + valueOf(values, info->name), kNameWidth);
        out << "  # (";
        padded(out, typeWord(info->dataType), kTypeWidth);
        out << ", ";
        padded(out, info->isRunTime != 0 ? "run-time" : "init-time", kModeWidth);
        out << ") default = ";
        padded(out, "'" + defaultText(*info) + "'", kDefaultWidth);
        out << " : ";
        std::string description = info->description;
        hx::replaceAll(description, "\n", continuationBreak());
        out << description;
        if (info->dataType == nubix::VEPU_PARAM_INT) {
            out << " : [" << hex(static_cast<uint64_t>(info->minValue)) << ":"
                << hex(static_cast<uint64_t>(info->maxValue)) << "]";
        }
        out << "\n";
    }
    out << kDashes;
}

void writeJsonListing(std::ostream& out, const std::vector<nubix::VEPUParameterInfo_t>& infos,
                      const ParameterValues& values) {
    hx::JSONValue list = hx::JSONValue::makeArray();
    for (const nubix::VEPUParameterInfo_t* info : listedParameters(infos)) {
        hx::JSONValue entry = hx::JSONValue::makeObject();
        entry["data_type"] = typeWord(info->dataType);
        entry["default_value"] = defaultText(*info);
        entry["description"] = info->description;
        // The trailing space is part of the format that readers of the file know.
        entry["mode"] = info->isRunTime != 0 ? "run-time " : "init-time";
        entry["parameter_name"] = info->name;
        entry["value"] = jsonValueText(*info, valueOf(values, info->name));
        list.append(std::move(entry));
    }
    hx::JSONValue root = hx::JSONValue::makeObject();
    root["parameter_list"] = std::move(list);
    hx::JSONStreamWriter(false, true).write(out, root);
}

bool convertParameterText(const std::string& text, short& value) {
    return convertInteger(text, value);
}
bool convertParameterText(const std::string& text, unsigned short& value) {
    return convertInteger(text, value);
}
bool convertParameterText(const std::string& text, int& value) {
    return convertInteger(text, value);
}
bool convertParameterText(const std::string& text, unsigned int& value) {
    return convertInteger(text, value);
}
bool convertParameterText(const std::string& text, long& value) {
    return convertInteger(text, value);
}
bool convertParameterText(const std::string& text, unsigned long& value) {
    return convertInteger(text, value);
}
bool convertParameterText(const std::string& text, long long& value) {
    return convertInteger(text, value);
}
bool convertParameterText(const std::string& text, unsigned long long& value) {
    return convertInteger(text, value);
}
bool convertParameterText(const std::string& text, bool& value) {
    bool notBoolean = false;
    value = hx::stringToBool(text, &notBoolean);
    return !notBoolean;
}

}  // namespace dov::runtime
