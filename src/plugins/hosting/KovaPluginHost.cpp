#include "plugins/hosting/KovaPluginHost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "interfaces/nubix/VEPUParameterRecords.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/KovaStringConstant.h"
#include "kova/codec/ParameterValue.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "plugins/hosting/KovaRequestChannel.h"
#include "plugins/hosting/TracePluginLibrary.h"

namespace hx {

namespace {

using kova::r0main::KovaRequest;
using kova::r0main::KovaU64JsonStringConstant;
using kova::r0main::ResourceInfo;

constexpr uint64_t kGlobalInstance = 0;
constexpr size_t kMaxText = 1023;
constexpr const char* kPluginLoad = "plugin_load";
constexpr const char* kCheckFunctionSupport = "instance_checkFunctionSupport";
constexpr const char* kGetParameterInfo = "plugin_getInstantiationParameterInfo";
constexpr const char* kInstantiate = "plugin_instantiate";
constexpr KovaU64JsonStringConstant kPath("path");
constexpr KovaU64JsonStringConstant kFunctions("functions");
constexpr KovaU64JsonStringConstant kName("name");
constexpr KovaU64JsonStringConstant kValue("value");
constexpr KovaU64JsonStringConstant kInstName("instName");
constexpr KovaU64JsonStringConstant kParamValues("paramValues");
constexpr KovaU64JsonStringConstant kSuccess("success");
constexpr KovaU64JsonStringConstant kErrors("errors");
constexpr KovaU64JsonStringConstant kInstId("instId");
constexpr KovaU64JsonStringConstant kRscId("rscId");
constexpr KovaU64JsonStringConstant kCname("cname");
constexpr KovaU64JsonStringConstant kDescription("description");
constexpr KovaU64JsonStringConstant kBitWidth("bitWidth");
constexpr KovaU64JsonStringConstant kType("type");
constexpr KovaU64JsonStringConstant kEnums("enums");
constexpr KovaU64JsonStringConstant kSymbol("symbol");
constexpr KovaU64JsonStringConstant kParameterInfo("parameterInfo");
constexpr KovaU64JsonStringConstant kDefaultData("defaultData");
constexpr KovaU64JsonStringConstant kDefaultString("defaultString");
constexpr KovaU64JsonStringConstant kMin("min");
constexpr KovaU64JsonStringConstant kMax("max");
constexpr KovaU64JsonStringConstant kInitOnly("initOnly");

// The ids of an answer of "plugin_load": an array of instance records.
std::vector<uint64_t> readInstanceIds(kova::r0main::KovaU64JsonReader& reader) {
    std::vector<uint64_t> ids;
    kova::r0main::KovaU64JsonArrayReader array = reader.openArray();
    for (uint64_t i = 0; i < array.count(); ++i) {
        kova::r0main::KovaU64JsonObjectReader object = array.reader().openObject();
        ids.push_back(object.readU64Member(kInstId));
    }
    return ids;
}

// The members of a resource record that instantiation parameters use; name, cname and bitWidth are required.
ResourceInfo readParameterResource(kova::r0main::KovaU64JsonReader& reader) {
    ResourceInfo resource;
    kova::r0main::KovaU64JsonObjectReader object = reader.openObject();
    object.readOptionalU64Member(kRscId, resource.rscId);
    resource.name = object.readStringMember(kName);
    resource.cname = object.readStringMember(kCname);
    object.readOptionalStringMember(kDescription, resource.description);
    resource.bitWidth = object.readU64Member(kBitWidth);
    object.readOptionalStringMember(kType, resource.type);
    if (object.findMember(kEnums)) {
        kova::r0main::KovaU64JsonArrayReader enums = object.reader().openArray();
        for (uint64_t i = 0; i < enums.count(); ++i) {
            kova::r0main::KovaU64JsonObjectReader element = enums.reader().openObject();
            kova::r0main::EnumElementInfo info;
            info.value = element.readValueMember(kValue);
            element.readOptionalStringMember(kSymbol, info.symbol);
            element.readOptionalStringMember(kDescription, info.description);
            resource.enums.push_back(std::move(info));
        }
    }
    if (object.findMember(kParameterInfo)) {
        kova::r0main::KovaU64JsonObjectReader parameter = object.reader().openObject();
        kova::r0main::ParameterInfo& info = resource.parameterInfo;
        parameter.readOptionalU64ArrayMember(kDefaultData, info.defaultData);
        parameter.readOptionalStringMember(kDefaultString, info.defaultString);
        parameter.readOptionalU64ArrayMember(kMin, info.min);
        parameter.readOptionalU64ArrayMember(kMax, info.max);
        parameter.readOptionalBoolMember(kInitOnly, info.initOnly);
        resource.isParameter = true;
    }
    return resource;
}

void copyText(char* to, const std::string& text) {
    const size_t length = std::min(text.size(), kMaxText);
    std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

uint32_t dataTypeOf(const ResourceInfo& resource) {
    if (resource.type == "string") {
        return 1;
    }
    if (resource.type == "numeric" || resource.type.empty()) {
        return resource.bitWidth == 1 ? 2 : 3;
    }
    return 0;
}

int64_t firstOf(const std::vector<uint64_t>& words) {
    return words.empty() ? 0 : static_cast<int64_t>(words[0]);
}

// The text that a value stands for, as the resource reads it. A bool is "1" or "0" unless the resource names
// "true" or "false" among its symbols; an integer is unsigned decimal. False for a value that has no text.
bool valueText(const nubix::VEPUParameterValue_t& value, const ResourceInfo& resource, std::string& text) {
    switch (value.dataType) {
    case 1:
        text.assign(value.stringValue, strnlen(value.stringValue, sizeof value.stringValue));
        return true;
    case 2: {
        const char* symbol = value.intValue != 0 ? "true" : "false";
        const bool named = std::any_of(resource.enums.begin(), resource.enums.end(),
                                       [&](const auto& element) { return element.symbol == symbol; });
        text = named ? symbol : (value.intValue != 0 ? "1" : "0");
        return true;
    }
    case 3:
        text = std::to_string(static_cast<uint64_t>(value.intValue));
        return true;
    default:
        return false;
    }
}

}  // namespace

struct KovaPluginHost::Library {
    bool loaded = false;
    std::vector<uint64_t> instanceIds;
    std::vector<ResourceInfo> parameters;
    // The converted values of each instance, which only its own "plugin_instantiate" carries.
    std::map<std::string, std::vector<std::pair<std::string, kova::r0main::KovaValue>>> values;
};

KovaPluginHost::KovaPluginHost(kova::r0main::KovaInstance& instance) : instance_(instance) {}

KovaPluginHost::~KovaPluginHost() = default;

bool KovaPluginHost::load(TracePluginLibrary& library, const std::string& specificationPath,
                          const std::string& instanceName, std::vector<nubix::VEPUParameterInfo_t>& infos,
                          std::vector<std::string>& ownNames) {
    std::unique_ptr<Library>& entry = libraries_[library.path()];
    if (!entry) {
        entry = std::make_unique<Library>();
    }
    if (!entry->loaded) {
        entry->loaded = true;
        if (!loadLibrary(*entry, library.fileName())) {
            std::fprintf(stderr, "When loading plugin \"%s\":\nplugin load failed!\n", specificationPath.c_str());
            return false;
        }
    }
    for (const ResourceInfo& resource : entry->parameters) {
        nubix::VEPUParameterInfo_t info;
        info.id = static_cast<uint32_t>(resource.rscId);
        copyText(info.name, instanceName + "." + resource.name);
        copyText(info.description, instanceName + "." + resource.description);
        info.dataType = dataTypeOf(resource);
        info.isRunTime = resource.parameterInfo.initOnly ? 0 : 1;
        info.minValue = firstOf(resource.parameterInfo.min);
        info.maxValue = firstOf(resource.parameterInfo.max);
        info.defaultValue = firstOf(resource.parameterInfo.defaultData);
        copyText(info.defaultString, resource.parameterInfo.defaultString);
        infos.push_back(info);
        ownNames.push_back(resource.name);
    }
    return true;
}

bool KovaPluginHost::loadLibrary(Library& library, const std::string& loadPath) {
    std::vector<uint64_t> instances;
    try {
        KovaRequest request;
        request.begin(kPluginLoad, kGlobalInstance);
        request.params().member(kPath).putString(loadPath);
        if (sendKovaRequest(instance_, request) != 0) {
            return false;
        }
        kova::r0main::KovaU64JsonReader result = request.resultReader();
        instances = readInstanceIds(result);
    } catch (const std::exception&) {
        return false;
    }
    for (uint64_t instanceId : instances) {
        // Passed over silently: an instance that cannot be instantiated, or whose answer fails.
        try {
            KovaRequest check;
            check.begin(kCheckFunctionSupport, instanceId);
            {
                kova::r0main::KovaU64JsonArrayWriter functions = check.params().member(kFunctions).beginArray();
                kova::r0main::KovaU64JsonObjectWriter function = functions.element().beginObject();
                function.member(kName).putString(kInstantiate);
            }
            if (sendKovaRequest(instance_, check) != 0 || !check.resultReader().readBool()) {
                continue;
            }
            library.instanceIds.push_back(instanceId);
            if (!library.parameters.empty()) {
                continue;
            }
            KovaRequest parameters;
            parameters.begin(kGetParameterInfo, instanceId);
            if (sendKovaRequest(instance_, parameters) == 0) {
                kova::r0main::KovaU64JsonReader result = parameters.resultReader();
                kova::r0main::KovaU64JsonArrayReader array = result.openArray();
                std::vector<ResourceInfo> read;
                for (uint64_t i = 0; i < array.count(); ++i) {
                    read.push_back(readParameterResource(array.reader()));
                }
                library.parameters = std::move(read);
            }
        } catch (const std::exception&) {
            continue;
        }
    }
    return true;
}

void KovaPluginHost::addValue(TracePluginLibrary& library, const std::string& instanceName, const std::string& name,
                              const nubix::VEPUParameterValue_t& value) {
    auto found = libraries_.find(library.path());
    if (found == libraries_.end()) {
        return;
    }
    Library& entry = *found->second;
    bool matched = false;
    for (const ResourceInfo& resource : entry.parameters) {
        if (resource.name != name) {
            continue;
        }
        matched = true;
        std::string text;
        std::pair<std::string, kova::r0main::KovaValue> converted;
        if (!valueText(value, resource, text) ||
            kova::r0main::parameterValueFromString(converted, text, resource) != 0) {
            std::fprintf(stderr, "Internal Error: invalid parameter value for param |%s|\n", name.c_str());
            continue;
        }
        entry.values[instanceName].push_back(std::move(converted));
    }
    if (!matched) {
        std::fprintf(stderr,
                     "Internal Error: Plugin parameter '%s' not found in set of supported instantiation parameters "
                     "of Kova plugin. Ignoring it.\n",
                     name.c_str());
    }
}

bool KovaPluginHost::instantiate(TracePluginLibrary& library, const std::string& instanceName) {
    auto found = libraries_.find(library.path());
    if (found == libraries_.end()) {
        return true;
    }
    Library& entry = *found->second;
    const auto& values = entry.values[instanceName];
    for (uint64_t instanceId : entry.instanceIds) {
        try {
            KovaRequest request;
            request.begin(kInstantiate, instanceId);
            request.params().member(kInstName).putString(instanceName);
            {
                kova::r0main::KovaU64JsonArrayWriter array = request.params().member(kParamValues).beginArray();
                for (const auto& [name, value] : values) {
                    kova::r0main::KovaU64JsonObjectWriter object = array.element().beginObject();
                    object.member(kName).putString(name);
                    object.member(kValue).putValue(value);
                }
            }
            if (sendKovaRequest(instance_, request) != 0) {
                return false;
            }
            kova::r0main::KovaU64JsonReader result = request.resultReader();
            kova::r0main::KovaU64JsonObjectReader answer = result.openObject();
            const bool success = answer.readBoolMember(kSuccess);
            if (!answer.findMember(kErrors)) {
                return false;
            }
            // The errors are read to check the answer, and not used.
            answer.reader().openArray();
            if (!success) {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

}  // namespace hx
