#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kova/codec/KovaRecords.h"

namespace kova::r0main {

class KovaInstance;
class KovaReceivedRequest;
class KovaU64JsonWriter;

struct ResourceReadResult {
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    std::vector<uint64_t> undefinedBits;
    std::vector<uint64_t> error;
};

// What a write delegate receives: the resource's words, or its string; neither for a no-value resource.
struct ResourceWriteValue {
    const uint64_t* data = nullptr;
    const std::string* string = nullptr;
};

using ResourceReadDelegate = std::function<int32_t(const ResourceInfo& info, ResourceReadResult& result)>;
using ResourceWriteDelegate = std::function<int32_t(const ResourceInfo& info, const ResourceWriteValue& value)>;

// One resource of the add-on: its description and the owner's access functions.
struct ResourceEntry {
    ResourceInfo info;
    ResourceReadDelegate read;
    ResourceWriteDelegate write;
};

struct ResourceGroupInfo {
    std::string name;
    std::string cName;
    std::string description;
    std::vector<uint64_t> rscIds;
};

// The registers and parameters of one instance, in groups. One thread at a time.
class KovaInstanceResource {
public:
    explicit KovaInstanceResource(KovaInstance* instance);
    void attachTo(KovaInstance& instance);

    // Opens a new group or reselects one of that name (whose description and cname then stay).
    void beginResourceGroup(const std::string& name, const std::string& description, uint64_t subRscIdStart,
                            const std::string& cname);
    // The new resource, in the current group; the reference stays valid when more are added.
    ResourceEntry& addResource(const std::string& type, const std::string& name, const std::string& description);

private:
    void resource_getList(KovaReceivedRequest& request);
    void resource_getListOfResourceGroups(KovaReceivedRequest& request);
    void resource_getResourceInfo(KovaReceivedRequest& request);
    void resource_read(KovaReceivedRequest& request);
    void resource_write(KovaReceivedRequest& request);

    KovaInstance* instance_ = nullptr;
    std::deque<ResourceEntry> resources_;
    std::vector<ResourceGroupInfo> groups_;
    std::map<std::string, size_t> groupIndex_;
    size_t currentGroup_ = ~size_t{0};
    uint64_t nextSubRscId_ = ~uint64_t{0};
};

}  // namespace kova::r0main
