// Every call of the debug interface, once to a bare target and once through the logger in front of an identical
// one: the results, the out-values and what the target was handed must be the same, and the log must name every
// call in order. The target fills every out-value with a pattern of its own per call, reports counts beyond and
// below what was asked for, and answers with a different status each time.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUDisassembler.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPURecords.h"
#include "logger/LogFiles.h"
#include "logger/VEPULogger.h"

namespace logger_test {
namespace {

using namespace nubix;
using Bytes = std::vector<uint8_t>;

template <class T>
void appendBytes(Bytes& out, const T* values, size_t count) {
    // A null pointer leaves the marker 0xEE, so a lost argument differs from one that is present
    // but has no elements. Values are taken as raw memory, padding included; records compared this
    // way therefore need all their bytes set, which buffer and fill take care of.
    if (values != nullptr) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(values);
        out.insert(out.end(), bytes, bytes + count * sizeof(T));
    } else {
        out.push_back(0xEE);
    }
}

template <class T>
void appendValue(Bytes& out, const T& value) {
    appendBytes(out, &value, 1);
}

template <class T>
void appendAll(Bytes& out, const std::vector<T>& values) {
    // For an empty vector data() may be null, and the marker is then added. That does no harm to a
    // comparison, because both sides build their bytes the same way.
    appendBytes(out, values.data(), values.size());
}

// An address field by field: its padding holds nothing.
void appendValue(Bytes& out, const VEPUAddress_t& address) {
    // As a non-template, this overload is preferred to the one above wherever an address is
    // appended, in the targets' notes as well as in the results. Taken as raw memory, two equal
    // addresses could differ in padding that a copy by value need not preserve.
    appendValue(out, address.overlay);
    appendValue(out, address.location.spaceId);
    appendValue(out, address.location.address);
}

// Fills count records with a pattern that differs per call and per byte.
template <class T>
void fill(T* records, size_t count, uint8_t seed) {
    // Null is allowed because list is called without an array when the data has been filled
    // separately.
    if (records == nullptr) {
        return;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(records);
    for (size_t i = 0; i < count * sizeof(T); ++i) {
        // With seed 1 the bytes run 14, 21, 28 and so on. Both factors are odd, so two different
        // seeds differ at each position, and one seed's pattern repeats only after 256 bytes. A
        // result that comes from the wrong call or is shifted by a few bytes is thus noticed.
        bytes[i] = static_cast<uint8_t>(seed * 13 + i * 7 + 1);
    }
}

// Real strings for the register records of FillingTarget. Both targets point to this one array, so
// the pointers inside the compared records are equal too.
const char* const kSymbols[] = {"OFF", "ON"};

// Receives disassembler results and notes them.
class NotingReceiver final : public VEPUDisassemblerCB {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t mode, const char* name) override {
        appendValue(seen, mode);
        // The terminator is noted as well, here and for the other texts, so that neighbouring
        // texts cannot run together: "ab" and "c" leave other bytes than "a" and "bc".
        appendBytes(seen, name, std::strlen(name) + 1);
    }
    void ReceiveSourceReference(VEPULocation_t address, const char* file, uint32_t line) override {
        appendValue(seen, address.spaceId);
        appendValue(seen, address.address);
        appendBytes(seen, file, std::strlen(file) + 1);
        appendValue(seen, line);
    }
    void ReceiveDisassembly(VEPULocation_t address, const char* opcodes, const char* text) override {
        appendValue(seen, address.address);
        appendBytes(seen, opcodes, std::strlen(opcodes) + 1);
        appendBytes(seen, text, std::strlen(text) + 1);
    }
    // Collects over the receiver's lifetime, so the order of deliveries is compared along with
    // their content. The calls that need a receiver create one each.
    Bytes seen;
};

// A disassembler that answers every call with values of its own and delivers through the receiver it is handed.
class FillingDisassembler final : public VEPUDisassembler {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t GetType() override { return 7; }
    uint32_t GetModeCount() override { return 2; }
    void GetModeNames(VEPUDisassemblerCB* receiver) override {
        receiver->ReceiveModeName(0, "thumb");
        // The characters < and & have a meaning in XML, so this name puts the escaping in the log
        // to the test.
        receiver->ReceiveModeName(1, "arm<&>");
    }
    uint32_t GetCurrentMode() override { return 1; }
    VEPUDisassemblerStatus_t GetSourceReferenceForAddress(VEPUDisassemblerCB* receiver,
                                                          VEPULocation_t address) override {
        receiver->ReceiveSourceReference(address, "main.c", 42);
        return VEPU_DISASSEMBLER_STATUS_OK;
    }
    VEPUDisassemblerStatus_t GetAddressForSourceReference(const char* file, uint32_t line,
                                                          VEPULocation_t& address) override {
        address.spaceId = line;
        address.address = std::strlen(file) * 0x100;
        // A status other than OK must reach the caller unchanged, and the out-value must arrive in
        // spite of it.
        return static_cast<VEPUDisassemblerStatus_t>(2);
    }
    VEPUDisassemblerStatus_t GetDisassembly(VEPUDisassemblerCB* receiver, VEPULocation_t address, VEPULocation_t& next,
                                            uint32_t mode, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            // The instructions lie 4 bytes apart: three of them from 0x2000 are delivered at
            // 0x2000, 0x2004 and 0x2008.
            receiver->ReceiveDisassembly({address.spaceId, address.address + 4 * i}, "e3a00001", "mov r0, #1");
        }
        // The mode is added so that it too affects the answer. From 0x2000 with a count of 3 and
        // mode 1 the next address is 0x2000 + 12 + 1 = 0x200D.
        next = {address.spaceId, address.address + 4 * count + mode};
        return static_cast<VEPUDisassemblerStatus_t>(9);
    }
    VEPUDisassemblerStatus_t GetInstructionType(VEPULocation_t address, uint32_t* type) override {
        *type = static_cast<uint32_t>(address.address % 5);
        return VEPU_DISASSEMBLER_STATUS_OK;
    }
};

// Fills every out-value it is handed and notes every argument.
class FillingTarget final : public UnsupportedVEPU {
public:
    // Grows over all calls and is never cleared, so the test compares the complete history of the
    // two targets after each step.
    Bytes seen;
    // The object last registered. The test calls back through it, just as a target would.
    VEPUCallbackObj* callback = nullptr;
    FillingDisassembler disassembler;

    RQInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev) override {
        noteText(name);
        note(minRev);
        // A caller may pass no place for the revision. Where there is one, it receives 0x0BADF00D,
        // which the log shows as the decimal 195948557 that the test looks for.
        if (actualRev != nullptr) {
            *actualRev = 0x0BADF00D;
        }
        // Only the name "other" yields an interface. The null check must come first, as strcmp
        // must not be given a null pointer.
        return name != nullptr && std::strcmp(name, "other") == 0 ? this : nullptr;
    }
    // The first argument is the call's own number. It serves both as the seed of the pattern and
    // as the source of the status, so each call answers in its own way.
    VEPUReturn_t VEPUXfaceGetFeatures(VEPUTargetFeatures_t* f) override { return filled(1, f, 1); }
    VEPUReturn_t VEPUXfaceGetError(uint32_t max, uint32_t* actual, char* message) override {
        note(max);
        // The text fills the buffer to its last byte without a terminator, and the reported length
        // is 4 too high: 28 for a buffer of 24. Whoever reads the message must stop at the size of
        // the buffer.
        std::memset(message, 'e', max);
        *actual = max + 4;
        return status(2);
    }
    VEPUReturn_t VEPUXfaceAddCallback(VEPUCallbackObj* added, const uint8_t* flags) override {
        callback = added;
        // Reads VEPU_CALLBACK_ENABLE_COUNT flags, so the caller's array must have at least that
        // many.
        appendBytes(seen, flags, VEPU_CALLBACK_ENABLE_COUNT);
        return status(3);
    }
    VEPUReturn_t VEPUXfaceRemoveCallback(VEPUCallbackObj*) override { return status(4); }
    VEPUReturn_t VEPUXfaceBypass(uint32_t length, const char* command, uint32_t max, char* response) override {
        // The length decides and not a terminator, since a command may contain a zero. The
        // response has no terminator at all.
        appendBytes(seen, command, length);
        std::memset(response, 'r', max);
        return status(5);
    }
    VEPUReturn_t VEPUGetTargetInfo(VEPUTargetInfo_t* info) override { return filled(6, info, 1); }
    VEPUReturn_t VEPUGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   VEPUParameterInfo_t* params) override {
        return list(7, start, desired, actual, params);
    }
    VEPUReturn_t VEPUGetParameterInfo(const char* name, VEPUParameterInfo_t* param) override {
        noteText(name);
        return filled(8, param, 1);
    }
    VEPUReturn_t VEPUGetParameterValues(uint32_t count, uint32_t* actual, VEPUParameterValue_t* values) override {
        // The call has no start, so 0 is noted in its place. Number 9 is odd: for 3 values it
        // reports 4, and its status 9 is the one that the log shows as VEPU_STATUS_BufferSize.
        return list(9, 0, count, actual, values);
    }
    VEPUReturn_t VEPUSetParameters(uint32_t count, const VEPUParameterValue_t* values,
                                   VEPUFactoryErrorMessage_t* error) override {
        // The values are an input and are only noted; the error record is the only output that
        // gets the pattern.
        appendBytes(seen, values, count);
        return filled(10, error, 1);
    }
    VEPUReturn_t VEPUExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, VEPUExecMode_t* m) override {
        return list(11, start, desired, actual, m);
    }
    VEPUReturn_t VEPUExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                        VEPUResetLevel_t* levels) override {
        return list(12, start, desired, actual, levels);
    }
    VEPUReturn_t VEPUExecSetMode(uint32_t mode) override { return noted(13, mode); }
    VEPUReturn_t VEPUExecGetMode(uint32_t* mode) override { return filled(14, mode, 1); }
    VEPUReturn_t VEPUExecSingleStep(uint32_t count, bool cycle, bool over) override {
        note(cycle);
        note(over);
        return noted(15, count);
    }
    VEPUReturn_t VEPUExecReset(uint32_t level) override { return noted(16, level); }
    VEPUReturn_t VEPUExecContinue() override { return status(17); }
    VEPUReturn_t VEPUExecStop() override { return status(18); }
    VEPUReturn_t VEPUExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                       VEPUException_t* e) override {
        return list(19, start, desired, actual, e);
    }
    VEPUReturn_t VEPUExecAssertException(uint32_t exception, uint32_t action) override {
        note(exception);
        return noted(20, action);
    }
    VEPUReturn_t VEPUExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                       VEPUPipeStage_t* s) override {
        return list(21, start, desired, actual, s);
    }
    VEPUReturn_t VEPUExecGetPipeStageFields(uint32_t start, uint32_t desired, uint32_t* actual,
                                            VEPUPipeStageField_t* f) override {
        return list(22, start, desired, actual, f);
    }
    VEPUReturn_t VEPUExecLoadApplication(const char* file, bool loadData, bool verbose,
                                         const char* parameters) override {
        noteText(file);
        noteText(parameters);
        note(loadData);
        return noted(23, verbose);
    }
    VEPUReturn_t VEPUExecUnloadApplication(const char* file) override {
        noteText(file);
        return status(24);
    }
    VEPUReturn_t VEPUExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual, char* names,
                                               uint32_t nameLength, char* parameters,
                                               uint32_t parametersLength) override {
        note(nameLength);
        note(parametersLength);
        // Both arrays have one fixed-width slot per application, for example 3 * 8 bytes for names
        // and 3 * 5 for parameters. The count is widened first, so that the product is not
        // computed in 32 bits. Two seeds make an exchange of the arrays visible.
        fill(names, size_t{desired} * nameLength, 25);
        fill(parameters, size_t{desired} * parametersLength, 26);
        // The arrays are already filled, so only the notes, the count and the status are wanted
        // from list. The element type has to be written out, as it can't be deduced from nullptr.
        return list<char>(25, start, desired, actual, nullptr);
    }
    VEPUReturn_t VEPUGetInstructionCount(uint64_t& count) override { return filled(27, &count, 1); }
    VEPUReturn_t VEPUGetCycleCount(uint64_t& count, bool system) override {
        note(system);
        return filled(28, &count, 1);
    }
    VEPUReturn_t VEPURegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, VEPURegGroup_t* g) override {
        return list(29, start, desired, actual, g);
    }
    VEPUReturn_t VEPURegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                               VEPURegInfo_t* registers) override {
        note(group);
        const VEPUReturn_t result = list(30, start, desired, actual, registers);
        // The pattern has also overwritten the pointer and the count of the symbols, and following
        // such a pointer would crash. All filled records get usable values here, not just as many
        // as are reported, so this must come after the fill in list.
        for (uint32_t i = 0; i < desired; ++i) {
            registers[i].numSymbols = 2;
            registers[i].symbols = kSymbols;
        }
        return result;
    }
    VEPUReturn_t VEPURegGetCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                    uint32_t* components) override {
        note(reg);
        return list(31, start, desired, actual, components);
    }
    VEPUReturn_t VEPURegWrite(uint32_t count, VEPUReg_t* regs, uint32_t* written, uint8_t effects) override {
        // The registers are both input and output. They have to be noted before list writes the
        // pattern over them; afterwards the caller's values would be gone.
        appendBytes(seen, regs, count);
        note(effects);
        return list(32, 0, count, written, regs);
    }
    VEPUReturn_t VEPURegRead(uint32_t count, VEPUReg_t* regs, uint32_t* read, uint8_t effects) override {
        // Noted before the fill here too, because what the caller put into the records is an
        // argument of the read.
        appendBytes(seen, regs, count);
        note(effects);
        return list(33, 0, count, read, regs);
    }
    uint64_t VEPUGetPC(bool* isVirtual) override {
        *isVirtual = true;
        return 0x1234'5678'9ABC'DEF0;
    }
    // Differs from the value of the overload above, so a call that is forwarded to the wrong one
    // of the two is noticed.
    uint64_t VEPUGetPC() override { return 0x0FED'CBA9'8765'4321; }
    VEPUReturn_t VEPUGetCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, uint64_t* pcs) override {
        return list(34, start, desired, actual, pcs);
    }
    VEPUReturn_t VEPUMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                  VEPUMemSpaceInfo_t* spaces) override {
        return list(35, start, desired, actual, spaces);
    }
    VEPUReturn_t VEPUMemGetBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                  VEPUMemBlockInfo_t* blocks) override {
        note(space);
        return list(36, start, desired, actual, blocks);
    }
    VEPUReturn_t VEPUMemWrite(VEPUAddress_t address, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* written, uint8_t effects) override {
        note(address);
        note(unitSize);
        note(effects);
        // Notes units * unitSize bytes, 12 for 3 units of 4. The count reported through list is in
        // units, and as 37 is odd it is 4 for those 3.
        appendBytes(seen, data, size_t{units} * unitSize);
        return list<char>(37, 0, units, written, nullptr);
    }
    VEPUReturn_t VEPUMemRead(VEPUAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data, uint32_t* read,
                             uint8_t effects) override {
        note(address);
        note(unitSize);
        note(effects);
        // All requested bytes are written although the count says one unit less, 2 of 3. A caller
        // that copies only the reported part would return other bytes than the bare target does.
        fill(data, size_t{units} * unitSize, 38);
        return list<char>(38, 0, units, read, nullptr);
    }
    VEPUReturn_t VEPUMemGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual, uint32_t* overlays) override {
        return list(39, start, desired, actual, overlays);
    }
    VEPUReturn_t VEPUBptGetList(uint32_t start, uint32_t desired, uint32_t* actual, VEPUBptInfo_t* b) override {
        return list(40, start, desired, actual, b);
    }
    VEPUReturn_t VEPUBptRead(uint32_t id, VEPUBptRequest_t* request) override {
        note(id);
        return filled(41, request, 1);
    }
    VEPUReturn_t VEPUBptSet(const VEPUBptRequest_t* request, uint32_t* number) override {
        appendBytes(seen, request, 1);
        return filled(42, number, 1);
    }
    VEPUReturn_t VEPUBptClear(uint32_t id) override { return noted(43, id); }
    VEPUReturn_t VEPUBptConfigure(uint32_t id, uint32_t configuration) override {
        note(id);
        return noted(44, configuration);
    }
    VEPUReturn_t VEPUGetCacheInfo(uint32_t space, VEPUCacheInfo_t* info) override {
        note(space);
        return filled(45, info, 1);
    }
    VEPUReturn_t VEPUCacheRead(VEPUAddress_t address, uint32_t lines, uint8_t* data, uint8_t* tags, bool* dirty,
                               bool* valid, uint32_t* read, uint8_t effects) override {
        note(address);
        note(effects);
        // 16 data bytes and 4 tag bytes per line are this target's own sizes. The buffers in
        // allCalls rely on them: two lines need 32 and 8 bytes.
        fill(data, size_t{lines} * 16, 46);
        fill(tags, size_t{lines} * 4, 47);
        for (uint32_t i = 0; i < lines; ++i) {
            // The two periods make the flag arrays differ from the third line on; for two lines
            // both are true, false.
            dirty[i] = i % 2 == 0;
            valid[i] = i % 3 == 0;
        }
        return list<char>(46, 0, lines, read, nullptr);
    }
    VEPUReturn_t VEPUCacheWrite(VEPUAddress_t address, uint32_t lines, const uint8_t* data, const uint8_t* tags,
                                const bool* dirty, const bool* valid, uint32_t* written, uint8_t effects) override {
        note(address);
        note(effects);
        appendBytes(seen, data, size_t{lines} * 16);
        appendBytes(seen, tags, size_t{lines} * 4);
        appendBytes(seen, dirty, lines);
        appendBytes(seen, valid, lines);
        return list<char>(48, 0, lines, written, nullptr);
    }
    // Returns the member itself, so the test can tell by its address whether the logger has put an
    // object of its own in front.
    VEPUDisassembler* VEPUGetDisassembler() override { return &disassembler; }
    VEPUAddress_t VEPUVirtualToPhysical(VEPUAddress_t address) override {
        note(address);
        // Flips the upper 16 bits and replaces the overlay: the address 0x40000010 from allCalls
        // becomes 0xFFFF000040000010 in overlay 3, while the space stays as it was.
        address.location.address ^= 0xFFFF'0000'0000'0000;
        address.overlay = 3;
        return address;
    }
    VEPUAddress_t VEPUPhysicalToVirtual(VEPUAddress_t address) override {
        note(address);
        // A different change from the one in the opposite direction, so that the two calls cannot
        // be confused: 0x40000010 becomes 0x40001121 in space 9, with the overlay kept.
        address.location.address += 0x1111;
        address.location.spaceId = 9;
        return address;
    }

private:
    template <class T>
    void note(const T& value) {
        appendValue(seen, value);
    }
    void noteText(const char* text) {
        // Uses the marker of appendBytes, but has to test for null itself because strlen may not
        // be called on it.
        if (text == nullptr) {
            seen.push_back(0xEE);
        } else {
            appendBytes(seen, text, std::strlen(text) + 1);
        }
    }
    // Keeps the status within 0 to 11, so it fits the single byte to which many calls in allCalls
    // reduce it. Neighbouring numbers give different values; 24 gives 0 and 25 gives 1.
    static VEPUReturn_t status(uint32_t seed) { return static_cast<VEPUReturn_t>(seed % 12); }
    VEPUReturn_t noted(uint32_t seed, uint32_t value) {
        note(value);
        return status(seed);
    }
    template <class T>
    VEPUReturn_t filled(uint8_t seed, T* out, size_t count) {
        // The status is returned even when out is null, as fill then does nothing.
        fill(out, count, seed);
        return status(seed);
    }
    // A list call: fills what was asked for and reports one more than that on odd calls, one less on even ones.
    template <class T>
    VEPUReturn_t list(uint8_t seed, uint32_t start, uint32_t desired, uint32_t* actual, T* out) {
        note(start);
        note(desired);
        // Fills all the requested records, whatever count is reported below. The record after them
        // is left alone, and listCall provides one to check that.
        fill(out, desired, seed);
        // For 3 requested records an odd seed reports 4 and an even one 2. The extra test keeps a
        // request for 0 from wrapping round to the largest number.
        if (actual != nullptr) {
            *actual = seed % 2 == 1 ? desired + 1 : (desired > 0 ? desired - 1 : 0);
        }
        return status(seed);
    }
};

// A debugger's callback object: fills every out-value and notes every argument.
class FillingCallback final : public VEPUCallbackObj {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char* file, const char* mode) override {
        noteText(file);
        noteText(mode);
        // The results from 0x1001 to 0x1004 are all different, so a value that comes from the
        // wrong callback is recognised.
        return 0x1001;
    }
    void appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer) override {
        appendValue(seen, stream);
        // The whole buffer is written, while the count reported next is one less. That subtraction
        // needs a count of at least 1; the test passes 10 and gets 9.
        fill(buffer, count, 51);
        *actual = count - 1;
    }
    void appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* buffer) override {
        appendValue(seen, stream);
        // Takes exactly count characters, as the text need not be terminated. The reported count
        // is then 3 too high, 8 for the 5 characters of the test.
        appendBytes(seen, buffer, count);
        *actual = count + 3;
    }
    uint32_t appliClose(uint32_t stream) override {
        appendValue(seen, stream);
        return 0x1002;
    }
    void doString(const char* text) override { noteText(text); }
    void modeChange(uint32_t mode, uint32_t bpt) override {
        appendValue(seen, mode);
        appendValue(seen, bpt);
    }
    void reset(uint32_t level) override { appendValue(seen, level); }
    // The call has no arguments to note, so a fixed byte shows that it arrived; killInterface
    // leaves another one.
    void cycleTick() override { seen.push_back(0x77); }
    void killInterface() override { seen.push_back(0x78); }
    uint32_t bypass(uint32_t length, const char* command, uint32_t max, char* response) override {
        // Noted by length, so a terminator behind the command is not part of what is compared.
        appendBytes(seen, command, length);
        fill(response, max, 52);
        return 0x1003;
    }
    uint32_t lookupSymbol(uint32_t length, const char* symbol, uint32_t max, char* response) override {
        appendBytes(seen, symbol, length);
        fill(response, max, 53);
        return 0x1004;
    }
    void refresh(uint32_t reason) override { appendValue(seen, reason); }

    Bytes seen;

private:
    void noteText(const char* text) {
        if (text == nullptr) {
            seen.push_back(0xEE);
        } else {
            appendBytes(seen, text, std::strlen(text) + 1);
        }
    }
};

// One callback with fresh buffers; returns its result and every out-value.
std::vector<std::pair<std::string, std::function<Bytes(VEPUCallbackObj&)>>> allCallbacks() {
    // Each entry pairs the name of a callback with a function that calls it on whichever object it
    // is given. The test runs the same list on the bare client and on the logger's object, and
    // builds it again later just for the names, which have to match the elements in the log.
    std::vector<std::pair<std::string, std::function<Bytes(VEPUCallbackObj&)>>> calls;
    auto add = [&](std::string name, std::function<Bytes(VEPUCallbackObj&)> call) {
        calls.emplace_back(std::move(name), std::move(call));
    };
    add("appliOpen", [](VEPUCallbackObj& c) {
        Bytes out;
        appendValue(out, c.appliOpen("out.txt", "w"));
        // The second call checks that null texts arrive as null, which noteText records with its
        // marker.
        appendValue(out, c.appliOpen(nullptr, nullptr));
        return out;
    });
    add("appliInput", [](VEPUCallbackObj& c) {
        // The 'z' is a known start value: a byte that is not written looks the same on both sides,
        // and one that is written by mistake stands out.
        std::vector<char> buffer(10, 'z');
        uint32_t actual = 0;
        c.appliInput(2, 10, &actual, buffer.data());
        Bytes out;
        appendValue(out, actual);
        appendBytes(out, buffer.data(), buffer.size());
        return out;
    });
    add("appliOutput", [](VEPUCallbackObj& c) {
        // Five characters without a terminator, among them a line end and two characters that XML
        // must escape. The log has to keep to the count and still be well-formed.
        const char text[5] = {'h', 'i', '\n', '<', '&'};
        uint32_t actual = 0;
        c.appliOutput(1, 5, &actual, text);
        Bytes out;
        appendValue(out, actual);
        return out;
    });
    // Only the low byte of the result is compared, 0x02 of 0x1002.
    add("appliClose", [](VEPUCallbackObj& c) { return Bytes{static_cast<uint8_t>(c.appliClose(2) & 0xFF)}; });
    add("doString", [](VEPUCallbackObj& c) {
        c.doString("print x");
        return Bytes{};
    });
    add("modeChange", [](VEPUCallbackObj& c) {
        c.modeChange(3, 17);
        return Bytes{};
    });
    add("reset", [](VEPUCallbackObj& c) {
        c.reset(99);
        return Bytes{};
    });
    add("cycleTick", [](VEPUCallbackObj& c) {
        c.cycleTick();
        return Bytes{};
    });
    add("bypass", [](VEPUCallbackObj& c) {
        std::vector<char> response(12, 'z');
        Bytes out;
        appendValue(out, c.bypass(3, "abc", 12, response.data()));
        appendBytes(out, response.data(), response.size());
        return out;
    });
    add("lookupSymbol", [](VEPUCallbackObj& c) {
        std::vector<char> response(12, 'z');
        Bytes out;
        // The length 4 leaves out the terminator of "main", so a logger that relies on one would
        // hand on something else.
        appendValue(out, c.lookupSymbol(4, "main", 12, response.data()));
        appendBytes(out, response.data(), response.size());
        return out;
    });
    add("refresh", [](VEPUCallbackObj& c) {
        c.refresh(5);
        return Bytes{};
    });
    add("killInterface", [](VEPUCallbackObj& c) {
        c.killInterface();
        return Bytes{};
    });
    return calls;
}

// One disassembler call; returns its result, its out-values and what the receiver got.
std::vector<std::pair<std::string, std::function<Bytes(VEPUDisassembler&)>>> allDisassemblerCalls() {
    // The same scheme as for the callbacks. The names get the prefix "VEPUDisassembler." when the
    // test looks for them in the log.
    std::vector<std::pair<std::string, std::function<Bytes(VEPUDisassembler&)>>> calls;
    auto add = [&](std::string name, std::function<Bytes(VEPUDisassembler&)> call) {
        calls.emplace_back(std::move(name), std::move(call));
    };
    add("GetType", [](VEPUDisassembler& d) { return Bytes{static_cast<uint8_t>(d.GetType())}; });
    add("GetModeCount", [](VEPUDisassembler& d) { return Bytes{static_cast<uint8_t>(d.GetModeCount())}; });
    add("GetModeNames", [](VEPUDisassembler& d) {
        // The receiver is local to the call, so its notes contain only what this one call
        // delivered. They are the whole result, as the method returns nothing.
        NotingReceiver receiver;
        d.GetModeNames(&receiver);
        return receiver.seen;
    });
    add("GetCurrentMode", [](VEPUDisassembler& d) { return Bytes{static_cast<uint8_t>(d.GetCurrentMode())}; });
    add("GetSourceReferenceForAddress", [](VEPUDisassembler& d) {
        NotingReceiver receiver;
        Bytes out;
        // The status comes first and the receiver's notes follow, so the bytes cover both ways in
        // which an answer travels back.
        appendValue(out, d.GetSourceReferenceForAddress(&receiver, {1, 0x2000}));
        appendAll(out, receiver.seen);
        return out;
    });
    add("GetAddressForSourceReference", [](VEPUDisassembler& d) {
        VEPULocation_t address{};
        Bytes out;
        appendValue(out, d.GetAddressForSourceReference("main.c", 12, address));
        appendValue(out, address.spaceId);
        appendValue(out, address.address);
        return out;
    });
    add("GetDisassembly", [](VEPUDisassembler& d) {
        NotingReceiver receiver;
        VEPULocation_t next{};
        Bytes out;
        // Asks for 3 instructions in mode 1, so three deliveries and a next address of 0x200D are
        // expected.
        appendValue(out, d.GetDisassembly(&receiver, {1, 0x2000}, next, 1, 3));
        appendValue(out, next.address);
        appendAll(out, receiver.seen);
        return out;
    });
    add("GetInstructionType", [](VEPUDisassembler& d) {
        uint32_t type = 0;
        Bytes out;
        appendValue(out, d.GetInstructionType({0, 0x2003}, &type));
        appendValue(out, type);
        return out;
    });
    return calls;
}

// One call with fresh buffers; returns its result and every out-value.
using Call = std::function<Bytes(VEPU&)>;

template <class T>
std::vector<T> buffer(size_t count) {
    std::vector<T> values(count);
    // The pattern gives the bytes a known value before the call, so one the target leaves alone
    // compares equal and one changed by mistake does not. For arguments that are only read, it
    // serves as the input. It can't be used for bool, because std::vector<bool> has no data(); the
    // cache calls use plain arrays for their flags.
    fill(values.data(), count, 0xCD);
    return values;
}

// A list call with a start, a desired count, an actual count and a record array.
template <class T, class Invoke>
Call listCall(Invoke invoke) {
    return [invoke](VEPU& t) {
        // One record more than the 3 requested. On odd calls the target reports 4, and a logger
        // that trusted this count when copying would alter the fourth record, which is compared as
        // well.
        auto records = buffer<T>(4);
        uint32_t actual = 0xCCCC;
        Bytes out;
        // The calls supply a lambda that takes these four arguments as a pack. A method with a
        // further leading argument, such as a register group, gets it inside its lambda.
        appendValue(out, invoke(t, 1u, 3u, &actual, records.data()));
        appendValue(out, actual);
        appendAll(out, records);
        return out;
    };
}

std::vector<std::pair<std::string, Call>> allCalls() {
    // The position in this list is the number of the call in the log. The test expects some
    // numbers literally, such as 9 for VEPUGetParameterValues and 34 for the second VEPUGetPC, so
    // a call inserted before them requires those lines to be adjusted.
    std::vector<std::pair<std::string, Call>> calls;
    auto add = [&](std::string name, Call call) { calls.emplace_back(std::move(name), std::move(call)); };
    // Overlay, space and address are all nonzero and different, so a lost or exchanged field is
    // noticed. The lambdas capture this by value because they are run after the function has
    // returned.
    const VEPUAddress_t address{2, {1, 0x4000'0010}};

    add("VEPU.RQInterface.ObtainInterface", [](VEPU& t) {
        uint32_t revision = 0;
        Bytes out;
        // Reduced to whether there is an interface at all. The pointers themselves can't be
        // compared, as each target returns its own address.
        appendValue(out, t.ObtainInterface("other", 1, &revision) != nullptr);
        appendValue(out, revision);
        return out;
    });
    // The same method with null for both pointers, which the logger has to pass on without reading
    // the name or the revision.
    add("VEPU.RQInterface.ObtainInterface",
        [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.ObtainInterface(nullptr, 0, nullptr) != nullptr)}; });
    add("VEPUXfaceGetFeatures", [](VEPU& t) {
        auto f = buffer<VEPUTargetFeatures_t>(1);
        Bytes out;
        appendValue(out, t.VEPUXfaceGetFeatures(f.data()));
        appendAll(out, f);
        return out;
    });
    add("VEPUXfaceGetError", [](VEPU& t) {
        auto message = buffer<char>(24);
        uint32_t actual = 0;
        Bytes out;
        appendValue(out, t.VEPUXfaceGetError(24, &actual, message.data()));
        appendValue(out, actual);
        appendAll(out, message);
        return out;
    });
    add("VEPUXfaceBypass", [](VEPU& t) {
        auto response = buffer<char>(16);
        Bytes out;
        // The 5 characters include a zero in the middle, so the x behind it is lost if the command
        // is treated as terminated text.
        appendValue(out, t.VEPUXfaceBypass(5, "cmd\0x", 16, response.data()));
        appendAll(out, response);
        return out;
    });
    add("VEPUGetTargetInfo", [](VEPU& t) {
        auto info = buffer<VEPUTargetInfo_t>(1);
        Bytes out;
        appendValue(out, t.VEPUGetTargetInfo(info.data()));
        appendAll(out, info);
        return out;
    });
    // The pack passes start, count, the place for the reported count and the records straight on.
    // The lambda needs no parameter types of its own, so it has the same form for the different
    // list calls.
    add("VEPUGetParameters",
        listCall<VEPUParameterInfo_t>([](VEPU& t, auto... a) { return t.VEPUGetParameters(a...); }));
    add("VEPUGetParameterInfo", [](VEPU& t) {
        auto info = buffer<VEPUParameterInfo_t>(1);
        Bytes out;
        appendValue(out, t.VEPUGetParameterInfo("clock", info.data()));
        appendAll(out, info);
        return out;
    });
    add("VEPUGetParameterValues", [](VEPU& t) {
        // Written out in full because this call has no start and does not fit listCall.
        auto values = buffer<VEPUParameterValue_t>(3);
        uint32_t actual = 0;
        Bytes out;
        appendValue(out, t.VEPUGetParameterValues(3, &actual, values.data()));
        appendValue(out, actual);
        appendAll(out, values);
        return out;
    });
    add("VEPUSetParameters", [](VEPU& t) {
        const auto values = buffer<VEPUParameterValue_t>(2);
        auto error = buffer<VEPUFactoryErrorMessage_t>(1);
        Bytes out;
        appendValue(out, t.VEPUSetParameters(2, values.data(), error.data()));
        appendAll(out, error);
        return out;
    });
    add("VEPUExecGetModes", listCall<VEPUExecMode_t>([](VEPU& t, auto... a) { return t.VEPUExecGetModes(a...); }));
    add("VEPUExecGetResetLevels",
        listCall<VEPUResetLevel_t>([](VEPU& t, auto... a) { return t.VEPUExecGetResetLevels(a...); }));
    add("VEPUExecSetMode", [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUExecSetMode(77))}; });
    add("VEPUExecGetMode", [](VEPU& t) {
        uint32_t mode = 0;
        Bytes out;
        appendValue(out, t.VEPUExecGetMode(&mode));
        appendValue(out, mode);
        return out;
    });
    add("VEPUExecSingleStep",
        [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUExecSingleStep(9, true, false))}; });
    // The largest level shows whether the full 32 bits are passed on.
    add("VEPUExecReset", [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUExecReset(0xFFFF'FFFF))}; });
    add("VEPUExecContinue", [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUExecContinue())}; });
    add("VEPUExecStop", [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUExecStop())}; });
    add("VEPUExecGetExceptions",
        listCall<VEPUException_t>([](VEPU& t, auto... a) { return t.VEPUExecGetExceptions(a...); }));
    add("VEPUExecAssertException",
        [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUExecAssertException(5, 0xABCD))}; });
    add("VEPUExecGetPipeStages",
        listCall<VEPUPipeStage_t>([](VEPU& t, auto... a) { return t.VEPUExecGetPipeStages(a...); }));
    add("VEPUExecGetPipeStageFields",
        listCall<VEPUPipeStageField_t>([](VEPU& t, auto... a) { return t.VEPUExecGetPipeStageFields(a...); }));
    add("VEPUExecLoadApplication", [](VEPU& t) {
        // The parameters are null here, while the name of the file is not.
        return Bytes{static_cast<uint8_t>(t.VEPUExecLoadApplication("app.elf", true, false, nullptr))};
    });
    add("VEPUExecUnloadApplication",
        [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUExecUnloadApplication("app.elf"))}; });
    add("VEPUExecGetLoadedApplications", [](VEPU& t) {
        // Three slots of 8 and three of 5 characters. The unequal widths reveal an exchange of the
        // two lengths or the two arrays.
        auto names = buffer<char>(3 * 8);
        auto parameters = buffer<char>(3 * 5);
        uint32_t actual = 0;
        Bytes out;
        appendValue(out, t.VEPUExecGetLoadedApplications(0, 3, &actual, names.data(), 8, parameters.data(), 5));
        appendValue(out, actual);
        appendAll(out, names);
        appendAll(out, parameters);
        return out;
    });
    add("VEPUGetInstructionCount", [](VEPU& t) {
        uint64_t count = 0;
        Bytes out;
        appendValue(out, t.VEPUGetInstructionCount(count));
        appendValue(out, count);
        return out;
    });
    add("VEPUGetCycleCount", [](VEPU& t) {
        uint64_t count = 0;
        Bytes out;
        appendValue(out, t.VEPUGetCycleCount(count, true));
        appendValue(out, count);
        return out;
    });
    add("VEPURegGetGroups", listCall<VEPURegGroup_t>([](VEPU& t, auto... a) { return t.VEPURegGetGroups(a...); }));
    add("VEPURegGetMap", listCall<VEPURegInfo_t>([](VEPU& t, auto... a) { return t.VEPURegGetMap(4, a...); }));
    add("VEPURegGetCompound", listCall<uint32_t>([](VEPU& t, auto... a) { return t.VEPURegGetCompound(6, a...); }));
    // The write comes first and so has the lower number in the log. Both directions start from the
    // same pattern and return the registers, since even a write changes them in this target.
    for (const bool write : {true, false}) {
        add(write ? "VEPURegWrite" : "VEPURegRead", [write](VEPU& t) {
            auto regs = buffer<VEPUReg_t>(3);
            uint32_t done = 0;
            Bytes out;
            appendValue(out,
                        write ? t.VEPURegWrite(3, regs.data(), &done, 1) : t.VEPURegRead(3, regs.data(), &done, 0));
            appendValue(out, done);
            appendAll(out, regs);
            return out;
        });
    }
    // The two overloads of VEPUGetPC follow each other and share one element name, so in the log
    // only the number and the returned value tell them apart.
    add("VEPUGetPC", [](VEPU& t) {
        bool isVirtual = false;
        Bytes out;
        appendValue(out, t.VEPUGetPC(&isVirtual));
        appendValue(out, isVirtual);
        return out;
    });
    add("VEPUGetPC", [](VEPU& t) {
        Bytes out;
        appendValue(out, t.VEPUGetPC());
        return out;
    });
    // The string is the name of the element in the log, which need not be that of the method: here
    // the Get is missing, and VEPUMemGetOverlays appears below as VEPUGetOverlays.
    add("VEPUCommitedPCs", listCall<uint64_t>([](VEPU& t, auto... a) { return t.VEPUGetCommitedPCs(a...); }));
    add("VEPUMemGetSpaces", listCall<VEPUMemSpaceInfo_t>([](VEPU& t, auto... a) { return t.VEPUMemGetSpaces(a...); }));
    add("VEPUMemGetBlocks",
        listCall<VEPUMemBlockInfo_t>([](VEPU& t, auto... a) { return t.VEPUMemGetBlocks(1, a...); }));
    add("VEPUMemWrite", [address](VEPU& t) {
        const auto data = buffer<uint8_t>(12);
        uint32_t done = 0;
        Bytes out;
        appendValue(out, t.VEPUMemWrite(address, 3, 4, data.data(), &done, 1));
        appendValue(out, done);
        return out;
    });
    add("VEPUMemRead", [address](VEPU& t) {
        auto data = buffer<uint8_t>(12);
        uint32_t done = 0;
        Bytes out;
        appendValue(out, t.VEPUMemRead(address, 3, 4, data.data(), &done, 0));
        appendValue(out, done);
        appendAll(out, data);
        return out;
    });
    add("VEPUGetOverlays", listCall<uint32_t>([](VEPU& t, auto... a) { return t.VEPUMemGetOverlays(a...); }));
    add("VEPUBptGetList", listCall<VEPUBptInfo_t>([](VEPU& t, auto... a) { return t.VEPUBptGetList(a...); }));
    add("VEPUBptRead", [](VEPU& t) {
        auto request = buffer<VEPUBptRequest_t>(1);
        Bytes out;
        appendValue(out, t.VEPUBptRead(12, request.data()));
        appendAll(out, request);
        return out;
    });
    add("VEPUBptSet", [](VEPU& t) {
        // The request is only read by the target, and its pattern ends up in the notes; the number
        // is the out-value.
        const auto request = buffer<VEPUBptRequest_t>(1);
        uint32_t number = 0;
        Bytes out;
        appendValue(out, t.VEPUBptSet(request.data(), &number));
        appendValue(out, number);
        return out;
    });
    add("VEPUBptClear", [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUBptClear(3))}; });
    add("VEPUBptConfigure", [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUBptConfigure(3, 0x55))}; });
    add("VEPUGetCacheInfo", [](VEPU& t) {
        auto info = buffer<VEPUCacheInfo_t>(1);
        Bytes out;
        appendValue(out, t.VEPUGetCacheInfo(1, info.data()));
        appendAll(out, info);
        return out;
    });
    add("VEPUCacheRead", [address](VEPU& t) {
        // Room for two lines with the 16 data bytes and 4 tag bytes that FillingTarget uses for
        // each.
        auto data = buffer<uint8_t>(32);
        auto tags = buffer<uint8_t>(8);
        bool dirty[2] = {};
        bool valid[2] = {};
        uint32_t done = 0;
        Bytes out;
        appendValue(out, t.VEPUCacheRead(address, 2, data.data(), tags.data(), dirty, valid, &done, 0));
        appendValue(out, done);
        appendAll(out, data);
        appendAll(out, tags);
        appendBytes(out, dirty, 2);
        appendBytes(out, valid, 2);
        return out;
    });
    add("VEPUCacheWrite", [address](VEPU& t) {
        const auto data = buffer<uint8_t>(32);
        const auto tags = buffer<uint8_t>(8);
        // The two arrays are opposite, so the target's notes differ if they are exchanged on the
        // way.
        const bool dirty[2] = {true, false};
        const bool valid[2] = {false, true};
        uint32_t done = 0;
        Bytes out;
        appendValue(out, t.VEPUCacheWrite(address, 2, data.data(), tags.data(), dirty, valid, &done, 1));
        appendValue(out, done);
        return out;
    });
    // Only the presence of a disassembler is compared, as the logger returns another object than
    // the target. What that object does is tested separately with allDisassemblerCalls.
    add("VEPUGetDisassembler", [](VEPU& t) { return Bytes{static_cast<uint8_t>(t.VEPUGetDisassembler() != nullptr)}; });
    add("VEPU.VirtualToPhysical", [address](VEPU& t) {
        Bytes out;
        appendValue(out, t.VEPUVirtualToPhysical(address));
        return out;
    });
    add("VEPU.PhysicalToVirtual", [address](VEPU& t) {
        Bytes out;
        appendValue(out, t.VEPUPhysicalToVirtual(address));
        return out;
    });
    return calls;
}

// An element name as the log writes it.
std::string clean(std::string name) {
    for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative values. Dots are kept, so a
        // name like "VEPU.RQInterface.ObtainInterface" passes unchanged.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
            c = '_';
        }
    }
    return name;
}

class CallTableTest : public InTempDirectory {};

TEST_F(CallTableTest, EveryCallGetsTheTargetsResultsAndOutValuesAndIsLoggedInOrder) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    // Two equal targets are needed because the calls leave notes behind: with only one, the direct
    // call and the logged call would end up in the same history.
    FillingTarget bare;
    FillingTarget behind;
    std::string file;
    const auto calls = allCalls();
    {
        VEPU2Logger::VEPULogger logger(&behind, "VEPUlog-table", "");
        // Copied because the log is read only after the block has ended and the logger has been
        // destroyed.
        file = logger.logFileName();
        for (const auto& [name, call] : calls) {
            const Bytes expected = call(bare);
            const Bytes got = call(logger);
            EXPECT_EQ(got, expected) << name;
            // The notes accumulate, so after a first difference the later calls fail as well. The
            // first name reported is the one to look at.
            EXPECT_EQ(behind.seen, bare.seen) << name << ": the target was handed other arguments";
        }

        // The target calls the debugger back through what the logger registered for it.
        FillingCallback bareClient;
        FillingCallback client;
        uint8_t flags[VEPU_CALLBACK_ENABLE_COUNT];
        std::memset(flags, 1, sizeof flags);
        // From here on the notes of the target behind the logger contain flags that the bare one
        // never received. The two histories are therefore compared only in the loop above.
        logger.VEPUXfaceAddCallback(&client, flags);
        ASSERT_NE(behind.callback, nullptr);
        // The logger must register an object of its own. If the target had the client itself, the
        // callbacks would work but bypass the log.
        ASSERT_NE(behind.callback, &client);
        for (const auto& [name, call] : allCallbacks()) {
            // The left side goes from the target's registered object through the logger to the
            // client, the right side straight to an identical client.
            EXPECT_EQ(call(*behind.callback), call(bareClient)) << name;
            EXPECT_EQ(client.seen, bareClient.seen) << name << ": the debugger was handed other arguments";
        }

        VEPUDisassembler* disassembler = logger.VEPUGetDisassembler();
        ASSERT_NE(disassembler, nullptr);
        // As with the callback, an object that belongs to the target would mean that its calls are
        // not logged.
        ASSERT_NE(disassembler, &behind.disassembler);
        for (const auto& [name, call] : allDisassemblerCalls()) {
            EXPECT_EQ(call(*disassembler), call(bare.disassembler)) << name;
        }
    }
    ASSERT_TRUE(xmllintAccepts(file)) << readFile(file);
    const auto lines = listElements(file);
    std::vector<std::string> expected;
    uint32_t number = 0;
    for (const auto& [name, call] : calls) {
        // The numbers start at 1 and follow the table without gaps, so the first entry is "1
        // VEPU.RQInterface.ObtainInterface".
        expected.push_back(std::to_string(++number) + " " + clean(name));
    }
    EXPECT_TRUE(containsInOrder(lines, expected));
    // Then the callbacks and the disassembler calls, each in its own element.
    std::vector<std::string> callTags;
    for (const auto& line : lines) {
        // Lines with a leading dash are the arguments and results inside an element; the others
        // consist of a number and a tag.
        if (line.rfind("- ", 0) != 0) {
            const size_t tag = line.find(' ') + 1;
            // Cuts out the word after the number. If no further blank follows, find returns npos,
            // the length becomes very large and substr stops at the end of the line.
            callTags.push_back(line.substr(tag, line.find(' ', tag) - tag));
        }
    }
    // Only tags are compared for this part, so the test does not depend on how these elements are
    // numbered. The order has to be that of the blocks above: registration, callbacks, request for
    // the disassembler, then its calls.
    std::vector<std::string> later = {"VEPUXfaceAddCallback"};
    for (const auto& [name, call] : allCallbacks()) {
        later.push_back("VEPUCallbackObj." + name);
    }
    later.push_back("VEPUGetDisassembler");
    for (const auto& [name, call] : allDisassemblerCalls()) {
        later.push_back("VEPUDisassembler." + name);
    }
    EXPECT_TRUE(containsInOrder(callTags, later));
    // Counts beyond the request are bounded by it.
    EXPECT_TRUE(containsInOrder(lines, {
                                           "1 VEPU.RQInterface.ObtainInterface",
                                           "- ifName_in_ other",
                                           "- actualRev_out_ 195948557",
                                           "9 VEPUGetParameterValues",
                                           "- actualNumOfParamsRead_out_ 4",
                                           "- paramValuesOut_out__desiredNumber_",
                                           "- return VEPU_STATUS_BufferSize",
                                           "10 VEPUSetParameters",
                                           "34 VEPUGetPC",
                                           "- return 0x0fedcba987654321",
                                       }));
}

}  // namespace
}  // namespace logger_test
