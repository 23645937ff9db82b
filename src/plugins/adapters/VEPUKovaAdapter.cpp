#include "plugins/adapters/VEPUKovaAdapter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <set>

#include "checkpoint/DOVStreamInterface.h"
#include "interfaces/checkpoint/CheckpointInterface.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaRecords.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/checkpoint/KovaInstanceCheckpoint.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/instance/resource/KovaInstanceResource.h"
#include "plugins/adapters/TQXEventStream.h"
#include "trace/ComponentTrace.h"

namespace hx {

namespace {

using namespace kova::r0main;
using nubix::VEPU_STATUS_OK;
using nubix::VEPUReturn_t;

// Instances that carry an adapter; the manager consults it before attaching a second one.
struct AdaptedInstances {
    std::mutex mutex;  // guards instances
    std::set<const KovaInstance*> instances;
};

AdaptedInstances& adaptedInstances() {
    static AdaptedInstances adapted;
    return adapted;
}

void markAdapted(const KovaInstance& instance, bool adapted) {
    AdaptedInstances& all = adaptedInstances();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (adapted) {
        all.instances.insert(&instance);
    } else {
        all.instances.erase(&instance);
    }
}

uint64_t wordsOf(uint64_t bitWidth) {
    return (bitWidth + 63) / 64;
}

// A number as the word vector of a resource of bitWidth bits: the top word masked to the width.
std::vector<uint64_t> numberWords(uint64_t value, uint64_t bitWidth) {
    std::vector<uint64_t> words(wordsOf(bitWidth), 0);
    if (!words.empty()) {
        words[0] = value;
        if (bitWidth % 64 != 0 && words.size() == 1) {
            words[0] &= (uint64_t{1} << (bitWidth % 64)) - 1;
        }
    }
    return words;
}

// Reads a whole VEPU table in chunks of n records. call(start, desired, delivered, records) returns the status.
// The delivered count is zeroed before each call, since a target that refuses need not write it, and never taken
// beyond what was asked for.
template <class Record, class Call>
std::vector<Record> fetchAll(uint32_t n, Call call) {
    std::vector<Record> records;
    if (n == 0) {
        return records;
    }
    records.resize(size_t{n} + 1);
    size_t read = 0;
    for (;;) {
        const auto desired = static_cast<uint32_t>(std::min<size_t>(records.size() - read, UINT32_MAX));
        uint32_t delivered = 0;
        const VEPUReturn_t status = call(static_cast<uint32_t>(read), desired, &delivered, records.data() + read);
        delivered = std::min(delivered, desired);
        read += delivered;
        if (delivered < desired || status != VEPU_STATUS_OK || read >= UINT32_MAX - n) {
            break;
        }
        records.resize(records.size() + n);
    }
    records.resize(read);
    return records;
}

std::string text(const char* field) {
    return std::string(field, strnlen(field, nubix::VEPU_TEXT_FIELD_SIZE));
}

const char* rwModeOf(uint32_t attribute) {
    switch (attribute) {
    case nubix::VEPU_REG_READ_ONLY:
    case nubix::VEPU_REG_READ_ONLY_RESTRICTED:
        return "r";
    case nubix::VEPU_REG_WRITE_ONLY:
    case nubix::VEPU_REG_READ_WRITE_RESTRICTED:
        return "w";
    default:
        return "";
    }
}

int32_t mapVepuStatusToKova(VEPUReturn_t status) {
    switch (status) {
    case VEPU_STATUS_OK:
        return E_ok;
    case nubix::VEPU_STATUS_GeneralError:
    case nubix::VEPU_STATUS_ArgNotSupported:
    case nubix::VEPU_STATUS_PermissionDenied:
        return E_error_memory_abort;
    default:
        return E_internal_error;
    }
}

// Whether byteWidth * count bytes stay within the transfer limit, computed without overflow.
bool transferFits(uint64_t byteWidth, uint64_t count) {
    return byteWidth == 0 || count <= kMaxMemoryTransferBytes / byteWidth;
}

// Lists the units from done on as failed with code; when the list would pass the transfer limit, the code
// itself is the answer instead (an abort when the target reported success).
int32_t listFailedUnits(std::vector<uint64_t>& error, uint64_t address, uint64_t byteWidth, uint64_t done,
                        uint64_t count, int32_t code) {
    const uint64_t failed = count - done;
    if (failed > kMaxMemoryTransferBytes / 16) {
        return code == E_ok ? static_cast<int32_t>(E_error_memory_abort) : code;
    }
    error.reserve(error.size() + failed * 2);
    for (uint64_t i = done; i < count; ++i) {
        error.push_back(address + i * byteWidth);
        error.push_back(static_cast<uint64_t>(static_cast<uint32_t>(code)));
    }
    return E_ok;
}

// Publishes object under suffix unless the instance has published that suffix already (a component's own
// instance may have), which would throw.
template <class T>
void publish(KovaInstance& instance, const char* suffix, T* object, const char* description) {
    if (object != nullptr && instance.findCppInterface(suffix) == nullptr) {
        instance.registerCppInterface<T>(suffix, object, description);
    }
}

// The largest number of 16-character parts that offset128 can address.
constexpr uint32_t kMaxStringParts = 65536;

}  // namespace

bool hasAdapterAttached(const KovaInstance& instance) {
    AdaptedInstances& all = adaptedInstances();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.instances.count(&instance) != 0;
}

std::vector<nubix::VEPUTargetInfo_t> VEPUKovaAdapter::fetchTargetInfos(nubix::VEPUSimulation& simulation,
                                                                       uint32_t chunk) {
    return fetchAll<nubix::VEPUTargetInfo_t>(
        chunk, [&](uint32_t start, uint32_t desired, uint32_t* delivered, nubix::VEPUTargetInfo_t* records) {
            return simulation.GetTargetInfos(start, desired, records, delivered);
        });
}

VEPUKovaAdapter::VEPUKovaAdapter(KovaInstance& instance, nubix::RQInterface* component,
                                 v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                                 const nubix::VEPUTargetInfo_t* targetInfo, const AdapterSwitches& switches)
    : vepu_(nubix::obtain<nubix::VEPU>(component)),
      trace_(nubix::obtain<TQX::v1::ComponentTraceInterface>(component)),
      instance_(instance),
      scheduler_(scheduler),
      switches_(switches) {
    KovaInstanceBuilder& builder = instance_.getBuilder();
    if (vepu_ != nullptr) {
        nubix::VEPUTargetFeatures_t features;
        uint32_t memoryChunk = 8;
        uint32_t registerChunk = 128;
        if (vepu_->VEPUXfaceGetFeatures(&features) == VEPU_STATUS_OK) {
            memoryChunk = features.nrMemSpaces;
            registerChunk = features.nrRegisterGroups;
        }
        uint32_t parameterChunk = 16;
        if (targetInfo != nullptr) {
            parameterChunk = std::max(parameterChunk, targetInfo->numberOfParameters);
        }
        if (switches_.registerGroups) {
            setUpRegisters(builder, registerChunk);
        }
        if (switches_.parameters) {
            setUpParameters(builder, parameterChunk);
        }
        if (switches_.memorySpaces) {
            setUpMemory(memoryChunk);
        }
        if (switches_.checkpoint) {
            setUpCheckpoint(component);
        }
        publish<nubix::RQInterface>(instance_, "VEPU", vepu_, "VEPU Interface");
    }
    if (switches_.instanceProperties && targetInfo != nullptr) {
        setUpProperties(*targetInfo);
    }
    if (switches_.traceEventStreams && trace_ != nullptr) {
        setUpTrace();
    }
    if (scheduler_ != nullptr) {
        publish<v1_scheduler::SchedulerInterfaceForComponents>(
            instance_, "SchedulerInterfaceForComponents", scheduler_,
            "Get C++ host-pointer to hx::SchedulerInterfaceForComponents.");
    }
    markAdapted(instance_, true);
}

VEPUKovaAdapter::~VEPUKovaAdapter() {
    markAdapted(instance_, false);
}

// ---- registers

struct VEPUKovaAdapter::TreeState {
    const std::vector<nubix::VEPURegInfo_t>& group;
    std::unordered_map<uint32_t, size_t> byNumber;  // regNumber -> first index in the group
    std::set<uint32_t> components;                  // added already as a component of a compound register
    std::vector<uint32_t> path;                     // compound registers being expanded
};

void VEPUKovaAdapter::setUpRegisters(KovaInstanceBuilder& builder, uint32_t chunk) {
    builder.setDefaultResourceReadDelegate(
        [this](const ResourceInfo& info, ResourceReadResult& result) { return readRegister(info, result); });
    builder.setDefaultResourceWriteDelegate(
        [this](const ResourceInfo& info, const ResourceWriteValue& value) { return writeRegister(info, value); });
    const auto groups = fetchAll<nubix::VEPURegGroup_t>(
        chunk, [this](uint32_t start, uint32_t desired, uint32_t* delivered, nubix::VEPURegGroup_t* records) {
            return vepu_->VEPURegGetGroups(start, desired, delivered, records);
        });
    for (const nubix::VEPURegGroup_t& group : groups) {
        builder.beginResourceGroup(text(group.name), text(group.description), kNoId, "");
        const auto registers = fetchAll<nubix::VEPURegInfo_t>(
            group.numRegsInGroup,
            [this, &group](uint32_t start, uint32_t desired, uint32_t* delivered, nubix::VEPURegInfo_t* records) {
                return vepu_->VEPURegGetMap(group.groupID, start, desired, delivered, records);
            });
        TreeState state{registers, {}, {}, {}};
        for (size_t i = 0; i < registers.size(); ++i) {
            state.byNumber.emplace(registers[i].regNumber, i);
        }
        for (const nubix::VEPURegInfo_t& reg : registers) {
            addRegisterTree(builder, reg, state, kNoId);
        }
    }
}

void VEPUKovaAdapter::addRegisterTree(KovaInstanceBuilder& builder, const nubix::VEPURegInfo_t& reg, TreeState& state,
                                      uint64_t parent) {
    if (state.components.count(reg.regNumber) != 0) {
        return;
    }
    const uint64_t rscId = addRegisterResource(builder, reg, parent);
    if (reg.details.type == nubix::VEPU_REGTYPE_Compound) {
        // Only the numbers the target delivered count; a compound register on the current path is not entered
        // again, which ends registers that contain themselves.
        std::vector<uint32_t> parts(reg.details.count, 0);
        uint32_t delivered = 0;
        if (!parts.empty()) {
            vepu_->VEPURegGetCompound(reg.regNumber, 0, reg.details.count, &delivered, parts.data());
        }
        parts.resize(std::min<size_t>(delivered, parts.size()));
        state.path.push_back(reg.regNumber);
        for (uint32_t number : parts) {
            const auto found = state.byNumber.find(number);
            if (found == state.byNumber.end() ||
                std::find(state.path.begin(), state.path.end(), number) != state.path.end()) {
                continue;
            }
            addRegisterTree(builder, state.group[found->second], state, rscId);
        }
        state.path.pop_back();
    }
    if (parent != kNoId) {
        state.components.insert(reg.regNumber);
    }
}

uint64_t VEPUKovaAdapter::addRegisterResource(KovaInstanceBuilder& builder, const nubix::VEPURegInfo_t& reg,
                                              uint64_t parent) {
    const bool isString = reg.display == nubix::VEPU_REGTYPE_STRING;
    ResourceEntry& entry = isString
                               ? builder.addStringRegister(text(reg.name), text(reg.description))
                               : builder.addRegister(text(reg.name), reg.bitsWide, text(reg.description), kNoId, kNoId);
    ResourceInfo& info = entry.info;
    info.rwMode = rwModeOf(reg.attribute);
    info.subRscId = reg.regNumber;
    for (uint32_t i = 0; i < reg.numSymbols && reg.symbols != nullptr; ++i) {
        const char* symbol = reg.symbols[i] != nullptr ? reg.symbols[i] : "";
        EnumElementInfo element;
        element.symbol = symbol;
        element.value = isString ? KovaValue(std::string(symbol)) : KovaValue::fromU64(i);
        info.enums.push_back(std::move(element));
    }
    if (isString) {
        entry.read = [this](const ResourceInfo& i, ResourceReadResult& r) { return readStringRegister(i, r); };
        entry.write = [this](const ResourceInfo& i, const ResourceWriteValue& v) { return writeStringRegister(i, v); };
    } else {
        if (reg.display == nubix::VEPU_REGTYPE_INT) {
            info.type = "numericSigned";
        } else if (reg.display == nubix::VEPU_REGTYPE_FLOAT) {
            info.type = "numericFp";
        }
        info.registerInfo.lsbOffset = reg.lsbOffset;
        if (reg.bitsWide == 0) {
            entry.read = [this](const ResourceInfo& i, ResourceReadResult& r) { return readEmptyRegister(i, r); };
        } else if (reg.bitsWide > 128) {
            entry.read = [this](const ResourceInfo& i, ResourceReadResult& r) { return readWideRegister(i, r); };
            entry.write = [this](const ResourceInfo& i, const ResourceWriteValue& v) {
                return writeWideRegister(i, v);
            };
        }
    }
    if (parent != kNoId) {
        info.parentRscId = parent;
    }
    return info.rscId;
}

int32_t VEPUKovaAdapter::readParts(const ResourceInfo& info, ResourceReadResult& result, uint32_t parts) {
    std::vector<nubix::VEPUReg_t> regs(parts);
    for (uint32_t k = 0; k < parts; ++k) {
        regs[k].regNumber = static_cast<uint32_t>(info.subRscId);
        regs[k].offset128 = static_cast<uint16_t>(k);
    }
    uint32_t read = 0;
    const VEPUReturn_t status = vepu_->VEPURegRead(parts, regs.data(), &read, 1);
    const size_t start = result.data.size();
    for (const nubix::VEPUReg_t& reg : regs) {
        uint64_t words[2];
        std::memcpy(words, reg.bytes, sizeof words);
        result.data.push_back(words[0]);
        result.data.push_back(words[1]);
    }
    result.data.resize(start + wordsOf(info.bitWidth));
    return status == VEPU_STATUS_OK ? static_cast<int32_t>(E_ok) : static_cast<int32_t>(E_error_reading_resource);
}

int32_t VEPUKovaAdapter::readRegister(const ResourceInfo& info, ResourceReadResult& result) {
    return readParts(info, result, 1);
}

int32_t VEPUKovaAdapter::readWideRegister(const ResourceInfo& info, ResourceReadResult& result) {
    return readParts(info, result, static_cast<uint32_t>((wordsOf(info.bitWidth) + 1) / 2));
}

int32_t VEPUKovaAdapter::readEmptyRegister(const ResourceInfo& /*info*/, ResourceReadResult& /*result*/) {
    uint32_t read = 0;
    nubix::VEPUReg_t none;
    return vepu_->VEPURegRead(0, &none, &read, 1) == VEPU_STATUS_OK ? static_cast<int32_t>(E_ok)
                                                                    : static_cast<int32_t>(E_error_reading_resource);
}

int32_t VEPUKovaAdapter::readStringRegister(const ResourceInfo& info, ResourceReadResult& result) {
    std::string value;
    VEPUReturn_t status = VEPU_STATUS_OK;
    for (uint32_t k = 0;; ++k) {
        if (k == kMaxStringParts) {
            // offset128 cannot address a further part: the text has no end that can be read.
            return E_error_reading_resource;
        }
        nubix::VEPUReg_t reg;
        reg.regNumber = static_cast<uint32_t>(info.subRscId);
        reg.offset128 = static_cast<uint16_t>(k);
        uint32_t read = 0;
        status = vepu_->VEPURegRead(1, &reg, &read, 1);
        const size_t length = strnlen(reinterpret_cast<const char*>(reg.bytes), sizeof reg.bytes);
        value.append(reinterpret_cast<const char*>(reg.bytes), length);
        if (length < sizeof reg.bytes) {
            break;
        }
    }
    result.strings.push_back(std::move(value));
    return status == VEPU_STATUS_OK ? static_cast<int32_t>(E_ok) : static_cast<int32_t>(E_error_reading_resource);
}

int32_t VEPUKovaAdapter::writeParts(const ResourceInfo& info, const ResourceWriteValue& value, uint32_t parts) {
    const uint64_t words = wordsOf(info.bitWidth);
    std::vector<nubix::VEPUReg_t> regs(parts);
    for (uint32_t k = 0; k < parts; ++k) {
        regs[k].regNumber = static_cast<uint32_t>(info.subRscId);
        regs[k].offset128 = static_cast<uint16_t>(k);
        for (uint64_t half = 0; half < 2; ++half) {
            const uint64_t index = uint64_t{k} * 2 + half;
            if (value.data != nullptr && index < words) {
                std::memcpy(regs[k].bytes + half * 8, &value.data[index], 8);
            }
        }
    }
    uint32_t written = 0;
    const VEPUReturn_t status = vepu_->VEPURegWrite(parts, regs.data(), &written, 1);
    return status == VEPU_STATUS_OK ? static_cast<int32_t>(E_ok) : static_cast<int32_t>(E_error_writing_resource);
}

int32_t VEPUKovaAdapter::writeRegister(const ResourceInfo& info, const ResourceWriteValue& value) {
    return writeParts(info, value, 1);
}

int32_t VEPUKovaAdapter::writeWideRegister(const ResourceInfo& info, const ResourceWriteValue& value) {
    return writeParts(info, value, static_cast<uint32_t>((wordsOf(info.bitWidth) + 1) / 2));
}

int32_t VEPUKovaAdapter::writeStringRegister(const ResourceInfo& info, const ResourceWriteValue& value) {
    const std::string empty;
    const std::string& textValue = value.string != nullptr ? *value.string : empty;
    const size_t parts = (textValue.size() + 16) / 16;
    if (parts > kMaxStringParts) {
        return E_error_writing_resource;
    }
    std::vector<nubix::VEPUReg_t> regs(parts);
    for (size_t k = 0; k < parts; ++k) {
        regs[k].regNumber = static_cast<uint32_t>(info.subRscId);
        regs[k].offset128 = static_cast<uint16_t>(k);
        const size_t begin = k * 16;
        const size_t length = std::min<size_t>(16, textValue.size() > begin ? textValue.size() - begin : 0);
        std::memcpy(regs[k].bytes, textValue.data() + begin, length);
    }
    uint32_t written = 0;
    const VEPUReturn_t status = vepu_->VEPURegWrite(static_cast<uint32_t>(parts), regs.data(), &written, 1);
    return status == VEPU_STATUS_OK ? static_cast<int32_t>(E_ok) : static_cast<int32_t>(E_error_writing_resource);
}

// ---- parameters

void VEPUKovaAdapter::setUpParameters(KovaInstanceBuilder& builder, uint32_t chunk) {
    const auto parameters = fetchAll<nubix::VEPUParameterInfo_t>(
        chunk, [this](uint32_t start, uint32_t desired, uint32_t* delivered, nubix::VEPUParameterInfo_t* records) {
            return vepu_->VEPUGetParameters(start, desired, delivered, records);
        });
    if (parameters.empty()) {
        return;
    }
    builder.setDefaultResourceReadDelegate(
        [this](const ResourceInfo& info, ResourceReadResult& result) { return readParameter(info, result); });
    builder.setDefaultResourceWriteDelegate(
        [this](const ResourceInfo& info, const ResourceWriteValue& value) { return writeParameter(info, value); });
    builder.beginResourceGroup("Parameters", "Group containing parameters of this component.", kNoId, "");
    for (const nubix::VEPUParameterInfo_t& parameter : parameters) {
        const std::string description = text(parameter.description);
        if (description == "null") {
            continue;
        }
        const std::string name = text(parameter.name);
        ResourceEntry* entry = nullptr;
        if (parameter.dataType == nubix::VEPU_PARAM_STRING) {
            entry = &builder.addStringParameter(name, description);
            entry->info.parameterInfo.defaultString = text(parameter.defaultString);
            entry->read = [this](const ResourceInfo& i, ResourceReadResult& r) { return readStringParameter(i, r); };
            entry->write = [this](const ResourceInfo& i, const ResourceWriteValue& v) {
                return writeStringParameter(i, v);
            };
        } else if (parameter.dataType == nubix::VEPU_PARAM_BOOL) {
            entry = &builder.addParameter(name, 1, description);
            entry->info.parameterInfo.defaultData = {parameter.defaultValue != 0 ? 1U : 0U};
        } else {
            entry = &builder.addParameter(name, 64, description);
            if (parameter.minValue < parameter.maxValue && parameter.minValue < 0) {
                entry->info.type = "numericSigned";
            }
            entry->info.parameterInfo.defaultData = numberWords(static_cast<uint64_t>(parameter.defaultValue), 64);
            entry->info.parameterInfo.min = numberWords(static_cast<uint64_t>(parameter.minValue), 64);
            entry->info.parameterInfo.max = numberWords(static_cast<uint64_t>(parameter.maxValue), 64);
        }
        entry->info.subRscId = parameter.id;
        entry->info.parameterInfo.initOnly = parameter.isRunTime == 0;
        if (entry->info.parameterInfo.initOnly) {
            entry->info.rwMode = "r";
        }
    }
}

int32_t VEPUKovaAdapter::readParameter(const ResourceInfo& info, ResourceReadResult& result) {
    nubix::VEPUParameterValue_t value;
    value.parameterID = static_cast<uint32_t>(info.subRscId);
    value.dataType = info.bitWidth == 1 ? nubix::VEPU_PARAM_BOOL : nubix::VEPU_PARAM_INT;
    uint32_t read = 0;
    if (vepu_->VEPUGetParameterValues(1, &read, &value) != VEPU_STATUS_OK) {
        return E_error_reading_resource;
    }
    result.data.push_back(static_cast<uint64_t>(value.intValue));
    return E_ok;
}

int32_t VEPUKovaAdapter::readStringParameter(const ResourceInfo& info, ResourceReadResult& result) {
    nubix::VEPUParameterValue_t value;
    value.parameterID = static_cast<uint32_t>(info.subRscId);
    value.dataType = nubix::VEPU_PARAM_STRING;
    uint32_t read = 0;
    if (vepu_->VEPUGetParameterValues(1, &read, &value) != VEPU_STATUS_OK) {
        return E_error_reading_resource;
    }
    result.strings.push_back(text(value.stringValue));
    return E_ok;
}

namespace {

int32_t setParameter(nubix::VEPU& vepu, const nubix::VEPUParameterValue_t& value) {
    nubix::VEPUFactoryErrorMessage_t error;
    error.erroneousParameterId = static_cast<uint32_t>(-1);
    return vepu.VEPUSetParameters(1, &value, &error) == VEPU_STATUS_OK ? static_cast<int32_t>(E_ok)
                                                                       : static_cast<int32_t>(E_error_writing_resource);
}

}  // namespace

int32_t VEPUKovaAdapter::writeParameter(const ResourceInfo& info, const ResourceWriteValue& value) {
    nubix::VEPUParameterValue_t record;
    record.parameterID = static_cast<uint32_t>(info.subRscId);
    record.dataType = info.bitWidth == 1 ? nubix::VEPU_PARAM_BOOL : nubix::VEPU_PARAM_INT;
    record.intValue = value.data != nullptr ? static_cast<int64_t>(value.data[0]) : 0;
    return setParameter(*vepu_, record);
}

int32_t VEPUKovaAdapter::writeStringParameter(const ResourceInfo& info, const ResourceWriteValue& value) {
    nubix::VEPUParameterValue_t record;
    record.parameterID = static_cast<uint32_t>(info.subRscId);
    record.dataType = nubix::VEPU_PARAM_STRING;
    if (value.string != nullptr) {
        const size_t length = std::min<size_t>(value.string->size(), sizeof record.stringValue - 1);
        std::memcpy(record.stringValue, value.string->data(), length);
    }
    return setParameter(*vepu_, record);
}

// ---- memory

void VEPUKovaAdapter::setUpMemory(uint32_t chunk) {
    const auto spaces = fetchAll<nubix::VEPUMemSpaceInfo_t>(
        chunk, [this](uint32_t start, uint32_t desired, uint32_t* delivered, nubix::VEPUMemSpaceInfo_t* records) {
            return vepu_->VEPUMemGetSpaces(start, desired, delivered, records);
        });
    if (spaces.empty()) {
        return;
    }
    KovaInstanceMemory& memory = instance_.getBuilder().getMemoryAddOn();
    memory.setDefaultReadDelegate(
        [this](const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count, const KovaValueMap&,
               MemoryReadResult& result) { return readMemory(space, address, byteWidth, count, result); });
    memory.setDefaultWriteDelegate(
        [this](const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count, const KovaValueMap&,
               const std::vector<uint64_t>& data,
               MemoryWriteResult& result) { return writeMemory(space, address, byteWidth, count, data, result); });
    for (const nubix::VEPUMemSpaceInfo_t& space : spaces) {
        const auto blocks = fetchAll<nubix::VEPUMemBlockInfo_t>(
            space.nrMemBlocks,
            [this, &space](uint32_t start, uint32_t desired, uint32_t* delivered, nubix::VEPUMemBlockInfo_t* records) {
                return vepu_->VEPUMemGetBlocks(space.memSpaceId, start, desired, delivered, records);
            });
        uint64_t widths = ~uint64_t{0};
        if (!blocks.empty() && blocks.front().supportedMultiplesOfMAU[0] != 0) {
            widths = 0;
            for (size_t i = 0; i < nubix::VEPU_MAU_MULTIPLES_COUNT && blocks.front().supportedMultiplesOfMAU[i] != 0;
                 ++i) {
                widths |= uint64_t{1} << i;
            }
        }
        MemorySpaceInfo& info = memory.addMemorySpace(text(space.memSpaceName));
        info.description = text(space.description);
        info.minAddr = space.minAddress;
        info.maxAddr = space.maxAddress;
        switch (space.endianness) {
        case 0:
            info.endianness = "variable";
            break;
        case 1:
            info.endianness = "little";
            break;
        case 2:
            info.endianness = "big";
            break;
        default:
            info.endianness = "none";
            break;
        }
        info.supportedByteWidths = widths;
        info.sideband = [this](const MemorySpaceInfo& s, uint64_t address, const KovaValueMap&,
                               const std::vector<std::string>& names, KovaValueMap& result) {
            uint64_t supported = 0;
            bool answered = false;
            const int32_t code = getMemorySidebandInfo(s, address, names, supported, answered);
            if (code == E_ok && answered) {
                result["supportedByteWidths"] = KovaValue::fromU64(supported);
            }
            return code;
        };
        spaceMap_[info.spaceId] = space.memSpaceId;
        // The probe tries the widths of the space's own list, up to 64 bytes.
        uint64_t candidates = 0;
        if (!blocks.empty()) {
            for (size_t i = 0; i < nubix::VEPU_MAU_MULTIPLES_COUNT && blocks.front().supportedMultiplesOfMAU[i] != 0;
                 ++i) {
                const uint32_t w = blocks.front().supportedMultiplesOfMAU[i];
                if (w <= 64 && (w & (w - 1)) == 0) {
                    candidates |= uint64_t{w};
                }
            }
        }
        probeMap_[info.spaceId] = candidates != 0 ? candidates : (1U | 2U | 4U | 8U | 16U | 32U | 64U);
    }
}

int32_t VEPUKovaAdapter::readMemory(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count,
                                    MemoryReadResult& result) {
    if (count > UINT32_MAX || byteWidth > UINT32_MAX || !transferFits(byteWidth, count)) {
        return E_data_size_error;
    }
    const auto found = spaceMap_.find(space.spaceId);
    if (found == spaceMap_.end()) {
        return E_unknown_memory_space_id;
    }
    const uint64_t bytes = byteWidth * count;
    const size_t words = static_cast<size_t>((bytes + 7) / 8);
    // Straight into the answer where the add-on keeps a place for it. The place still holds an earlier answer, so
    // it is zeroed first: bytes that the target leaves unwritten, also of units it reports read, are zeros.
    const bool inPlace = result.inPlace.words != nullptr && result.inPlace.count == words;
    uint64_t* into = nullptr;
    if (inPlace) {
        into = result.inPlace.words;
        std::memset(into, 0, words * sizeof(uint64_t));
    } else {
        result.data.resize(words, 0);
        into = result.data.data();
    }
    nubix::VEPUAddress_t start;
    start.location.spaceId = found->second;
    start.location.address = address;
    uint32_t done = 0;
    const VEPUReturn_t status =
        vepu_->VEPUMemRead(start, static_cast<uint32_t>(count), static_cast<uint32_t>(byteWidth),
                           reinterpret_cast<uint8_t*>(into), &done, 0);
    const uint64_t read = std::min<uint64_t>(done, count);
    if (inPlace) {
        result.inPlace.written = true;
    }
    return read < count ? listFailedUnits(result.error, address, byteWidth, read, count, mapVepuStatusToKova(status))
                        : static_cast<int32_t>(E_ok);
}

int32_t VEPUKovaAdapter::writeMemory(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count,
                                     const std::vector<uint64_t>& data, MemoryWriteResult& result) {
    if (count > UINT32_MAX || byteWidth > UINT32_MAX || !transferFits(byteWidth, count)) {
        return E_data_size_error;
    }
    const auto found = spaceMap_.find(space.spaceId);
    if (found == spaceMap_.end()) {
        return E_unknown_memory_space_id;
    }
    const uint64_t bytes = byteWidth * count;
    // The target reads exactly bytes bytes; a shorter request is padded with zeros rather than overrun.
    std::vector<uint64_t> padded;
    const uint64_t* source = data.data();
    if (data.size() * 8 < bytes) {
        padded = data;
        padded.resize((bytes + 7) / 8, 0);
        source = padded.data();
    }
    nubix::VEPUAddress_t start;
    start.location.spaceId = found->second;
    start.location.address = address;
    uint32_t done = 0;
    const VEPUReturn_t status =
        vepu_->VEPUMemWrite(start, static_cast<uint32_t>(count), static_cast<uint32_t>(byteWidth),
                            reinterpret_cast<const uint8_t*>(source), &done, 0);
    const uint64_t written = std::min<uint64_t>(done, count);
    return written < count
               ? listFailedUnits(result.error, address, byteWidth, written, count, mapVepuStatusToKova(status))
               : static_cast<int32_t>(E_ok);
}

int32_t VEPUKovaAdapter::getMemorySidebandInfo(const MemorySpaceInfo& space, uint64_t address,
                                               const std::vector<std::string>& names, uint64_t& supportedWidths,
                                               bool& answered) {
    answered = false;
    const auto probe = probeMap_.find(space.spaceId);
    if (spaceMap_.count(space.spaceId) == 0 || probe == probeMap_.end()) {
        return E_unknown_memory_space_id;
    }
    if (!names.empty() && std::find(names.begin(), names.end(), "supportedByteWidths") == names.end()) {
        return E_ok;
    }
    supportedWidths = 0;
    for (uint64_t w = 1; w != 0 && w <= probe->second; w <<= 1) {
        if ((probe->second & w) == 0) {
            continue;
        }
        MemoryReadResult result;
        if (readMemory(space, address, w, 1, result) == E_ok && result.error.empty()) {
            supportedWidths |= w;
        }
    }
    answered = true;
    return E_ok;
}

// ---- checkpoint

void VEPUKovaAdapter::setUpCheckpoint(nubix::RQInterface* component) {
    checkpoint_ = nubix::obtain<cp::CheckpointInterface>(component);
    if (checkpoint_ == nullptr) {
        return;
    }
    KovaInstanceCheckpoint& addOn = instance_.getBuilder().getCheckpointAddOn();
    addOn.setSaveDelegate([this](const std::string& directory) { return saveCheckpoint(directory); });
    addOn.setRestoreDelegate([this](const std::string& directory) { return restoreCheckpoint(directory); });
}

int32_t VEPUKovaAdapter::checkpoint(const std::string& directory, bool save) {
    const int32_t failure = save ? E_error_saving_checkpoint : E_error_restoring_checkpoint;
    if (checkpoint_ == nullptr) {
        return failure;
    }
    try {
        dov::DOVStreamInterface streams(directory, instance_.getInstanceName());
        const bool done = save ? checkpoint_->save(&streams) : checkpoint_->restore(&streams);
        return done ? static_cast<int32_t>(E_ok) : failure;
    } catch (const std::exception&) {
        return failure;
    } catch (...) {
        return failure;
    }
}

int32_t VEPUKovaAdapter::saveCheckpoint(const std::string& directory) {
    return checkpoint(directory, true);
}

int32_t VEPUKovaAdapter::restoreCheckpoint(const std::string& directory) {
    return checkpoint(directory, false);
}

// ---- properties and trace

void VEPUKovaAdapter::setUpProperties(const nubix::VEPUTargetInfo_t& info) {
    instance_.setProperty("componentName", KovaValue(text(info.targetName)));
    instance_.setProperty("version", KovaValue(text(info.version)));
    instance_.setProperty("componentType", KovaValue(text(info.componentType)));
    instance_.setProperty("description", KovaValue(text(info.description)));
    instance_.setProperty("executesSoftware", KovaValue::fromU64(info.executesSoftware != 0 ? 1 : 0));
}

void VEPUKovaAdapter::setUpTrace() {
    instance_.getBuilder().getEventAddOn().setDefaultEventStreamCreateDelegate(
        [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo& source,
               const std::vector<std::string>& fields) { return createEventStream(stream, source, fields); });
    if (auto* container = dynamic_cast<ComponentTrace*>(trace_)) {
        container->setKovaInstance(&instance_);
    }
    publish<TQX::v1::ComponentTraceInterface>(instance_, "ComponentTraceInterface", trace_,
                                              "Get C++ host-pointer to TQX::ComponentTraceInterface of this instance.");
}

void VEPUKovaAdapter::detachFromTrace() {
    if (auto* container = dynamic_cast<ComponentTrace*>(trace_)) {
        container->detachKovaInstance(&instance_);
    }
}

int32_t VEPUKovaAdapter::createEventStream(std::unique_ptr<EventStream>& stream, const EventSourceInfo& source,
                                           const std::vector<std::string>& fields) {
    return createTqxEventStream(stream, trace_, scheduler_, source.name, fields);
}

}  // namespace hx
