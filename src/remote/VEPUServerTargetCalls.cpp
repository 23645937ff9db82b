// The calls that a per-target server answers from its target: breakpoints, run control, memory, registers,
// caches, parameters and applications.
#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "remote/VEPUServerCall.h"

namespace nubix {

namespace {

// A list call: desired records at their defaults, the target's actual count (never above desired), the records.
template <class Record, class Op>
void listReply(const VEPUMarshaller& m, WireWriter& w, uint32_t desired, Op op, bool statusFirst = false,
               const Record& initial = Record{}) {
    desired = fitToBound<Record>(desired);
    std::vector<Record> records(std::max<uint32_t>(desired, 1), initial);
    uint32_t actual = 0;
    const VEPUReturn_t status = op(desired, &actual, records.data());
    actual = std::min(actual, desired);
    w.u32(actual);
    if (statusFirst) {
        w.u32(status);
    }
    for (uint32_t i = 0; i < actual; ++i) {
        m.write(w, records[i]);
    }
    if (!statusFirst) {
        w.u32(status);
    }
}

// A list of plain u32 values.
template <class Op>
void wordListReply(WireWriter& w, uint32_t desired, Op op) {
    desired = fitToBound<uint32_t>(desired);
    std::vector<uint32_t> values(std::max<uint32_t>(desired, 1), 0);
    uint32_t actual = 0;
    const VEPUReturn_t status = op(desired, &actual, values.data());
    actual = std::min(actual, desired);
    w.u32(actual);
    for (uint32_t i = 0; i < actual; ++i) {
        w.u32(values[i]);
    }
    w.u32(status);
}

// The fewest bytes a register value takes at the version.
size_t regValueBytes(uint32_t version) {
    size_t n = 4 + VEPU_REGISTER_VALUE_SIZE;
    if (version > kVersion2_0) {
        n += 1;
    }
    if (version >= kVersion6_0) {
        n += 2 + 4;
    }
    return n;
}

constexpr const char* kNoDataBuffer = "VEPUServer::handleRequest: cannot allocate data buffer";

void perrorLine(const char* text) {
    std::perror(text);
}

}  // namespace

bool VEPUServer::targetCall(Call& call) {
    VEPU& t = target();
    WireWriter w = call.reply();
    switch (call.id) {
    case 7: {
        const uint32_t start = call.u32();
        const uint32_t desired = call.u32();
        VEPUBptInfo_t initial;
        initial.bptInfo.useFormalCondition = 0;
        listReply<VEPUBptInfo_t>(
            call.m, w, desired,
            [&](uint32_t n, uint32_t* a, VEPUBptInfo_t* r) { return t.VEPUBptGetList(start, n, a, r); }, false,
            initial);
        break;
    }
    case 8: {
        VEPUBptRequest_t request;
        call.m.read(call.in, request);
        uint32_t number = 0;
        const VEPUReturn_t status = t.VEPUBptSet(&request, &number);
        w.u32(number);
        w.u32(status);
        break;
    }
    case 9:
        w.u32(t.VEPUBptClear(call.u32()));
        break;
    case 10: {
        const uint32_t id = call.u32();
        const uint32_t configuration = call.u32();
        w.u32(t.VEPUBptConfigure(id, configuration));
        break;
    }
    case 138: {
        const uint32_t id = call.u32();
        VEPUBptRequest_t request;
        const VEPUReturn_t status = t.VEPUBptRead(id, &request);
        call.m.write(w, request);
        w.u32(status);
        break;
    }
    case 11:
    case 12:
    case 19:
    case 21:
    case 110:
    case 22:
    case 26: {
        const uint32_t start = call.u32();
        const uint32_t desired = call.u32();
        switch (call.id) {
        case 11:
            listReply<VEPUExecMode_t>(call.m, w, desired, [&](uint32_t n, uint32_t* a, VEPUExecMode_t* r) {
                return t.VEPUExecGetModes(start, n, a, r);
            });
            break;
        case 12:
            listReply<VEPUResetLevel_t>(call.m, w, desired, [&](uint32_t n, uint32_t* a, VEPUResetLevel_t* r) {
                return t.VEPUExecGetResetLevels(start, n, a, r);
            });
            break;
        case 19:
            listReply<VEPUException_t>(call.m, w, desired, [&](uint32_t n, uint32_t* a, VEPUException_t* r) {
                return t.VEPUExecGetExceptions(start, n, a, r);
            });
            break;
        case 21:
            listReply<VEPUPipeStage_t>(call.m, w, desired, [&](uint32_t n, uint32_t* a, VEPUPipeStage_t* r) {
                return t.VEPUExecGetPipeStages(start, n, a, r);
            });
            break;
        case 110:
            listReply<VEPUPipeStageField_t>(call.m, w, desired, [&](uint32_t n, uint32_t* a, VEPUPipeStageField_t* r) {
                return t.VEPUExecGetPipeStageFields(start, n, a, r);
            });
            break;
        case 22:
            listReply<VEPUMemSpaceInfo_t>(call.m, w, desired, [&](uint32_t n, uint32_t* a, VEPUMemSpaceInfo_t* r) {
                return t.VEPUMemGetSpaces(start, n, a, r);
            });
            break;
        default:
            wordListReply(w, desired,
                          [&](uint32_t n, uint32_t* a, uint32_t* r) { return t.VEPUMemGetOverlays(start, n, a, r); });
            break;
        }
        break;
    }
    case 23:
    case 28:
    case 29: {
        const uint32_t first = call.u32();
        const uint32_t index = call.u32();
        const uint32_t desired = call.u32();
        if (call.id == 23) {
            listReply<VEPUMemBlockInfo_t>(call.m, w, desired, [&](uint32_t n, uint32_t* a, VEPUMemBlockInfo_t* r) {
                return t.VEPUMemGetBlocks(first, index, n, a, r);
            });
        } else if (call.id == 28) {
            listReply<VEPURegInfo_t>(
                call.m, w, desired,
                [&](uint32_t n, uint32_t* a, VEPURegInfo_t* r) { return t.VEPURegGetMap(first, index, n, a, r); },
                true);
        } else {
            wordListReply(w, desired, [&](uint32_t n, uint32_t* a, uint32_t* r) {
                return t.VEPURegGetCompound(first, index, n, a, r);
            });
        }
        break;
    }
    case 27: {
        const uint32_t start = call.u32();
        const uint32_t desired = call.u32();
        listReply<VEPURegGroup_t>(
            call.m, w, desired,
            [&](uint32_t n, uint32_t* a, VEPURegGroup_t* r) { return t.VEPURegGetGroups(start, n, a, r); }, true);
        break;
    }
    case 13:
        w.u32(t.VEPUExecSetMode(call.u32()));
        break;
    case 14: {
        uint32_t mode = 0;
        const VEPUReturn_t status = t.VEPUExecGetMode(&mode);
        w.u32(mode);
        w.u32(status);
        break;
    }
    case 15: {
        const uint32_t count = call.u32();
        const bool stepCycle = call.u8() != 0;
        const bool stepOver = call.u8() != 0;
        w.u32(t.VEPUExecSingleStep(count, stepCycle, stepOver));
        break;
    }
    case 16:
        w.u32(t.VEPUExecReset(call.u32()));
        break;
    case 17:
        w.u32(t.VEPUExecContinue());
        break;
    case 18:
        w.u32(t.VEPUExecStop());
        break;
    case 20: {
        const uint32_t exception = call.u32();
        const uint32_t action = call.u32();
        w.u32(t.VEPUExecAssertException(exception, action));
        break;
    }
    case 113: {
        uint64_t count = 0;
        const VEPUReturn_t status = t.VEPUGetInstructionCount(count);
        call.m.writeAddr(w, count);
        w.u32(status);
        break;
    }
    case 114: {
        const bool system = call.u8() != 0;
        uint64_t count = 0;
        const VEPUReturn_t status = t.VEPUGetCycleCount(count, system);
        call.m.writeAddr(w, count);
        w.u32(status);
        break;
    }
    case 115:
        call.m.writeAddr(w, t.VEPUGetPC());
        break;
    case 116: {
        bool isVirtual = false;
        const uint64_t pc = t.VEPUGetPC(&isVirtual);
        w.flag(isVirtual);
        call.m.writeAddr(w, pc);
        break;
    }
    case 117:
    case 118: {
        VEPUAddress_t address;
        call.m.read(call.in, address);
        call.m.write(w, call.id == 117 ? t.VEPUVirtualToPhysical(address) : t.VEPUPhysicalToVirtual(address));
        break;
    }
    default:
        return false;
    }
    send(call, w);
    return true;
}

bool VEPUServer::memoryCall(Call& call) {
    VEPU& t = target();
    switch (call.id) {
    case 24: {
        VEPUAddress_t address;
        call.m.read(call.in, address);
        const uint32_t units = call.u32();
        const uint32_t unitSize = call.u32();
        const uint64_t bytes = uint64_t{units} * unitSize;
        WireWriter w = call.reply();
        if (bytes > call.in.remaining()) {
            // Writing what never arrived would put zeros into the target.
            w.u32(0);
            w.u32(VEPU_STATUS_IllegalArgument);
            send(call, w);
            return true;
        }
        const auto data = call.in.view(static_cast<size_t>(bytes));
        uint8_t sideEffects = 0;
        if (call.m.version() >= kVersion6_0) {
            call.in.u8(sideEffects);
        } else {
            sideEffects = static_cast<uint8_t>(call.u32());
        }
        static const uint8_t kNoData = 0;
        uint32_t written = 0;
        const VEPUReturn_t status =
            t.VEPUMemWrite(address, units, unitSize, data.empty() ? &kNoData : data.data(), &written, sideEffects);
        w.u32(std::min(written, units));
        w.u32(status);
        send(call, w);
        return true;
    }
    case 25: {
        VEPUAddress_t address;
        call.m.read(call.in, address);
        const uint32_t units = call.u32();
        const uint32_t unitSize = call.u32();
        uint8_t sideEffects = 0;
        if (call.m.version() >= kVersion6_0) {
            call.in.u8(sideEffects);
        } else {
            sideEffects = static_cast<uint8_t>(call.u32());
        }
        const uint64_t bytes = uint64_t{units} * unitSize;
        if (bytes > kWireBound) {
            WireWriter w = call.reply();
            w.u32(0);
            w.u32(VEPU_STATUS_InsufficientResources);
            send(call, w);
            return true;
        }
        if (!call.roomFor(bytes)) {
            return true;
        }
        // The target reads straight into the zeroed reply, so that bytes it leaves unwritten (also of units it
        // reports read) go out as zeros; what it reports unread is truncated away before sending.
        WireWriter w;
        size_t dataAt = 0;
        uint8_t* data = nullptr;
        try {
            w = call.reply(static_cast<size_t>(bytes));
            w.u32(0);
            dataAt = w.size();
            data = w.extend(static_cast<size_t>(bytes) + 1);
        } catch (const std::bad_alloc&) {
            perrorLine(kNoDataBuffer);
            return true;  // no reply: the client's own time-out ends its call
        }
        uint32_t read = 0;
        const VEPUReturn_t status = t.VEPUMemRead(address, units, unitSize, data, &read, sideEffects);
        read = std::min(read, units);
        w.patchU32(dataAt - 4, read);
        w.truncate(dataAt + size_t{read} * unitSize);
        w.u32(status);
        send(call, w);
        return true;
    }
    case 30:
    case 31: {
        const uint32_t count = call.u32();
        WireWriter w = call.reply();
        if (uint64_t{count} * regValueBytes(call.m.version()) > call.in.remaining()) {
            w.u32(0);
            w.u32(VEPU_STATUS_IllegalArgument);
            send(call, w);
            return true;
        }
        std::vector<VEPUReg_t> regs(std::max<uint32_t>(count, 1));
        for (uint32_t i = 0; i < count; ++i) {
            call.m.read(call.in, regs[i]);
        }
        uint32_t done = 0;
        VEPUReturn_t status = VEPU_STATUS_OK;
        if (call.id == 30) {
            const uint8_t sideEffects = static_cast<uint8_t>(call.u32());
            status = t.VEPURegWrite(count, regs.data(), &done, sideEffects);
            w.u32(std::min(done, count));
        } else {
            const uint8_t sideEffects = call.u8();
            status = t.VEPURegRead(count, regs.data(), &done, sideEffects);
            done = std::min(done, count);
            w.u32(done);
            for (uint32_t i = 0; i < done; ++i) {
                call.m.write(w, regs[i]);
            }
        }
        w.u32(status);
        send(call, w);
        return true;
    }
    default:
        return false;
    }
}

bool VEPUServer::cacheCall(Call& call) {
    VEPU& t = target();
    if (call.id == 98) {
        const uint32_t space = call.u32();
        VEPUCacheInfo_t info;
        const VEPUReturn_t status = t.VEPUGetCacheInfo(space, &info);
        WireWriter w = call.reply();
        call.m.write(w, info);
        w.u32(status);
        send(call, w);
        return true;
    }
    if (call.id != 99 && call.id != 100) {
        return false;
    }
    VEPULocation_t location;
    call.m.read(call.in, location);
    const uint32_t lines = call.u32();
    VEPUCacheInfo_t info;
    if (t.VEPUGetCacheInfo(location.spaceId, &info) != VEPU_STATUS_OK) {
        perrorLine("VEPUServer::handleRequest: cannot get cache len size");
        return true;
    }
    const uint64_t dataBytes = uint64_t{lines} * info.cacheLineSize;
    VEPUAddress_t address;
    address.location = location;
    WireWriter w = call.reply();
    // A write that holds fewer lines than it announces is refused as such, however many it announces.
    if (call.id == 100 && dataBytes + 3 * uint64_t{lines} > call.in.remaining()) {
        w.u32(0);
        w.u32(VEPU_STATUS_IllegalArgument);
        send(call, w);
        return true;
    }
    if (dataBytes + 3 * uint64_t{lines} > kWireBound) {
        w.u32(0);
        w.u32(VEPU_STATUS_InsufficientResources);
        send(call, w);
        return true;
    }
    // The buffers, and for a read the reply that carries them.
    if (!call.roomFor((dataBytes + 3 * uint64_t{lines}) * (call.id == 99 ? 2 : 1))) {
        return true;
    }
    std::vector<uint8_t> data;
    std::vector<uint8_t> tags;
    std::unique_ptr<bool[]> dirty;
    std::unique_ptr<bool[]> valid;
    try {
        data.assign(static_cast<size_t>(dataBytes) + 1, 0);
        tags.assign(size_t{lines} + 1, 0);
        dirty.reset(new bool[size_t{lines} + 1]());
        valid.reset(new bool[size_t{lines} + 1]());
    } catch (const std::bad_alloc&) {
        perrorLine(kNoDataBuffer);
        return true;  // no reply: the client's own time-out ends its call
    }
    uint32_t done = 0;
    if (call.id == 99) {
        const uint8_t sideEffects = call.u32() != 0 ? 1 : 0;
        const VEPUReturn_t status =
            t.VEPUCacheRead(address, lines, data.data(), tags.data(), dirty.get(), valid.get(), &done, sideEffects);
        done = std::min(done, lines);
        w.u32(done);
        w.bytes(data.data(), size_t{done} * info.cacheLineSize);
        for (uint32_t i = 0; i < done; ++i) {
            w.u8(tags[i]);
            w.flag(dirty[i]);
            w.flag(valid[i]);
        }
        w.u32(status);
    } else {
        call.in.bytes(data.data(), static_cast<size_t>(dataBytes));
        for (uint32_t i = 0; i < lines; ++i) {
            call.in.u8(tags[i]);
            call.in.flag(dirty[i]);
            call.in.flag(valid[i]);
        }
        const uint8_t sideEffects = call.u32() != 0 ? 1 : 0;
        const VEPUReturn_t status =
            t.VEPUCacheWrite(address, lines, data.data(), tags.data(), dirty.get(), valid.get(), &done, sideEffects);
        w.u32(std::min(done, lines));
        w.u32(status);
    }
    send(call, w);
    return true;
}

bool VEPUServer::parameterCall(Call& call) {
    VEPU& t = target();
    WireWriter w = call.reply();
    switch (call.id) {
    case 145: {
        VEPUTargetInfo_t info;
        const VEPUReturn_t status = t.VEPUGetTargetInfo(&info);
        call.m.write(w, info);
        w.u32(status);
        break;
    }
    case 102: {
        const uint32_t start = call.u32();
        const uint32_t desired = call.u32();
        listReply<VEPUParameterInfo_t>(call.m, w, desired, [&](uint32_t n, uint32_t* a, VEPUParameterInfo_t* r) {
            return t.VEPUGetParameters(start, n, a, r);
        });
        break;
    }
    case 143: {
        const std::string name = call.in.lstr();
        VEPUParameterInfo_t info;
        const VEPUReturn_t status = t.VEPUGetParameterInfo(name.c_str(), &info);
        call.m.write(w, info);
        w.u32(status);
        break;
    }
    case 144: {
        const uint32_t count = fitToBound<VEPUParameterValue_t>(call.u32());
        const bool withIds = call.m.version() >= kVersion7_2;
        if (withIds && uint64_t{count} * (call.m.version() >= kVersion6_0 ? 8 : 4) > call.in.remaining()) {
            w.u32(0);
            w.u32(VEPU_STATUS_IllegalArgument);
            break;
        }
        std::vector<VEPUParameterValue_t> values(std::max<uint32_t>(count, 1));
        if (withIds) {
            for (uint32_t i = 0; i < count; ++i) {
                call.in.u32(values[i].parameterID);
                call.m.readU32From6(call.in, values[i].dataType);
            }
        }
        uint32_t actual = 0;
        const VEPUReturn_t status = t.VEPUGetParameterValues(count, &actual, values.data());
        actual = std::min(actual, count);
        w.u32(actual);
        for (uint32_t i = 0; i < actual; ++i) {
            call.m.write(w, values[i]);
        }
        w.u32(status);
        break;
    }
    case 103: {
        const uint32_t count = call.u32();
        // From 6.0 a value takes at least u32, u32, addr and a NUL.
        const uint64_t least = call.m.version() >= kVersion6_0 ? 4 + 4 + 8 + 1 : 0;
        if (uint64_t{count} * least > call.in.remaining()) {
            w.u8(1);
            w.u32(VEPU_STATUS_IllegalArgument);
            break;
        }
        if (uint64_t{count} * sizeof(VEPUParameterValue_t) > kWireBound) {
            w.u8(1);
            w.u32(VEPU_STATUS_InsufficientResources);
            break;
        }
        std::vector<VEPUParameterValue_t> values(std::max<uint32_t>(count, 1));
        for (uint32_t i = 0; i < count; ++i) {
            call.m.read(call.in, values[i]);
        }
        auto error = std::make_unique<VEPUFactoryErrorMessage_t>();
        error->erroneousParameterId = VEPU_NO_PARAMETER_ID;
        const VEPUReturn_t status = t.VEPUSetParameters(count, values.data(), error.get());
        w.u8(1);
        w.u32(status);
        break;
    }
    case 140: {
        const std::string file = call.in.lstr();
        const bool loadData = call.u8() != 0;
        const bool verbose = call.u8() != 0;
        const std::string parameters = call.in.lstr();
        // An empty parameters text means none.
        w.u32(t.VEPUExecLoadApplication(file.c_str(), loadData, verbose,
                                        parameters.empty() ? nullptr : parameters.c_str()));
        break;
    }
    case 141: {
        const std::string file = call.in.lstr();
        w.u32(t.VEPUExecUnloadApplication(file.c_str()));
        break;
    }
    case 139: {
        const uint32_t start = call.u32();
        const uint32_t desired = call.u32();
        const uint32_t nameLength = call.u32();
        const uint32_t parametersLength = call.u32();
        const uint64_t total = uint64_t{desired} * nameLength + uint64_t{desired} * parametersLength;
        if (total > kWireBound) {
            w.u32(0);
            w.u32(VEPU_STATUS_InsufficientResources);
            break;
        }
        std::vector<char> names(size_t{desired} * nameLength + 1, '\0');
        std::vector<char> params(size_t{desired} * parametersLength + 1, '\0');
        uint32_t actual = 0;
        const VEPUReturn_t status = t.VEPUExecGetLoadedApplications(start, desired, &actual, names.data(), nameLength,
                                                                    params.data(), parametersLength);
        actual = std::min(actual, desired);
        w.u32(actual);
        w.bytes(names.data(), size_t{actual} * nameLength);
        w.bytes(params.data(), size_t{actual} * parametersLength);
        w.u32(status);
        break;
    }
    case 111: {
        const uint32_t length = call.u32();
        const std::string file = call.in.cstrSkip(length);
        w.u32(wrapper_ != nullptr && !targetGone_ ? wrapper_->setApplication(file) : VEPU_STATUS_CmdNotSupported);
        break;
    }
    case 142: {
        const uint32_t start = call.u32();
        const uint32_t desired = fitToBound<uint64_t>(call.u32());
        std::vector<uint64_t> pcs(std::max<uint32_t>(desired, 1), 0);
        uint32_t actual = 0;
        const VEPUReturn_t status = t.VEPUGetCommitedPCs(start, desired, &actual, pcs.data());
        actual = std::min(actual, desired);
        w.u32(actual);
        for (uint32_t i = 0; i < actual; ++i) {
            call.m.writeAddr(w, pcs[i]);
        }
        w.u32(status);
        break;
    }
    default:
        return false;
    }
    send(call, w);
    return true;
}

}  // namespace nubix
