#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kova/codec/KovaValue.h"
#include "kova/instance/event/KovaEventRecords.h"

namespace kova::r0main {

class KovaInstance;
class KovaReceivedRequest;

// The largest memory transfer a client may ask for, in bytes; larger ones are refused before anything is sized.
constexpr uint64_t kMaxMemoryTransferBytes = 64ULL << 20;

struct MemoryReadResult {
    std::vector<uint64_t> data;
    std::vector<uint64_t> error;
    // The place that the add-on keeps for the data words in its answer, so that a large read is written once. A
    // delegate may write all `count` words there (with zeros past what it read) instead of filling data, and then
    // sets `written`; one that does not know of it fills data as always.
    struct Place {
        uint64_t* words = nullptr;
        size_t count = 0;
        bool written = false;
    } inPlace;
};

struct MemoryWriteResult {
    std::vector<uint64_t> error;
};

struct MemorySpaceInfo;

// The owner's access functions; each answers a Kova error code, 0 for success. Data words carry the elements with
// the lowest address in the lowest bits.
using MemoryReadDelegate = std::function<int32_t(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth,
                                                 uint64_t count, const KovaValueMap& attrib, MemoryReadResult& result)>;
using MemoryWriteDelegate =
    std::function<int32_t(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count,
                          const KovaValueMap& attrib, const std::vector<uint64_t>& data, MemoryWriteResult& result)>;
using MemorySidebandDelegate =
    std::function<int32_t(const MemorySpaceInfo& space, uint64_t address, const KovaValueMap& attrib,
                          const std::vector<std::string>& request, KovaValueMap& result)>;
using AddressTranslateDelegate =
    std::function<int32_t(uint64_t inSpaceId, uint64_t address, uint64_t outSpaceId, std::vector<uint64_t>& result)>;

struct MemorySpaceInfo {
    uint64_t spaceId = 0;
    std::string name;
    std::string description;
    uint64_t minAddr = 0;
    uint64_t maxAddr = ~uint64_t{0};
    uint64_t canonicalMsn = ~uint64_t{0};
    std::string endianness;
    std::map<std::string, ArgumentInfo> attrib;
    KovaValueMap attribDefaults;
    uint64_t supportedByteWidths = ~uint64_t{0};
    MemoryReadDelegate read;
    MemoryWriteDelegate write;
    MemorySidebandDelegate sideband;
};

struct AddressTranslation {
    uint64_t inSpaceId = 0;
    uint64_t outSpaceId = 0;
    std::string description;
    AddressTranslateDelegate translate;
};

void writeMemorySpaceInfo(KovaU64JsonWriter& writer, const MemorySpaceInfo& info);

// Memory access of one instance: checks each request and hands it to the space's delegates. One thread at a time,
// the thread that handles the instance's messages.
class KovaInstanceMemory {
public:
    explicit KovaInstanceMemory(KovaInstance* instance);
    void attachTo(KovaInstance& instance);

    void setDefaultReadDelegate(MemoryReadDelegate delegate) { defaultRead_ = std::move(delegate); }
    void setDefaultWriteDelegate(MemoryWriteDelegate delegate) { defaultWrite_ = std::move(delegate); }
    // The reference stays valid when more spaces are added.
    MemorySpaceInfo& addMemorySpace(const std::string& name);
    AddressTranslation& addAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId, const std::string& text);

private:
    const MemorySpaceInfo& spaceArgument(KovaReceivedRequest& request, const char* member);
    // E_unknown_memory_space_id for an id beyond the table.
    const MemorySpaceInfo& findSpace(uint64_t spaceId) const;
    void checkAddressInRange(const MemorySpaceInfo& space, uint64_t address) const;
    // Width, alignment, count and size checks shared by reads and writes.
    void checkAccess(KovaReceivedRequest& request, uint64_t address, uint64_t& byteWidth, uint64_t& count, bool write);
    KovaValueMap readAttributes(KovaReceivedRequest& request, const MemorySpaceInfo& space, const char* nameText,
                                const char* valueText);
    // Every attribute must be declared by the space, with a value of its type; the first that is not ends the request.
    static void checkAttributes(const MemorySpaceInfo& space, const KovaValueMap& attrib, const char* nameText,
                                const char* valueText);

    void memory_getMemorySpaces(KovaReceivedRequest& request);
    void memory_read(KovaReceivedRequest& request);
    void memory_write(KovaReceivedRequest& request);
    void memory_translateAddress(KovaReceivedRequest& request);
    void memory_getUsefulAddressTranslations(KovaReceivedRequest& request);
    void memory_getSidebandInfo(KovaReceivedRequest& request);

    KovaInstance* instance_ = nullptr;
    std::deque<MemorySpaceInfo> spaces_;
    std::vector<AddressTranslation> translations_;
    MemoryReadDelegate defaultRead_;
    MemoryWriteDelegate defaultWrite_;
};

}  // namespace kova::r0main
