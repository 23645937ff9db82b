#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUDisassembler.h"
#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace logger_test {

// A disassembler with three modes that delivers one instruction per requested count.
class FakeDisassembler : public nubix::VEPUDisassembler {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t GetType() override { return type; }
    uint32_t GetModeCount() override { return 3; }
    void GetModeNames(nubix::VEPUDisassemblerCB* receiver) override {
        for (uint32_t mode = 0; mode < 3 && receiver != nullptr; ++mode) {
            receiver->ReceiveModeName(mode, ("mode" + std::to_string(mode)).c_str());
        }
    }
    uint32_t GetCurrentMode() override { return 1; }
    nubix::VEPUDisassemblerStatus_t GetSourceReferenceForAddress(nubix::VEPUDisassemblerCB* receiver,
                                                                 nubix::VEPULocation_t address) override {
        if (receiver != nullptr) {
            receiver->ReceiveSourceReference(address, "main.c", 42);
        }
        return nubix::VEPU_DISASSEMBLER_STATUS_OK;
    }
    nubix::VEPUDisassemblerStatus_t GetAddressForSourceReference(const char*, uint32_t line,
                                                                 nubix::VEPULocation_t& address) override {
        address.address = line * 4;
        return nubix::VEPU_DISASSEMBLER_STATUS_OK;
    }
    nubix::VEPUDisassemblerStatus_t GetDisassembly(nubix::VEPUDisassemblerCB* receiver, nubix::VEPULocation_t address,
                                                   nubix::VEPULocation_t& nextAddr, uint32_t, uint32_t count) override {
        for (uint32_t i = 0; i < count && receiver != nullptr; ++i) {
            nubix::VEPULocation_t at = address;
            at.address += 4 * i;
            receiver->ReceiveDisassembly(at, "13000000", ("nop " + std::to_string(i)).c_str());
        }
        nextAddr = address;
        nextAddr.address += 4 * count;
        return nubix::VEPU_DISASSEMBLER_STATUS_OK;
    }
    nubix::VEPUDisassemblerStatus_t GetInstructionType(nubix::VEPULocation_t, uint32_t* insnType) override {
        if (insnType != nullptr) {
            *insnType = instructionType;
        }
        return nubix::VEPU_DISASSEMBLER_STATUS_OK;
    }

    uint32_t type = 1;
    uint32_t instructionType = 1;
};

// A target with two memory spaces, a few registers and a cache, that reports a settable count from its list calls
// and calls back through its registered callback objects while it runs.
class FakeTarget : public nubix::UnsupportedVEPU {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t* actualRev) override {
        if (actualRev != nullptr) {
            *actualRev = 7;
        }
        return nullptr;
    }
    nubix::VEPUReturn_t VEPUXfaceAddCallback(nubix::VEPUCallbackObj* callback, const uint8_t*) override {
        if (callback != nullptr) {
            callbacks.push_back(callback);
        }
        lastAdded = callback;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUXfaceRemoveCallback(nubix::VEPUCallbackObj* callback) override {
        lastRemoved = callback;
        callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUExecContinue() override {
        if (whileRunning) {
            whileRunning();
        }
        for (nubix::VEPUCallbackObj* callback : callbacks) {
            callback->modeChange(nubix::VEPU_EXECMODE_Bpt, 3);
        }
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUExecStop() override {
        if (whileStopping) {
            whileStopping();
        }
        return stopStatus;
    }
    nubix::VEPUReturn_t VEPUExecGetModes(uint32_t, uint32_t desired, uint32_t* actual,
                                         nubix::VEPUExecMode_t* modes) override {
        for (uint32_t i = 0; i < std::min(desired, reportedCount); ++i) {
            modes[i].number = i;
            nubix::copyToField(modes[i].name, "mode" + std::to_string(i));
        }
        if (actual != nullptr) {
            *actual = reportedCount;
        }
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t, uint32_t desired, uint32_t* actual,
                                         nubix::VEPUMemSpaceInfo_t* spaces) override {
        const char* names[] = {"program", "data"};
        const uint32_t count = std::min<uint32_t>(desired, 2);
        for (uint32_t i = 0; i < count; ++i) {
            spaces[i].memSpaceId = i;
            nubix::copyToField(spaces[i].memSpaceName, names[i]);
        }
        *actual = count;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPURegGetMap(uint32_t, uint32_t, uint32_t desired, uint32_t* actual,
                                      nubix::VEPURegInfo_t* regs) override {
        for (uint32_t i = 0; i < desired; ++i) {
            regs[i].regNumber = i;
            regs[i].display = i % 6;
            nubix::copyToField(regs[i].name, "r" + std::to_string(i));
        }
        *actual = desired;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPURegRead(uint32_t count, nubix::VEPUReg_t* regs, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) {
            regs[i].bytes[0] = static_cast<uint8_t>(0x10 + regs[i].regNumber);
        }
        *read = reportedCount;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemRead(nubix::VEPUAddress_t, uint32_t units, uint32_t unitSize, uint8_t* data,
                                    uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < units * unitSize; ++i) {
            data[i] = static_cast<uint8_t>(i);
        }
        *read = units;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemWrite(nubix::VEPUAddress_t, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                     uint32_t* written, uint8_t) override {
        memory.assign(data, data + static_cast<size_t>(units) * unitSize);
        *written = units;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUExecGetLoadedApplications(uint32_t, uint32_t desired, uint32_t* actual, char* names,
                                                      uint32_t nameLength, char* parameters,
                                                      uint32_t parametersLength) override {
        // Fills every byte it was given, leaving no terminating zero.
        std::memset(names, 'n', static_cast<size_t>(desired) * nameLength);
        std::memset(parameters, 'p', static_cast<size_t>(desired) * parametersLength);
        *actual = desired;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUGetCacheInfo(uint32_t, nubix::VEPUCacheInfo_t* info) override {
        info->cacheLineSize = 32;
        return nubix::VEPU_STATUS_GeneralError;
    }
    nubix::VEPUReturn_t VEPUCacheRead(nubix::VEPUAddress_t, uint32_t lines, uint8_t*, uint8_t*, bool* dirty,
                                      bool* valid, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < lines; ++i) {
            dirty[i] = i % 2 == 0;
            valid[i] = true;
        }
        *read = lines;
        return nubix::VEPU_STATUS_OK;
    }
    uint64_t VEPUGetPC() override { return 0x1000; }
    nubix::VEPUDisassembler* VEPUGetDisassembler() override { return &disassembler; }
    nubix::VEPUAddress_t VEPUVirtualToPhysical(nubix::VEPUAddress_t address) override {
        address.location.address += 0x8000'0000;
        return address;
    }

    std::vector<nubix::VEPUCallbackObj*> callbacks;
    nubix::VEPUCallbackObj* lastAdded = nullptr;
    nubix::VEPUCallbackObj* lastRemoved = nullptr;
    std::function<void()> whileRunning;
    std::function<void()> whileStopping;
    nubix::VEPUReturn_t stopStatus = nubix::VEPU_STATUS_OK;
    uint32_t reportedCount = 1;
    std::vector<uint8_t> memory;
    FakeDisassembler disassembler;
};

// A debugger's callback object that records the mode changes it receives.
class RecordingCallback : public nubix::VEPUCallbackObj {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    uint32_t appliOpen(const char*, const char*) override { return 5; }
    void appliInput(uint32_t, uint32_t, uint32_t* actual, char*) override { *actual = 0; }
    void appliOutput(uint32_t, uint32_t count, uint32_t* actual, const char*) override { *actual = count; }
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t newMode, uint32_t) override { modes.push_back(newMode); }
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}

    std::vector<uint32_t> modes;
};

// A disassembler result receiver that collects what it is given.
class CollectingReceiver : public nubix::VEPUDisassemblerCB {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t, const char* name) override { texts.emplace_back(name); }
    void ReceiveSourceReference(nubix::VEPULocation_t, const char* file, uint32_t) override {
        texts.emplace_back(file);
    }
    void ReceiveDisassembly(nubix::VEPULocation_t, const char*, const char* text) override { texts.emplace_back(text); }

    std::vector<std::string> texts;
};

}  // namespace logger_test
