// The calls that a per-target server answers from the target's profiling interface and disassembler, and the
// broker, simulation and factory calls of the broker's server.
#include <algorithm>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUBroker.h"
#include "interfaces/nubix/VEPUDisassembler.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUProfiling.h"
#include "interfaces/nubix/VEPUProfilingRecords.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/nubix/VEPUSimulationFactory.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "remote/BrokerCallbackForwarder.h"
#include "remote/CallbackProxies.h"
#include "remote/VEPUServerCall.h"

namespace nubix {

namespace {

// The handle of the selected simulation on the wire; handles are never addresses.
constexpr uint64_t kSimulationHandle = 1;
constexpr uint32_t kNoCount = 0xFFFFFFFF;
constexpr uint32_t kMaxDisassemblyCount = 65536;

// Collects what a disassembler delivers during one call.
class Collector final : public VEPUDisassemblerCB {
public:
    struct Line {
        VEPULocation_t address;
        std::string opcodes;
        std::string text;
    };
    struct Mode {
        uint32_t id = 0;
        std::string name;
    };
    struct Source {
        VEPULocation_t address;
        std::string file;
        uint32_t line = 0;
    };
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // Each kind is kept apart, so that a reply lists only what its call asked for, whatever else arrived.
    void ReceiveModeName(uint32_t mode, const char* name) override {
        modes.push_back({mode, name != nullptr ? name : ""});
    }
    void ReceiveSourceReference(VEPULocation_t addr, const char* file, uint32_t line) override {
        source = {addr, file != nullptr ? file : "", line};  // the last one counts
    }
    void ReceiveDisassembly(VEPULocation_t addr, const char* opcodes, const char* text) override {
        lines.push_back({addr, opcodes != nullptr ? opcodes : "", text != nullptr ? text : ""});
    }
    std::vector<Mode> modes;
    Source source;
    std::vector<Line> lines;
};

// What the count rules make of an array that a request announces: go ahead, refuse it for want of bytes
// (status 3), or refuse it for its size (status 6).
enum class ArrayCheck { Go, Short, TooLarge };

template <class Record>
ArrayCheck checkArray(uint32_t count, uint64_t wireBytesEach, size_t remaining) {
    if (uint64_t{count} * wireBytesEach > remaining) {
        return ArrayCheck::Short;
    }
    if (uint64_t{count} * sizeof(Record) > kWireBound) {
        return ArrayCheck::TooLarge;
    }
    return ArrayCheck::Go;
}

VEPUReturn_t refusal(ArrayCheck check) {
    return check == ArrayCheck::Short ? VEPU_STATUS_IllegalArgument : VEPU_STATUS_InsufficientResources;
}

// The bytes that records take on the wire at a version; records the version lacks take none.
uint64_t addrBytes(uint32_t version) {
    return version == kVersion2_0 ? 4 : 8;
}
uint64_t setupBytes(uint32_t version) {
    return 12 + 2 * addrBytes(version);
}
uint64_t regAccessBytes(uint32_t version) {
    return version >= kVersion6_0 ? 4 + 2 * addrBytes(version) : 0;
}
uint64_t memAccessBytes(uint32_t version) {
    return version >= kVersion6_0 ? 8 + 2 * addrBytes(version) : 0;
}

// From this version the instruction-frequency calls carry the first field of each result entry.
constexpr uint32_t kVersion6_1 = 0x60001;

// A zeroed array of count records that is never empty, so that the interface always gets a pointer.
template <class Record>
std::vector<Record> recordArray(uint32_t count) {
    return std::vector<Record>(std::max<uint32_t>(count, 1));
}

}  // namespace

bool VEPUServer::profilingCall(Call& call) {
    const uint32_t id = call.id;
    const bool known = (id >= 32 && id <= 37) || (id >= 119 && id <= 128) || (id >= 146 && id <= 149);
    if (!known) {
        return false;
    }
    VEPUProfiling* p = targetGone_ ? nullptr : profiling_;
    WireWriter w = call.reply();
    VEPUReturn_t status = VEPU_STATUS_CmdNotSupported;
    switch (id) {
    case 33:
        if (p != nullptr) {
            status = p->VEPUProfileControl(call.u32());
        }
        w.u32(status);
        break;
    case 34: {
        const uint32_t a = call.u32();
        const uint32_t b = call.u32();
        const uint32_t c = call.u32();
        if (p != nullptr) {
            status = p->VEPUProfileTraceControl(a, b, c);
        }
        w.u32(status);
        break;
    }
    case 125: {
        uint32_t number = 0;
        if (p != nullptr) {
            status = p->VEPUGetNumberOfInstructions(&number);
        }
        w.u32(number);
        call.m.writeU32From7(w, status);
        break;
    }
    case 146:
    case 147: {
        const std::string name = call.in.lstr();
        uint32_t value = 0;
        if (id == 146) {
            call.m.readU32From6(call.in, value);
        }
        if (p != nullptr) {
            status = id == 146 ? p->VEPURegisterProfileResourceAccess(name.c_str(), value)
                               : p->VEPUUnregisterProfileResourceAccess(name.c_str());
        }
        w.u32(status);
        break;
    }
    case 148:
    case 149:
        if (p != nullptr) {
            if (id == 148) {
                status = profilingCallbackRegistered_ ? VEPU_STATUS_OK : p->VEPUProfileRegisterCallBack(this);
                profilingCallbackRegistered_ = profilingCallbackRegistered_ || status == VEPU_STATUS_OK;
            } else {
                status = p->VEPUProfileUnregisterCallBack(this);
                profilingCallbackRegistered_ = false;
            }
        }
        w.u32(status);
        break;
    default:
        profilingArrayCall(call, p, w);
        break;
    }
    send(call, w);
    return true;
}

void VEPUServer::profilingArrayCall(Call& call, VEPUProfiling* p, WireWriter& w) {
    const uint32_t version = call.m.version();
    VEPUReturn_t status = VEPU_STATUS_CmdNotSupported;
    switch (call.id) {
    case 32: {
        const uint32_t a = call.u32();
        const uint32_t count = call.u32();
        const ArrayCheck check = checkArray<VEPUProfileSetup_t>(count, setupBytes(version), call.in.remaining());
        if (check != ArrayCheck::Go) {
            status = refusal(check);
        } else if (p != nullptr) {
            auto setups = recordArray<VEPUProfileSetup_t>(count);
            for (uint32_t i = 0; i < count; ++i) {
                call.m.read(call.in, setups[i]);
            }
            status = p->VEPUProfileSetup(a, count, setups.data());
        }
        w.u32(status);
        break;
    }
    case 35:
    case 36: {
        const uint32_t a = call.u32();
        const uint32_t desired = fitToBound<uint64_t>(call.u32());
        uint32_t out = 0;
        uint32_t actual = 0;
        auto values = recordArray<uint64_t>(desired);
        if (p != nullptr) {
            status = call.id == 35 ? p->VEPUProfileGetExecution(&out, a, desired, &actual, values.data())
                                   : p->VEPUProfileGetMemory(&out, a, desired, &actual, values.data());
        }
        actual = std::min(actual, desired);
        w.u32(out);
        w.u32(actual);
        w.u64s(values.data(), actual);
        w.u32(status);
        break;
    }
    case 37: {
        const uint32_t a = call.u32();
        const uint32_t desired = fitToBound<VEPUProfileTraceEntry_t>(call.u32());
        uint32_t actual = 0;
        auto entries = recordArray<VEPUProfileTraceEntry_t>(desired);
        if (p != nullptr) {
            status = p->VEPUProfileGetTrace(a, desired, &actual, entries.data());
        }
        actual = std::min(actual, desired);
        w.u32(actual);
        for (uint32_t i = 0; i < actual; ++i) {
            call.m.write(w, entries[i]);
        }
        w.u32(status);
        break;
    }
    case 119:
    case 120: {
        const uint32_t a = call.u32();
        uint32_t count = call.u32();
        ArrayCheck check = checkArray<VEPUProfileRegAccess_t>(count, regAccessBytes(version), call.in.remaining());
        if (call.id == 119 && check == ArrayCheck::TooLarge) {
            // A list: it is shortened to what one call may hold.
            count = fitToBound<VEPUProfileRegAccess_t>(count);
            check = ArrayCheck::Go;
        }
        uint32_t result = 0;
        auto records = recordArray<VEPUProfileRegAccess_t>(check == ArrayCheck::Go ? count : 0);
        if (check != ArrayCheck::Go) {
            status = refusal(check);
            count = 0;
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                call.m.read(call.in, records[i]);
            }
            if (p != nullptr) {
                status = call.id == 119 ? p->VEPUProfileGetRegAccesses(a, count, records.data(), &result)
                                        : p->VEPUProfileSetRegAccesses(a, count, records.data(), &result);
            }
        }
        if (call.id == 119) {
            result = std::min(result, count);
            w.u32(result);
            for (uint32_t i = 0; i < result; ++i) {
                call.m.write(w, records[i]);
            }
        } else {
            w.u32(result);
        }
        w.u32(status);
        break;
    }
    case 121: {
        VEPUAddress_t address;
        call.m.read(call.in, address);
        const uint32_t desired = fitToBound<VEPUProfileMemAccess_t>(call.u32());
        uint32_t actual = 0;
        auto records = recordArray<VEPUProfileMemAccess_t>(desired);
        if (p != nullptr) {
            status = p->VEPUProfileGetMemAccesses(address, desired, records.data(), &actual);
        }
        actual = std::min(actual, desired);
        w.u32(actual);
        for (uint32_t i = 0; i < actual; ++i) {
            call.m.write(w, records[i]);
        }
        w.u32(status);
        break;
    }
    case 122: {
        VEPUAddress_t address;
        call.m.read(call.in, address);
        const uint32_t count = call.u32();
        const ArrayCheck check =
            checkArray<VEPUProfileMemAccess_t>(count, memAccessBytes(version), call.in.remaining());
        uint32_t out = 0;
        if (check != ArrayCheck::Go) {
            status = refusal(check);
        } else if (p != nullptr) {
            auto records = recordArray<VEPUProfileMemAccess_t>(count);
            for (uint32_t i = 0; i < count; ++i) {
                call.m.read(call.in, records[i]);
            }
            status = p->VEPUProfileSetMemAccesses(address, count, records.data(), &out);
        }
        w.u32(out);
        w.u32(status);
        break;
    }
    case 123: {
        const uint64_t a = call.addr();
        const uint32_t desired = fitToBound<uint64_t>(call.u32());
        uint32_t actual = 0;
        auto values = recordArray<uint64_t>(desired);
        if (p != nullptr) {
            status = p->VEPUProfileGetAddrExecutionFrequency(a, desired, values.data(), &actual);
        }
        actual = std::min(actual, desired);
        w.u32(actual);
        for (uint32_t i = 0; i < actual; ++i) {
            call.m.writeAddr(w, values[i]);
        }
        w.u32(status);
        break;
    }
    case 124: {
        const uint64_t a = call.addr();
        const uint32_t count = call.u32();
        const ArrayCheck check = checkArray<uint64_t>(count, addrBytes(version), call.in.remaining());
        uint32_t out = 0;
        if (check != ArrayCheck::Go) {
            status = refusal(check);
        } else if (p != nullptr) {
            auto values = recordArray<uint64_t>(count);
            for (uint32_t i = 0; i < count; ++i) {
                call.m.readAddr(call.in, values[i]);
            }
            status = p->VEPUProfileSetAddrExecutionFrequency(a, count, values.data(), &out);
        }
        w.u32(out);
        w.u32(status);
        break;
    }
    case 126: {
        const uint32_t desired = fitToBound<VEPUInstructionResult_t>(call.u32());
        uint32_t actual = 0;
        auto results = recordArray<VEPUInstructionResult_t>(desired);
        if (p != nullptr) {
            status = p->VEPUProfileInitInstructionResultArray(desired, results.data(), &actual);
        }
        actual = std::min(actual, desired);
        w.u32(actual);
        for (uint32_t i = 0; i < actual; ++i) {
            call.m.write(w, results[i]);
        }
        w.u32(status);
        break;
    }
    case 127:
    case 128: {
        const bool withIds = version >= kVersion6_1;
        uint32_t count = call.u32();
        const uint64_t each = (withIds ? 4 : 0) + (call.id == 128 ? addrBytes(version) : 0);
        ArrayCheck check = checkArray<VEPUInstructionResult_t>(count, each, call.in.remaining());
        if (call.id == 127 && check == ArrayCheck::TooLarge) {
            count = fitToBound<VEPUInstructionResult_t>(count);
            check = ArrayCheck::Go;
        }
        uint32_t result = 0;
        auto results = recordArray<VEPUInstructionResult_t>(check == ArrayCheck::Go ? count : 0);
        if (check != ArrayCheck::Go) {
            status = refusal(check);
            count = 0;
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                if (withIds) {
                    call.in.u32(results[i].id);
                }
                if (call.id == 128) {
                    call.m.readAddr(call.in, results[i].count);
                }
            }
            if (p != nullptr) {
                status = call.id == 127
                             ? p->VEPUProfileGetInstructionExecutionFrequency(count, results.data(), &result)
                             : p->VEPUProfileSetInstructionExecutionFrequency(count, results.data(), &result);
            }
        }
        if (call.id == 127) {
            result = std::min(result, count);
            w.u32(result);
            for (uint32_t i = 0; i < result; ++i) {
                call.m.writeAddr(w, results[i].count);
            }
        } else {
            w.u32(result);
        }
        w.u32(status);
        break;
    }
    default:
        w.u32(status);
        break;
    }
}

bool VEPUServer::disassemblerCall(Call& call) {
    if (call.id < 152 || call.id > 159) {
        return false;
    }
    VEPUDisassembler* d = getDisassembler();
    WireWriter w = call.reply();
    Collector collector;
    switch (call.id) {
    case 152:
        call.m.writeU32From7(w, d != nullptr ? d->GetType() : 0);
        break;
    case 153:
        w.u32(d != nullptr ? d->GetModeCount() : kNoCount);
        break;
    case 154:
        if (d != nullptr) {
            d->GetModeNames(&collector);
        }
        w.u32(static_cast<uint32_t>(collector.modes.size()));
        for (const auto& mode : collector.modes) {
            w.u32(mode.id);
            w.lstr(mode.name);
        }
        break;
    case 155:
        w.u32(d != nullptr ? d->GetCurrentMode() : kNoCount);
        break;
    case 156: {
        VEPULocation_t address;
        call.m.read(call.in, address);
        uint32_t status = VEPU_STATUS_IllegalArgument;
        if (d != nullptr) {
            status = d->GetSourceReferenceForAddress(&collector, address);
        }
        call.m.write(w, collector.source.address);
        w.lstr(collector.source.file);
        w.u32(collector.source.line);
        call.m.writeU32From7(w, status);
        break;
    }
    case 157: {
        const std::string file = call.in.lstr();
        const uint32_t line = call.u32();
        VEPULocation_t address;
        uint32_t status = VEPU_STATUS_IllegalArgument;
        if (d != nullptr) {
            status = d->GetAddressForSourceReference(file.c_str(), line, address);
        }
        call.m.write(w, address);
        call.m.writeU32From7(w, status);
        break;
    }
    case 158: {
        VEPULocation_t address;
        call.m.read(call.in, address);
        const uint32_t mode = call.u32();
        const uint32_t count = std::min(call.u32(), kMaxDisassemblyCount);
        VEPULocation_t next;
        uint32_t status = VEPU_STATUS_IllegalArgument;
        if (d != nullptr) {
            status = d->GetDisassembly(&collector, address, next, mode, count);
        }
        w.u32(static_cast<uint32_t>(collector.lines.size()));
        for (const auto& line : collector.lines) {
            call.m.write(w, line.address);
            w.lstr(line.opcodes);
            w.lstr(line.text);
        }
        call.m.write(w, next);
        call.m.writeU32From7(w, status);
        break;
    }
    default: {
        VEPULocation_t address;
        call.m.read(call.in, address);
        uint32_t type = 0;
        uint32_t status = VEPU_STATUS_IllegalArgument;
        if (d != nullptr) {
            status = d->GetInstructionType(address, &type);
        }
        call.m.writeU32From7(w, type);
        call.m.writeU32From7(w, status);
        break;
    }
    }
    send(call, w);
    return true;
}

bool VEPUServer::brokerCall(Call& call) {
    const uint32_t id = call.id;
    if (id != 161 && (id < 163 || id > 165) && id != 170 && id != 171) {
        return false;
    }
    WireWriter w = call.reply();
    const auto readCallbacks = [&](uint64_t& errorHandle, uint64_t& simulationHandle, std::array<uint8_t, 3>& on) {
        errorHandle = call.addr();
        simulationHandle = call.addr();
        for (auto& e : on) {
            e = call.u8();
        }
    };
    const auto addProxies = [&](uint64_t errorHandle, uint64_t simulationHandle, const std::array<uint8_t, 3>& on) {
        std::lock_guard lock(mutex_);
        errorProxies_.push_back(
            std::make_shared<VEPUServerErrorCallback>(call.channel, sender_, call.m.version(), errorHandle));
        simulationProxies_.push_back(std::make_shared<VEPUServerSimulationCallback>(
            call.channel, sender_, call.m.version(), simulationHandle, on));
    };
    const auto factoryOf = [&](uint64_t handle) -> VEPUSimulationFactory* {
        if (broker_ == nullptr || handle == 0 || handle > 0xFFFFFFFF) {
            return nullptr;
        }
        VEPUSimulationFactory* factory = nullptr;
        uint32_t actual = 0;
        if (broker_->GetSimulationFactories(static_cast<uint32_t>(handle - 1), 1, &factory, &actual) !=
                VEPU_STATUS_OK ||
            actual == 0) {
            return nullptr;
        }
        return factory;
    };
    static const uint8_t kAllEnabled[3] = {1, 1, 1};
    switch (id) {
    case 161: {
        const bool shutdown = call.u32() != 0;
        if (simulation_ != nullptr) {
            simulation_->Release(shutdown);
        }
        if (host_ != nullptr) {
            host_->shutdownNotice(shutdown);
        }
        return true;
    }
    case 163: {
        call.u32();
        uint64_t errorHandle = 0;
        uint64_t simulationHandle = 0;
        std::array<uint8_t, 3> on{};
        readCallbacks(errorHandle, simulationHandle, on);
        if (broker_ == nullptr) {
            call.m.writeAddr(w, 0);
            break;
        }
        addProxies(errorHandle, simulationHandle, on);
        VEPUSimulationInfo_t info;
        uint32_t actual = 0;
        broker_->GetSimulationInfos(0, 1, &info, &actual);
        const bool pass = !facesPassed_;
        simulation_ =
            broker_->SelectSimulation(info.id, pass ? static_cast<VEPUErrorCallback*>(brokerFaces_) : nullptr,
                                      pass ? static_cast<VEPUSimulationCallback*>(brokerFaces_) : nullptr, kAllEnabled);
        simulationCallbacksRegistered_ = true;
        if (simulation_ != nullptr) {
            facesPassed_ = true;
            if (host_ != nullptr) {
                host_->simulationSelected();
            }
        }
        call.m.writeAddr(w, simulation_ != nullptr ? kSimulationHandle : 0);
        break;
    }
    case 164:
    case 170: {
        const uint64_t handle = call.addr();
        const uint32_t start = call.u32();
        const uint32_t desired = call.u32();
        VEPUSimulationFactory* factory = id == 170 ? factoryOf(handle) : nullptr;
        if (id == 164 ? simulation_ == nullptr : factory == nullptr) {
            w.u32(VEPU_STATUS_GeneralError);
            w.u32(0);
            break;
        }
        const uint64_t limit = kWireBound / (id == 164 ? sizeof(VEPUTargetInfo_t) : sizeof(VEPUParameterInfo_t));
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(desired, limit));
        uint32_t actual = 0;
        if (id == 164) {
            std::vector<VEPUTargetInfo_t> infos(std::max<uint32_t>(n, 1));
            const VEPUReturn_t status = simulation_->GetTargetInfos(start, n, infos.data(), &actual);
            actual = std::min(actual, n);
            w.u32(status);
            w.u32(actual);
            for (uint32_t i = 0; i < actual; ++i) {
                call.m.write(w, infos[i]);
            }
        } else {
            std::vector<VEPUParameterInfo_t> infos(std::max<uint32_t>(n, 1));
            const VEPUReturn_t status = factory->GetParameterInfos(start, n, infos.data(), &actual);
            actual = std::min(actual, n);
            w.u32(status);
            w.u32(actual);
            for (uint32_t i = 0; i < actual; ++i) {
                call.m.write(w, infos[i]);
            }
        }
        break;
    }
    case 165: {
        call.addr();
        call.u8();
        std::lock_guard lock(mutex_);
        std::erase_if(errorProxies_, [&](const auto& p) { return p->channel() == call.channel.get(); });
        std::erase_if(simulationProxies_, [&](const auto& p) { return p->channel() == call.channel.get(); });
        return true;
    }
    default: {  // 171
        const uint64_t handle = call.addr();
        std::vector<VEPUParameterValue_t> values;
        if (call.m.version() >= kVersion6_0) {
            while (call.in.remaining() > 0) {
                VEPUParameterValue_t value;
                value.parameterID = VEPU_PARAMETER_LIST_END;
                call.m.read(call.in, value);
                values.push_back(value);
                if (value.parameterID == VEPU_PARAMETER_LIST_END) {
                    break;
                }
            }
        }
        if (values.empty() || values.back().parameterID != VEPU_PARAMETER_LIST_END) {
            VEPUParameterValue_t end;
            end.parameterID = VEPU_PARAMETER_LIST_END;
            values.push_back(end);
        }
        uint64_t errorHandle = 0;
        uint64_t simulationHandle = 0;
        std::array<uint8_t, 3> on{};
        readCallbacks(errorHandle, simulationHandle, on);
        if (broker_ == nullptr) {
            call.m.writeAddr(w, 0);
            break;
        }
        addProxies(errorHandle, simulationHandle, on);
        VEPUSimulationFactory* factory = factoryOf(handle);
        if (simulation_ == nullptr && factory != nullptr) {
            const bool pass = !facesPassed_;
            simulation_ =
                factory->Instantiate(values.data(), pass ? static_cast<VEPUErrorCallback*>(brokerFaces_) : nullptr,
                                     pass ? static_cast<VEPUSimulationCallback*>(brokerFaces_) : nullptr, kAllEnabled);
            facesPassed_ = facesPassed_ || simulation_ != nullptr;
        }
        call.m.writeAddr(w, simulation_ != nullptr ? kSimulationHandle : 0);
        break;
    }
    }
    send(call, w);
    return true;
}

}  // namespace nubix
