#include "logger/VEPUDisassemblerLogger.h"

#include <array>
#include <cstdio>
#include <string>

#include "logger/LoggedCall.h"

namespace VEPU2Logger {
namespace {

// Indices into the disassembler switches; the order of the parameter file's disassembler names.
enum DisassemblerSwitch : size_t {
    kGetType = 0,
    kGetModeCount = 1,
    kGetModeNames = 2,
    kGetCurrentMode = 3,
    kGetDisassembly = 4,
    kGetSourceReferenceForAddress = 5,
    kGetAddressForSourceReference = 6,
    kReceiveModeName = 7,
    kReceiveSourceReference = 8,
    kReceiveDisassembly = 9,
    kObtainInterface = 10,
    kGetInstructionType = 11,
};

constexpr std::array<const char*, 4> kTypeNames = {"VEPU_DISASSEMBLER_TYPE_STANDARD", "VEPU_DISASSEMBLER_TYPE_STANDARD",
                                                   "VEPU_DISASSEMBLER_TYPE_SOURCELEVEL",
                                                   "VEPU_DISASSEMBLER_TYPE_INTERPRETER"};
constexpr std::array<const char*, 4> kStatusNames = {
    "VEPU_DISASSEMBLER_STATUS_OK", "VEPU_DISASSEMBLER_STATUS_NO_INSTRUCTION",
    "VEPU_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS", "VEPU_DISASSEMBLER_STATUS_ERROR"};
constexpr std::array<const char*, 2> kInstructionTypeNames = {"VEPU_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL",
                                                              "VEPU_DISASSEMBLER_INSTRUCTION_TYPE_CALL"};

void writeDisassemblerType(VEPULoggerXmlGenBase& w, const char* label, uint32_t value) {
    w.writeEnumeration(label, value, kTypeNames, "Invalid disassembler type: 0x", "\n");
}

void writeDisassemblerStatus(VEPULoggerXmlGenBase& w, const char* label, uint32_t value) {
    w.writeEnumeration(label, value, kStatusNames, "Invalid disassembler status value: 0x", "\n");
}

void writeInstructionType(VEPULoggerXmlGenBase& w, const char* label, const uint32_t* value) {
    if (value == nullptr) {
        w.writeNull(label);
        return;
    }
    w.writeEnumeration(label, *value, kInstructionTypeNames, "Invalid disassembler instruction type: 0x");
}

}  // namespace

bool VEPUDisassemblerLogger::selectedBeforeBegin(size_t switchIndex) {
    std::lock_guard lock(state_->mutex);
    return state_->disassemblerFlags[switchIndex] && state_->isInCallWindow(state_->writer.getCallNumber() + 1);
}

template <class Forward, class Write>
decltype(auto) VEPUDisassemblerLogger::logged(const char* name, size_t switchIndex, Forward&& forward, Write&& write) {
    return runLoggedCall(*state_, name, &state_->disassemblerFlags[switchIndex], disassembler_,
                         std::forward<Forward>(forward), KeepNothing{}, std::forward<Write>(write));
}

// The receiver that one result-delivering call hands to the disassembler in place of its caller's. Lives on that
// call's stack; forwards to the caller's receiver.
class VEPUDisassemblerLogger::ResultRelay : public nubix::VEPUDisassemblerCB {
public:
    ResultRelay(VEPUDisassemblerLogger& owner, nubix::VEPUDisassemblerCB* receiver)
        : owner_(owner), receiver_(receiver) {}

    // A null receiver of the caller is handed on as null.
    nubix::VEPUDisassemblerCB* forwarded() { return receiver_ != nullptr ? this : nullptr; }

    nubix::RQInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override {
        return owner_.ObtainInterface(ifName, minRev, actualRev);
    }

    void ReceiveModeName(uint32_t mode, const char* modeName) override {
        owner_.logged(
            "VEPUDisassemblerCB.ReceiveModeName", kReceiveModeName, [&] { receiver_->ReceiveModeName(mode, modeName); },
            [&](auto& w) {
                w.writeUInt("mode[in]", mode);
                w.writeCString("modename[out]", modeName);
            });
    }

    void ReceiveSourceReference(nubix::VEPULocation_t addr, const char* sourceFile, uint32_t sourceLine) override {
        owner_.logged(
            "VEPUDisassemblerCB.ReceiveSourceReference", kReceiveSourceReference,
            [&] { receiver_->ReceiveSourceReference(addr, sourceFile, sourceLine); },
            [&](auto& w) {
                w.writeAddress("addr[in]", addr);
                w.writeCString("sourceFile[out]", sourceFile);
                w.writeUInt("sourceLine[in]", sourceLine);
            });
    }

    void ReceiveDisassembly(nubix::VEPULocation_t addr, const char* opcodes, const char* disassembly) override {
        auto forward = [&] { receiver_->ReceiveDisassembly(addr, opcodes, disassembly); };
        if (!owner_.selectedBeforeBegin(kReceiveDisassembly)) {
            forward();
            return;
        }
        owner_.logged("VEPUDisassemblerCB.ReceiveDisassembly", kReceiveDisassembly, forward, [&](auto& w) {
            w.writeAddress("addr[in]", addr);
            w.writeCString("opcodes[out]", opcodes);
            w.writeCString("disassembly[out]", disassembly);
        });
    }

private:
    VEPUDisassemblerLogger& owner_;
    nubix::VEPUDisassemblerCB* receiver_;
};

VEPUDisassemblerLogger::VEPUDisassemblerLogger(nubix::VEPUDisassembler* disassembler,
                                               std::shared_ptr<CallLogState> state)
    : disassembler_(disassembler), state_(std::move(state)) {}

VEPUDisassemblerLogger::~VEPUDisassemblerLogger() = default;

nubix::RQInterface* VEPUDisassemblerLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return logged(
        "VEPU.RQInterface.ObtainInterface", kObtainInterface,
        [&] { return disassembler_->ObtainInterface(ifName, minRev, actualRev); },
        [&](auto& w, nubix::RQInterface*) {
            w.writeCString("ifName", ifName);
            w.writeUInt("minRev", minRev);
            w.writeUIntPtr("actualRev", actualRev);
        });
}

uint32_t VEPUDisassemblerLogger::GetType() {
    return logged(
        "VEPUDisassembler.GetType", kGetType, [&] { return disassembler_->GetType(); },
        [&](auto& w, uint32_t result) { writeDisassemblerType(w, "return", result); });
}

uint32_t VEPUDisassemblerLogger::GetModeCount() {
    return logged(
        "VEPUDisassembler.GetModeCount", kGetModeCount, [&] { return disassembler_->GetModeCount(); },
        [&](auto& w, uint32_t result) { w.writeUInt("return", result); });
}

void VEPUDisassemblerLogger::GetModeNames(nubix::VEPUDisassemblerCB* receiver) {
    ResultRelay relay(*this, receiver);
    logged(
        "VEPUDisassembler.GetModeNames", kGetModeNames, [&] { disassembler_->GetModeNames(relay.forwarded()); },
        [&](auto& w) { w.writePointer("callback[out]", receiver); });
}

uint32_t VEPUDisassemblerLogger::GetCurrentMode() {
    return logged(
        "VEPUDisassembler.GetCurrentMode", kGetCurrentMode, [&] { return disassembler_->GetCurrentMode(); },
        [&](auto& w, uint32_t result) { w.writeUInt("return", result); });
}

nubix::VEPUDisassemblerStatus_t VEPUDisassemblerLogger::GetSourceReferenceForAddress(
    nubix::VEPUDisassemblerCB* receiver, nubix::VEPULocation_t address) {
    ResultRelay relay(*this, receiver);
    return logged(
        "VEPUDisassembler.GetSourceReferenceForAddress", kGetSourceReferenceForAddress,
        [&] { return disassembler_->GetSourceReferenceForAddress(relay.forwarded(), address); },
        [&](auto& w, nubix::VEPUDisassemblerStatus_t result) {
            w.writePointer("callback[in]", receiver);
            w.writeAddress("address[out]", address);
            writeDisassemblerStatus(w, "return", result);
        });
}

nubix::VEPUDisassemblerStatus_t VEPUDisassemblerLogger::GetAddressForSourceReference(const char* sourceFile,
                                                                                     uint32_t sourceLine,
                                                                                     nubix::VEPULocation_t& address) {
    return logged(
        "VEPUDisassembler.GetAddressForSourceReference", kGetAddressForSourceReference,
        [&] { return disassembler_->GetAddressForSourceReference(sourceFile, sourceLine, address); },
        [&](auto& w, nubix::VEPUDisassemblerStatus_t result) {
            w.writeCString("sourceFile[in]", sourceFile);
            w.writeUInt("sourceLine[in]", sourceLine);
            w.writeAddress("address[out]", address);
            writeDisassemblerStatus(w, "return", result);
        });
}

nubix::VEPUDisassemblerStatus_t VEPUDisassemblerLogger::GetDisassembly(nubix::VEPUDisassemblerCB* receiver,
                                                                       nubix::VEPULocation_t address,
                                                                       nubix::VEPULocation_t& nextAddr, uint32_t mode,
                                                                       uint32_t desiredCount) {
    ResultRelay relay(*this, receiver);
    auto forward = [&] {
        return disassembler_->GetDisassembly(relay.forwarded(), address, nextAddr, mode, desiredCount);
    };
    if (!selectedBeforeBegin(kGetDisassembly)) {
        return forward();
    }
    return logged("VEPUDisassembler.GetDisassembly", kGetDisassembly, forward,
                  [&](auto& w, nubix::VEPUDisassemblerStatus_t result) {
                      w.writePointer("callback[in]", receiver);
                      w.writeAddress("address[in]", address);
                      w.writeAddress("nextAddr[out]", nextAddr);
                      w.writeUInt("mode[in]", mode);
                      w.writeUInt("desiredCount[in]", desiredCount);
                      writeDisassemblerStatus(w, "return", result);
                  });
}

nubix::VEPUDisassemblerStatus_t VEPUDisassemblerLogger::GetInstructionType(nubix::VEPULocation_t address,
                                                                           uint32_t* insnType) {
    return logged(
        "VEPUDisassembler.GetInstructionType", kGetInstructionType,
        [&] { return disassembler_->GetInstructionType(address, insnType); },
        [&](auto& w, nubix::VEPUDisassemblerStatus_t result) {
            w.writeAddress("address[in]", address);
            writeInstructionType(w, "insn_type[out]", insnType);
            writeDisassemblerStatus(w, "return", result);
        });
}

}  // namespace VEPU2Logger
