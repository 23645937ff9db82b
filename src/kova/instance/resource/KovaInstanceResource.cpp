#include "kova/instance/resource/KovaInstanceResource.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaInstance.h"

namespace kova::r0main {

namespace {
constexpr KovaU64JsonStringConstant kGroup("group");
constexpr KovaU64JsonStringConstant kRscId("rscId");
constexpr KovaU64JsonStringConstant kRscIds("rscIds");
constexpr KovaU64JsonStringConstant kName("name");
constexpr KovaU64JsonStringConstant kData("data");
constexpr KovaU64JsonStringConstant kStrings("strings");
constexpr KovaU64JsonStringConstant kError("error");

uint64_t wordsOf(const ResourceInfo& info) {
    return (info.bitWidth + 63) / 64;
}

std::vector<uint64_t> u64ArrayArgument(KovaReceivedRequest& request, const KovaU64JsonStringConstant& name) {
    KovaValue value;
    request.getArg(name, value);
    return toU64List(value, name.name());
}

const ResourceEntry& lookup(const std::deque<ResourceEntry>& resources, uint64_t rscId) {
    if (rscId >= resources.size()) {
        throw KovaErrorExceptionCString(E_unknown_resource_id, "Unknown resource id.");
    }
    return resources[rscId];
}

std::string describe(const char* text, const char* args, const char* retType, const char* retText, const char* errors) {
    return std::string("{args:{instId:{description:'Opaque number uniquely identifying the target instance.',type:"
                       "'NumberU64'}") +
           args + "},description:'" + text + "',errors:[" + errors + "],retval:{description:'" + retText + "',type:'" +
           retType + "'}}";
}
}  // namespace

KovaInstanceResource::KovaInstanceResource(KovaInstance* instance) {
    if (instance != nullptr) {
        attachTo(*instance);
    }
}

void KovaInstanceResource::attachTo(KovaInstance& instance) {
    instance_ = &instance;
    instance.registerFunction(
        this, "resource_getList", &KovaInstanceResource::resource_getList,
        describe("Retrieves the static aspects of a resource. Debuggers usually call this function only once, after "
                 "connecting to the target. If neither \\'group\\' nor \\'rscId\\' arguments are specified, all "
                 "resources are returned.",
                 ",group:{description:'Only resources of this group.',optional:true,type:'String'},rscId:{"
                 "description:'Only this resource.',optional:true,type:'NumberU64'}",
                 "ResourceInfo[]", "Zero or more ResourceInfo Objects.",
                 "'E_unknown_instance_id','E_unknown_resource_id','E_unknown_resource_group'"));
    instance.registerFunction(
        this, "resource_getListOfResourceGroups", &KovaInstanceResource::resource_getListOfResourceGroups,
        describe("Gets the meta information of all resource groups. Each resource group has a name, a description, "
                 "and a list of ids of the resources in the group.",
                 "", "ResourceGroupInfo[]", "Zero or more ResourceGroupInfo Objects.", "'E_unknown_instance_id'"));
    instance.registerFunction(
        this, "resource_getResourceInfo", &KovaInstanceResource::resource_getResourceInfo,
        describe("Get the ResourceInfo object from a specific resource that belongs to a specific group.",
                 ",group:{description:'Group which the resource belongs to.',type:'String'},name:{description:"
                 "'Name of the resource.',type:'String'}",
                 "ResourceInfo",
                 "Object that contains the resource information for the specified instId, name and group name.",
                 "'E_unknown_resource_group','E_unknown_resource_name'"));
    instance.registerFunction(
        this, "resource_read", &KovaInstanceResource::resource_read,
        describe("Reads the values of a set of resources. The semantics are \\'peek\\' rather than architectural "
                 "read.",
                 ",rscIds:{description:'Resources to read, in order; an empty list gives an empty result.',type:"
                 "'NumberU64[]'}",
                 "ResourceReadResult", "Resource data, undefined bits, and errors.",
                 "'E_unknown_instance_id','E_unknown_resource_id'"));
    instance.registerFunction(
        this, "resource_write", &KovaInstanceResource::resource_write,
        describe("Writes values to a set of resources. The semantics are \\'poke\\' rather than architectural "
                 "write.",
                 ",rscIds:{description:'Resources to write, in order.',type:'NumberU64[]'},data:{description:"
                 "'Words of the numeric resources, ceil(bitWidth/64) each.',type:'NumberU64[]'},strings:{"
                 "description:'Values of the string resources.',optional:true,type:'String[]'}",
                 "ResourceWriteResult", "Write errors.",
                 "'E_unknown_instance_id','E_unknown_resource_id','E_data_size_error'"));
}

void KovaInstanceResource::beginResourceGroup(const std::string& name, const std::string& description,
                                              uint64_t subRscIdStart, const std::string& cname) {
    nextSubRscId_ = subRscIdStart;
    auto it = groupIndex_.find(name);
    if (it != groupIndex_.end()) {
        currentGroup_ = it->second;
        return;
    }
    groups_.push_back(ResourceGroupInfo{name, cname.empty() ? makeIdentifier(name) : cname, description, {}});
    currentGroup_ = groups_.size() - 1;
    groupIndex_[name] = currentGroup_;
}

ResourceEntry& KovaInstanceResource::addResource(const std::string& type, const std::string& name,
                                                 const std::string& description) {
    ResourceEntry& entry = resources_.emplace_back();
    ResourceInfo& info = entry.info;
    info.rscId = resources_.size() - 1;
    info.name = name;
    info.cname = makeIdentifier(name);
    info.description = description;
    info.type = type;
    info.subRscId = nextSubRscId_;
    if (nextSubRscId_ != ~uint64_t{0}) {
        ++nextSubRscId_;
    }
    if (currentGroup_ >= groups_.size()) {
        throw KovaInternalError(
            "Please call KovaInstanceResource::beginResourceGroup() before calling addResource(). All resources must "
            "be in (at least one) resource group.");
    }
    groups_[currentGroup_].rscIds.push_back(info.rscId);
    return entry;
}

void KovaInstanceResource::resource_getList(KovaReceivedRequest& request) {
    uint64_t rscId = ~uint64_t{0};
    std::string group;
    const bool hasId = request.getOptionalArg(kRscId, rscId);
    const bool hasGroup = request.getOptionalArg(kGroup, group);
    if (hasId && rscId >= resources_.size()) {
        throw KovaErrorExceptionCString(E_unknown_resource_id, "Unknown resource id.");
    }
    std::vector<uint64_t> ids;
    if (hasGroup) {
        auto it = groupIndex_.find(group);
        if (it == groupIndex_.end()) {
            throw KovaErrorExceptionCString(E_unknown_resource_group, "Unknown resource group.");
        }
        ids = groups_[it->second].rscIds;
    } else {
        for (const ResourceEntry& entry : resources_) {
            ids.push_back(entry.info.rscId);
        }
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter array = out.beginArray();
        for (uint64_t id : ids) {
            if (!hasId || id == rscId) {
                writeResourceInfo(array.element(), resources_[id].info);
            }
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceResource::resource_getListOfResourceGroups(KovaReceivedRequest& request) {
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter array = out.beginArray();
        for (const ResourceGroupInfo& group : groups_) {
            KovaU64JsonObjectWriter object = array.element().beginObject();
            object.member(kName).putString(group.name);
            object.member("cname").putString(group.cName);
            if (!group.description.empty()) {
                object.member("description").putString(group.description);
            }
            object.member("resourceList").putU64Array(group.rscIds);
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceResource::resource_getResourceInfo(KovaReceivedRequest& request) {
    std::string group;
    std::string name;
    request.getArg(kGroup, group);
    request.getArg(kName, name);
    auto it = groupIndex_.find(group);
    if (it == groupIndex_.end()) {
        throw KovaErrorExceptionCString(E_unknown_resource_group, "Unknown resource group.");
    }
    const ResourceInfo* found = nullptr;
    for (uint64_t id : groups_[it->second].rscIds) {
        if (resources_[id].info.name == name) {
            found = &resources_[id].info;
        }
    }
    if (found == nullptr) {
        throw KovaErrorExceptionCString(E_unknown_resource_name, "Unknown resource name.");
    }
    writeResourceInfo(request.beginResult(), *found);
    instance_->decoder().answer(request);
}

void KovaInstanceResource::resource_read(KovaReceivedRequest& request) {
    const std::vector<uint64_t> ids = u64ArrayArgument(request, kRscIds);
    ResourceReadResult result;
    for (uint64_t id : ids) {
        const ResourceEntry& entry = lookup(resources_, id);
        const ResourceInfo& info = entry.info;
        const size_t data = result.data.size();
        const size_t strings = result.strings.size();
        const size_t undefinedBefore = result.undefinedBits.size();
        const int32_t code = entry.read ? entry.read(info, result) : static_cast<int32_t>(E_not_implemented);
        if (code != 0) {
            result.error.push_back(id);
            result.error.push_back(static_cast<uint64_t>(static_cast<int64_t>(code)));
            result.data.resize(std::min(result.data.size(), data));
            result.strings.resize(std::min(result.strings.size(), strings));
            result.undefinedBits.resize(std::min(result.undefinedBits.size(), undefinedBefore));
        }
        if (info.type == "string") {
            result.strings.resize(strings + 1);
            continue;
        }
        result.data.resize(data + wordsOf(info));
        if (!result.undefinedBits.empty() && result.undefinedBits.size() != result.data.size()) {
            if (undefinedBefore == 0) {
                result.undefinedBits.insert(result.undefinedBits.begin(), data, 0);
            }
            result.undefinedBits.resize(result.data.size());
        }
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        object.member(kData).putU64Array(result.data);
        if (!result.strings.empty()) {
            writeStringArrayMember(object, kStrings, result.strings);
        }
        if (!result.undefinedBits.empty()) {
            object.member("undefinedBits").putU64Array(result.undefinedBits);
        }
        if (!result.error.empty()) {
            object.member(kError).putU64Array(result.error);
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceResource::resource_write(KovaReceivedRequest& request) {
    const std::vector<uint64_t> ids = u64ArrayArgument(request, kRscIds);
    const std::vector<uint64_t> data = u64ArrayArgument(request, kData);
    std::vector<std::string> strings;
    KovaValue stringsValue;
    if (request.getOptionalArg(kStrings, stringsValue)) {
        strings = toStringList(stringsValue, "strings");
    }
    std::vector<uint64_t> errors;
    size_t dataCursor = 0;
    size_t stringCursor = 0;
    for (uint64_t id : ids) {
        const ResourceEntry& entry = lookup(resources_, id);
        const ResourceInfo& info = entry.info;
        ResourceWriteValue value;
        const uint64_t n = wordsOf(info);
        if (info.type == "string") {
            if (stringCursor >= strings.size()) {
                throw KovaErrorExceptionCString(E_data_size_error, "Not enough strings for specified resources.");
            }
            value.string = &strings[stringCursor];
        } else if (info.type != "noValue") {
            if (n > data.size() - dataCursor) {
                throw KovaErrorExceptionCString(E_data_size_error, "Not enough data for specified resources.");
            }
            value.data = data.data() + dataCursor;
        }
        const int32_t code = entry.write ? entry.write(info, value) : static_cast<int32_t>(E_not_implemented);
        if (code != 0) {
            errors.push_back(id);
            errors.push_back(static_cast<uint64_t>(static_cast<int64_t>(code)));
        }
        if (info.type == "string") {
            ++stringCursor;
        } else {
            dataCursor = n > data.size() - dataCursor ? data.size() : dataCursor + n;
        }
    }
    KovaU64JsonObjectWriter object = request.beginResult().beginObject();
    if (!errors.empty()) {
        object.member(kError).putU64Array(errors);
    }
    object.end();
    instance_->decoder().answer(request);
}

}  // namespace kova::r0main
