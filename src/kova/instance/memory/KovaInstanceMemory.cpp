#include "kova/instance/memory/KovaInstanceMemory.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaInstance.h"

namespace kova::r0main {

namespace {
constexpr KovaU64JsonStringConstant kSpaceId("spaceId");
constexpr KovaU64JsonStringConstant kOutSpaceId("outSpaceId");
constexpr KovaU64JsonStringConstant kAddress("address");
constexpr KovaU64JsonStringConstant kByteWidth("byteWidth");
constexpr KovaU64JsonStringConstant kCount("count");
constexpr KovaU64JsonStringConstant kAttrib("attrib");
constexpr KovaU64JsonStringConstant kData("data");
constexpr KovaU64JsonStringConstant kError("error");
constexpr KovaU64JsonStringConstant kRequest("request");

// The buffers of this thread's last memory read, kept for the next: a debugger that reads large blocks again and
// again then gets memory that is already mapped instead of fresh pages at each read, of which the zero-filling
// and the faults would cost more than the copies. A read made from within a read's delegate uses its own.
struct ReadBuffers {
    MemoryReadResult result;
    KovaU64JsonWriter response;
    bool busy = false;
};
thread_local ReadBuffers readBuffers;

std::string hex(uint64_t value) {
    return formatU64(value, "0x%llx");
}

bool valueMatchesType(const KovaValue& value, const std::string& type) {
    static const std::map<uint32_t, const char*> names = {
        {Boolean, "Boolean"}, {NumberU64, "NumberU64"}, {NumberS64, "NumberS64"}, {NumberDouble, "NumberDouble"},
        {String, "String"},   {Array, "Array"},         {Object, "Object"},
    };
    auto it = names.find(value.type);
    return it != names.end() && type == it->second;
}

std::string describe(const char* text, const char* args, const char* retType, const char* errors) {
    return std::string("{args:{instId:{description:'Target instance id.',type:'NumberU64'}") + args +
           "},description:'" + text + "',errors:[" + errors + "],retval:{description:'',type:'" + retType + "'}}";
}

constexpr const char* kAccessErrors =
    "'E_unknown_instance_id','E_unknown_memory_space_id','E_data_size_error','E_address_out_of_range',"
    "'E_unaligned_access','E_unsupported_attribute_name','E_unsupported_attribute_value',"
    "'E_unsupported_attribute_combination'";
constexpr const char* kAccessArgs =
    ",spaceId:{description:'Memory space id.',type:'NumberU64'},address:{description:'Start address.',"
    "type:'NumberU64'},byteWidth:{description:'Bytes per element, a power of two.',type:'NumberU64'},"
    "count:{description:'Number of elements.',type:'NumberU64'},attrib:{description:'Transaction attributes that "
    "override the defaults of the space.',optional:true,type:'Map[String]Value'}";
}  // namespace

void writeMemorySpaceInfo(KovaU64JsonWriter& writer, const MemorySpaceInfo& info) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    object.member(kSpaceId).putU64(info.spaceId);
    object.member("name").putString(info.name);
    if (!info.description.empty()) {
        object.member("description").putString(info.description);
    }
    if (info.minAddr != 0) {
        object.member("minAddr").putU64(info.minAddr);
    }
    if (info.maxAddr != ~uint64_t{0}) {
        object.member("maxAddr").putU64(info.maxAddr);
    }
    if (info.canonicalMsn != ~uint64_t{0}) {
        object.member("canonicalMsn").putU64(info.canonicalMsn);
    }
    if (!info.endianness.empty()) {
        object.member("endianness").putString(info.endianness);
    }
    if (!info.attrib.empty()) {
        KovaU64JsonObjectWriter attrib = object.member("attrib").beginObject();
        for (const auto& [name, arg] : info.attrib) {
            writeArgumentInfo(attrib.member(name), arg);
        }
    }
    if (!info.attribDefaults.empty()) {
        KovaU64JsonObjectWriter defaults = object.member("attribDefaults").beginObject();
        for (const auto& [name, value] : info.attribDefaults) {
            defaults.member(name).putValue(value);
        }
    }
    if (info.supportedByteWidths != ~uint64_t{0}) {
        object.member("supportedByteWidths").putU64(info.supportedByteWidths);
    }
}

KovaInstanceMemory::KovaInstanceMemory(KovaInstance* instance) {
    if (instance != nullptr) {
        attachTo(*instance);
    }
}

void KovaInstanceMemory::attachTo(KovaInstance& instance) {
    instance_ = &instance;
    instance.registerFunction(
        this, "memory_getMemorySpaces", &KovaInstanceMemory::memory_getMemorySpaces,
        describe("Gets the memory spaces of this instance.", "", "MemorySpaceInfo[]", "'E_unknown_instance_id'"));
    instance.registerFunction(this, "memory_read", &KovaInstanceMemory::memory_read,
                              describe("Reads memory as a debugger peeks: the target\\'s own view, without side "
                                       "effects.",
                                       kAccessArgs, "MemoryReadResult", kAccessErrors));
    instance.registerFunction(
        this, "memory_write", &KovaInstanceMemory::memory_write,
        describe("Writes memory as a debugger pokes.",
                 (std::string(kAccessArgs) + ",data:{description:'The elements, lowest address in the lowest bits.',"
                                             "type:'NumberU64[]'}")
                     .c_str(),
                 "MemoryWriteResult", kAccessErrors));
    instance.registerFunction(
        this, "memory_translateAddress", &KovaInstanceMemory::memory_translateAddress,
        describe("Translates an address of one memory space into addresses of another.",
                 ",spaceId:{description:'Memory space of the address.',type:'NumberU64'},address:{description:"
                 "'Address to translate.',type:'NumberU64'},outSpaceId:{description:'Memory space to translate "
                 "into.',type:'NumberU64'}",
                 "MemoryAddressTranslationResult",
                 "'E_unknown_instance_id','E_unknown_memory_space_id','E_address_out_of_range',"
                 "'E_unsupported_translation'"));
    instance.registerFunction(this, "memory_getUsefulAddressTranslations",
                              &KovaInstanceMemory::memory_getUsefulAddressTranslations,
                              describe("Lists translations that memory_translateAddress supports.", "",
                                       "MemorySupportedAddressTranslationResult[]", "'E_unknown_instance_id'"));
    instance.registerFunction(
        this, "memory_getSidebandInfo", &KovaInstanceMemory::memory_getSidebandInfo,
        describe("Gets additional information about one address: all the space supports when request is absent, "
                 "else at least the named values.",
                 ",spaceId:{description:'Memory space id.',type:'NumberU64'},address:{description:'The address.',"
                 "type:'NumberU64'},attrib:{description:'Transaction attributes.',optional:true,type:"
                 "'Map[String]Value'},request:{description:'Names of the values wanted.',optional:true,type:"
                 "'String[]'}",
                 "Map[String]Value",
                 "'E_unknown_instance_id','E_unknown_memory_space_id','E_address_out_of_range',"
                 "'E_unaligned_access','E_unsupported_attribute_name','E_unsupported_attribute_value',"
                 "'E_unsupported_attribute_combination'"));
}

MemorySpaceInfo& KovaInstanceMemory::addMemorySpace(const std::string& name) {
    MemorySpaceInfo& space = spaces_.emplace_back();
    space.spaceId = spaces_.size() - 1;
    space.name = name;
    space.read = defaultRead_;
    space.write = defaultWrite_;
    return space;
}

AddressTranslation& KovaInstanceMemory::addAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                              const std::string& text) {
    return translations_.emplace_back(AddressTranslation{inSpaceId, outSpaceId, text, {}});
}

const MemorySpaceInfo& KovaInstanceMemory::spaceArgument(KovaReceivedRequest& request, const char* member) {
    uint64_t spaceId = 0;
    request.getArg(member == nullptr ? kSpaceId : kOutSpaceId, spaceId);
    return findSpace(spaceId);
}

const MemorySpaceInfo& KovaInstanceMemory::findSpace(uint64_t spaceId) const {
    if (spaceId >= spaces_.size()) {
        throw KovaErrorExceptionCString(E_unknown_memory_space_id, "Unknown memory space id.");
    }
    return spaces_[spaceId];
}

void KovaInstanceMemory::checkAddressInRange(const MemorySpaceInfo& space, uint64_t address) const {
    if (address < space.minAddr || address > space.maxAddr) {
        throw KovaErrorExceptionString(
            E_address_out_of_range,
            "address (" + hex(address) + ") must be within [" + hex(space.minAddr) + ".." + hex(space.maxAddr) + "]",
            {});
    }
}

void KovaInstanceMemory::checkAccess(KovaReceivedRequest& request, uint64_t address, uint64_t& byteWidth,
                                     uint64_t& count, bool write) {
    request.getArg(kByteWidth, byteWidth);
    if (byteWidth == 0 || (byteWidth & (byteWidth - 1)) != 0) {
        throw KovaErrorExceptionCString(E_data_size_error,
                                        write ? "byteWidth should be power of 2" : "byteWidth must be power of 2");
    }
    if (address % byteWidth != 0) {
        throw KovaErrorExceptionCString(E_unaligned_access, "address must be naturally aligned");
    }
    request.getArg(kCount, count);
    if (count == 0) {
        throw KovaErrorExceptionCString(E_data_size_error,
                                        write ? "Count should be non-zero" : "Count must be non-zero");
    }
    if (count > kMaxMemoryTransferBytes / byteWidth) {
        throw KovaErrorExceptionCString(E_data_size_error, "Transfer too large");
    }
}

KovaValueMap KovaInstanceMemory::readAttributes(KovaReceivedRequest& request, const MemorySpaceInfo& space,
                                                const char* nameText, const char* valueText) {
    KovaValueMap attrib;
    request.readOptionalValueMapArgument(kAttrib, attrib);
    checkAttributes(space, attrib, nameText, valueText);
    return attrib;
}

void KovaInstanceMemory::checkAttributes(const MemorySpaceInfo& space, const KovaValueMap& attrib, const char* nameText,
                                         const char* valueText) {
    for (const auto& [name, value] : attrib) {
        auto it = space.attrib.find(name);
        if (it == space.attrib.end()) {
            throw KovaErrorExceptionCString(E_unsupported_attribute_name, nameText);
        }
        if (!valueMatchesType(value, it->second.type)) {
            throw KovaErrorExceptionCString(E_unsupported_attribute_value, valueText);
        }
    }
}

void KovaInstanceMemory::memory_getMemorySpaces(KovaReceivedRequest& request) {
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter array = out.beginArray();
        for (const MemorySpaceInfo& space : spaces_) {
            writeMemorySpaceInfo(array.element(), space);
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceMemory::memory_read(KovaReceivedRequest& request) {
    const MemorySpaceInfo& space = spaceArgument(request, nullptr);
    uint64_t address = 0;
    request.getArg(kAddress, address);
    checkAddressInRange(space, address);
    uint64_t byteWidth = 0;
    uint64_t count = 0;
    checkAccess(request, address, byteWidth, count, false);
    const KovaValueMap attrib =
        readAttributes(request, space, "Unsupported attribute name.", "Unsupported attribute value.");
    MemoryReadResult fresh;
    KovaU64JsonWriter freshResponse;
    const bool kept = !readBuffers.busy;
    MemoryReadResult& result = kept ? readBuffers.result : fresh;
    KovaU64JsonWriter& response = kept ? readBuffers.response : freshResponse;
    result.data.clear();
    result.error.clear();
    // The answer is begun before the delegate runs, so that it can read straight into its data array. Nothing of
    // it is sent unless the delegate succeeds; a failure answers with an error, which starts afresh.
    request.swapResponseBuffer(response);
    if (kept) {
        readBuffers.busy = true;
    }
    struct GiveBack {
        KovaReceivedRequest& request;
        KovaU64JsonWriter& response;
        MemoryReadResult& result;
        bool kept;
        ~GiveBack() {
            result.inPlace = {};
            request.swapResponseBuffer(response);
            if (kept) {
                readBuffers.busy = false;
            }
        }
    } giveBack{request, response, result, kept};
    const size_t words = static_cast<size_t>((byteWidth * count + 7) / 8);
    KovaU64JsonWriter& out = request.beginResult();
    out.reserve(words + 16);
    KovaU64JsonObjectWriter object = out.beginObject();
    object.member(kData);
    const size_t arrayAt = out.size();
    result.inPlace = {out.beginU64ArrayInPlace(words), words, false};

    const int32_t code = space.read ? space.read(space, address, byteWidth, count, attrib, result)
                                    : static_cast<int32_t>(E_not_implemented);
    if (code != 0) {
        object.detach();
        throw KovaErrorExceptionCString(code, "Failed to read memory");
    }
    if (result.inPlace.written) {
        out.commitWords(words);
    } else {
        out.truncate(arrayAt);
        out.putU64Array(result.data);
    }
    if (!result.error.empty()) {
        object.member(kError).putU64Array(result.error);
    }
    object.end();
    instance_->decoder().answer(request);
}

void KovaInstanceMemory::memory_write(KovaReceivedRequest& request) {
    const MemorySpaceInfo& space = spaceArgument(request, nullptr);
    uint64_t address = 0;
    request.getArg(kAddress, address);
    checkAddressInRange(space, address);
    uint64_t byteWidth = 0;
    uint64_t count = 0;
    checkAccess(request, address, byteWidth, count, true);
    const KovaValueMap attrib =
        readAttributes(request, space, "Unsupported attribute name.", "Unsupported attribute value.");
    KovaValue dataValue;
    request.getArg(kData, dataValue);
    const std::vector<uint64_t> data = toU64List(dataValue, "data");
    const uint64_t words = (byteWidth * count + 7) / 8;
    if (data.size() < words) {
        throw KovaErrorExceptionCString(E_data_size_error, "Not enough data");
    }
    MemoryWriteResult result;
    const int32_t code = space.write ? space.write(space, address, byteWidth, count, attrib, data, result)
                                     : static_cast<int32_t>(E_not_implemented);
    if (code != 0) {
        throw KovaErrorExceptionCString(code, "Failed to write memory");
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        if (!result.error.empty()) {
            object.member(kError).putU64Array(result.error);
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceMemory::memory_translateAddress(KovaReceivedRequest& request) {
    const MemorySpaceInfo& space = spaceArgument(request, nullptr);
    spaceArgument(request, "outSpaceId");
    uint64_t outSpaceId = 0;
    request.getArg(kOutSpaceId, outSpaceId);
    uint64_t address = 0;
    request.getArg(kAddress, address);
    checkAddressInRange(space, address);
    for (const AddressTranslation& row : translations_) {
        if (row.inSpaceId == space.spaceId && row.outSpaceId == outSpaceId) {
            std::vector<uint64_t> result;
            const int32_t code = row.translate ? row.translate(space.spaceId, address, outSpaceId, result)
                                               : static_cast<int32_t>(E_not_implemented);
            if (code != 0) {
                throw KovaErrorExceptionCString(code, "Failed to translate address");
            }
            KovaU64JsonObjectWriter object = request.beginResult().beginObject();
            object.member(kAddress).putU64Array(result);
            object.end();
            instance_->decoder().answer(request);
            return;
        }
    }
    throw KovaErrorExceptionCString(E_unsupported_translation, "Unsupported translation.");
}

void KovaInstanceMemory::memory_getUsefulAddressTranslations(KovaReceivedRequest& request) {
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter array = out.beginArray();
        for (const AddressTranslation& row : translations_) {
            KovaU64JsonObjectWriter object = array.element().beginObject();
            object.member("inSpaceId").putU64(row.inSpaceId);
            object.member(kOutSpaceId).putU64(row.outSpaceId);
            object.member("description").putString(row.description);
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceMemory::memory_getSidebandInfo(KovaReceivedRequest& request) {
    // Every argument is read before any is checked.
    uint64_t spaceId = 0;
    request.getArg(kSpaceId, spaceId);
    uint64_t address = 0;
    request.getArg(kAddress, address);
    KovaValueMap attrib;
    request.readOptionalValueMapArgument(kAttrib, attrib);
    std::vector<std::string> wanted;
    KovaValue wantedValue;
    if (request.getOptionalArg(kRequest, wantedValue)) {
        wanted = toStringList(wantedValue, "request");
    }
    const MemorySpaceInfo& space = findSpace(spaceId);
    checkAddressInRange(space, address);
    checkAttributes(space, attrib, "Invalid attribute.", "Invalid attribute.");
    KovaValueMap result;
    const int32_t code = space.sideband ? space.sideband(space, address, attrib, wanted, result) : 0;
    if (code != 0) {
        throw KovaErrorExceptionCString(code, "Failed to get sideband info.");
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        for (const auto& [name, value] : result) {
            object.member(name).putValue(value);
        }
    }
    instance_->decoder().answer(request);
}

}  // namespace kova::r0main
