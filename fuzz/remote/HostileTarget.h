/*
 * Implements a target and a broker that use caller buffers to their full announced size, so that a
 * server passing a short array is caught by the sanitizers. Result buffers are mostly filled with
 * fixed byte patterns, and input arrays are read into a running sum. Counts reported back go
 * beyond the request, which leaves it to the caller to limit them. The broker is also the
 * simulation and the factory, so a client that goes from factory list to instantiation to target
 * list stays on one object. Neither type keeps state besides its sum, so no order of calls is
 * needed.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUBroker.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/nubix/VEPUSimulationFactory.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "remote/VEPUHostInterfaces.h"

namespace nubix::fuzz {

// A target that reads every byte it is handed and writes every byte it may, so that the sanitizers see any array
// that is shorter than its count, and that reports more than it was asked for every time.
class HostileTarget final : public UnsupportedVEPU {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    VEPUReturn_t VEPUXfaceAddCallback(VEPUCallbackObj*, const uint8_t*) override { return VEPU_STATUS_OK; }
    VEPUReturn_t VEPUXfaceRemoveCallback(VEPUCallbackObj*) override { return VEPU_STATUS_OK; }
    // The message gets max bytes of 'e' and no terminator. For max = 10 the reported length is 19.
    VEPUReturn_t VEPUXfaceGetError(uint32_t max, uint32_t* actual, char* message) override {
        std::memset(message, 'e', max);
        *actual = max + 9;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUXfaceBypass(uint32_t commandLength, const char* command, uint32_t max, char* response) override {
        touch(command, commandLength);
        std::memset(response, 'r', max);  // no NUL: the server must terminate it
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUMemWrite(VEPUAddress_t, uint32_t units, uint32_t size, const uint8_t* data, uint32_t* written,
                              uint8_t) override {
        // The cast widens units before the multiplication. In 32 bits, 65536 units of 65536 bytes
        // would give 0 and nothing would be read.
        touch(data, size_t{units} * size);
        *written = units * 2 + 1;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUMemRead(VEPUAddress_t, uint32_t units, uint32_t size, uint8_t* data, uint32_t* read,
                             uint8_t) override {
        // Fills the whole block, units times size bytes, while the count claims more: 4 units are
        // reported as 9.
        std::memset(data, 0x5A, size_t{units} * size);
        *read = units * 2 + 1;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPURegWrite(uint32_t count, VEPUReg_t* regs, uint32_t* written, uint8_t) override {
        // Reads the records as raw bytes, so an array with fewer than count entries shows up even
        // if the missing part is at its end.
        touch(regs, sizeof(VEPUReg_t) * count);
        *written = count + 5;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPURegRead(uint32_t count, VEPUReg_t* regs, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) {
            // Overwrites the value bytes alone; the other fields of the record stay as the caller
            // set them.
            std::memset(regs[i].bytes, 0xA5, sizeof regs[i].bytes);
        }
        *read = count + 5;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUGetCommitedPCs(uint32_t, uint32_t desired, uint32_t* actual, uint64_t* pcs) override {
        // desired counts entries, not bytes: 4 program counters take 32 bytes.
        std::memset(pcs, 0x11, sizeof(uint64_t) * desired);
        *actual = desired + 3;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUMemGetOverlays(uint32_t, uint32_t desired, uint32_t* actual, uint32_t* overlays) override {
        std::memset(overlays, 0x22, sizeof(uint32_t) * desired);
        *actual = desired + 3;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUSetParameters(uint32_t count, const VEPUParameterValue_t* values,
                                   VEPUFactoryErrorMessage_t*) override {
        for (uint32_t i = 0; i < count; ++i) {
            // strlen itself reads up to the terminator, so a stringValue that lacks one is read
            // past its end here. The pointer must not be null.
            touch(values[i].stringValue, std::strlen(values[i].stringValue));
        }
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUGetParameterValues(uint32_t count, uint32_t* actual, VEPUParameterValue_t* values) override {
        // The records are read and left unchanged, so the caller gets back what it put in them.
        touch(values, sizeof(VEPUParameterValue_t) * count);
        *actual = count + 3;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUExecGetLoadedApplications(uint32_t, uint32_t desired, uint32_t* actual, char* names,
                                               uint32_t nameLength, char* parameters,
                                               uint32_t parametersLength) override {
        // names is one flat block of desired rows with nameLength bytes each. 3 rows of 64 make
        // 192 bytes of 'n', with no terminator in any row; parameters is laid out the same way.
        std::memset(names, 'n', size_t{desired} * nameLength);
        std::memset(parameters, 'p', size_t{desired} * parametersLength);
        *actual = desired + 3;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUGetCacheInfo(uint32_t, VEPUCacheInfo_t* info) override {
        // The 16 here must match the factor in VEPUCacheRead and VEPUCacheWrite, which take the
        // line size as fixed. The other fields of info are not set.
        info->cacheLineSize = 16;
        return VEPU_STATUS_OK;
    }
    // A line has 16 data bytes, one tag byte and one flag in each bool array, so 5 lines fill 80
    // data bytes and 5 tags. Lines come back dirty yet not valid, an odd pair that the caller has
    // to pass on.
    VEPUReturn_t VEPUCacheRead(VEPUAddress_t, uint32_t lines, uint8_t* data, uint8_t* tags, bool* dirty, bool* valid,
                               uint32_t* read, uint8_t) override {
        std::memset(data, 0x33, size_t{lines} * 16);
        std::memset(tags, 0x44, lines);
        for (uint32_t i = 0; i < lines; ++i) {
            dirty[i] = true;
            valid[i] = false;
        }
        *read = lines + 3;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUCacheWrite(VEPUAddress_t, uint32_t lines, const uint8_t* data, const uint8_t* tags,
                                const bool* dirty, const bool* valid, uint32_t* written, uint8_t) override {
        touch(data, size_t{lines} * 16);
        touch(tags, lines);
        // touch() counts bytes, so passing lines for the bool arrays relies on a bool taking one
        // byte.
        touch(dirty, lines);
        touch(valid, lines);
        *written = lines + 3;
        return VEPU_STATUS_OK;
    }

private:
    // Reads n bytes one by one. With n == 0 the pointer is not dereferenced. The sum is unsigned
    // and may wrap; its value has no meaning.
    void touch(const void* bytes, size_t n) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < n; ++i) {
            sum_ = sum_ * 31 + p[i];
        }
    }
    uint32_t sum_ = 0;  // keeps the reads
};

// A broker that is its own only factory and simulation: lists fill every record they are given with unterminated
// texts and report more than asked, and instantiation reads every parameter value up to the end mark.
class HostileBroker final : public VEPUBroker, public VEPUSimulation, public VEPUSimulationFactory, public IServerHost {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // Both Release forms do nothing: the object is a member of its owner and is handed out under
    // several interfaces, so no caller may end its life.
    void Release() override {}
    VEPUReturn_t GetSimulationFactories(uint32_t, uint32_t desired, VEPUSimulationFactory** factories,
                                        uint32_t* actual) override {
        for (uint32_t i = 0; i < desired; ++i) {
            // Each slot gets the same object, converted to its factory base. A list of 3 therefore
            // holds three equal pointers.
            factories[i] = this;
        }
        *actual = desired + 3;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t GetSimulationInfos(uint32_t, uint32_t desired, VEPUSimulationInfo_t* infos,
                                    uint32_t* actual) override {
        // Number fields are overwritten along with the texts: a 32-bit field reads 0x69696969
        // afterwards. The cast to void* tells the compiler that writing raw bytes over the record
        // is intended.
        std::memset(static_cast<void*>(infos), 'i', sizeof(VEPUSimulationInfo_t) * desired);
        *actual = desired + 3;
        return VEPU_STATUS_OK;
    }
    // Any index is accepted and gives this object, so selection does not fail.
    VEPUSimulation* SelectSimulation(uint32_t, VEPUErrorCallback*, VEPUSimulationCallback*, const uint8_t*) override {
        return this;
    }
    void Release(bool) override {}
    void AddCallbackObject(VEPUSimulationCallback*) override {}
    void RemoveCallbackObject(VEPUSimulationCallback*) override {}
    VEPUReturn_t GetTargetInfos(uint32_t, uint32_t desired, VEPUTargetInfo_t* infos, uint32_t* actual) override {
        std::memset(static_cast<void*>(infos), 't', sizeof(VEPUTargetInfo_t) * desired);
        *actual = desired + 3;
        return VEPU_STATUS_OK;
    }
    // No target is offered, although GetTargetInfos fills as many records as it is asked for. The
    // caller has to cope with the null.
    RQInterface* GetTarget(uint32_t) override { return nullptr; }
    const char* GetName() override { return "hostile"; }
    const char* GetDescription() override { return "a broker that reports wrong counts"; }
    VEPUReturn_t GetParameterInfos(uint32_t, uint32_t desired, VEPUParameterInfo_t* infos, uint32_t* actual) override {
        // 'p' is 0x70, so a type or id field in these records holds a repeated 0x70 pattern that
        // need not be a legal value.
        std::memset(static_cast<void*>(infos), 'p', sizeof(VEPUParameterInfo_t) * desired);
        *actual = desired + 3;
        return VEPU_STATUS_OK;
    }
    VEPUSimulation* Instantiate(const VEPUParameterValue_t* values, VEPUErrorCallback*, VEPUSimulationCallback*,
                                const uint8_t*) override {
        // A null list counts as empty. Any other list must finish with a VEPU_PARAMETER_LIST_END
        // record, whose stringValue is not read; the records before it need a terminated, non-null
        // text.
        for (; values != nullptr && values->parameterID != VEPU_PARAMETER_LIST_END; ++values) {
            sum_ = sum_ * 31 + static_cast<uint32_t>(std::strlen(values->stringValue));
        }
        return this;
    }
    void simulationSelected() override {}
    void shutdownNotice(bool) override {}

private:
    uint32_t sum_ = 0;  // keeps the reads
};

}  // namespace nubix::fuzz
