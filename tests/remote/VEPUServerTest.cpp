/*
 * Checks the server's frames byte for byte over a loopback connection, with a fake target,
 * profiling interface and disassembler behind it. The fixture joins the parts: a client's frame
 * arrives at the ConnServer, goes to the VEPUServer registered as core0 and ends in a call on the
 * FakeTarget, whose results travel back as the reply. The fakes keep what they were given, and
 * several report more than was asked, so a test can compare both ends of a call. Layouts depend on
 * the version that a client announces, which is why many tests hold clients of several versions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "AllocationLimit.h"
#include "TestClient.h"
#include "interfaces/nubix/RQInterfaceRegistryIF.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUDisassembler.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUProfiling.h"
#include "interfaces/nubix/VEPUProfilingRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "remote/CallLayer.h"
#include "remote/ConnServer.h"
#include "remote/NullConnServerHost.h"
#include "remote/VEPUConnServer.h"
#include "remote/VEPUServer.h"

namespace nubix {
namespace {

using test::Bytes;
using test::TestClient;
using test::word;
using test::words;

// A profiling interface that fills every element it is handed and reports three more than it was asked; it
// records what it was given.
class FakeProfiling final : public VEPUProfiling {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    VEPUReturn_t VEPUProfileSetup(uint32_t a, uint32_t count, const VEPUProfileSetup_t* s) override {
        seen("setup", a, count);
        // Keeps copies, so that a test can compare the records after the call has returned.
        setups.assign(s, s + count);
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUProfileControl(uint32_t a) override { return seen("control", a, 0); }
    VEPUReturn_t VEPUProfileTraceControl(uint32_t a, uint32_t, uint32_t) override { return seen("trace", a, 0); }
    VEPUReturn_t VEPUProfileGetExecution(uint32_t* out, uint32_t a, uint32_t n, uint32_t* actual,
                                         uint64_t* v) override {
        *out = 9;
        // The call is recorded while the arguments are evaluated, before fill writes the values.
        // The fixed 9 above, against the 8 of the memory call, shows in the reply which of the two
        // was made.
        return fill(v, n, actual, seen("execution", a, n));
    }
    VEPUReturn_t VEPUProfileGetMemory(uint32_t* out, uint32_t a, uint32_t n, uint32_t* actual, uint64_t* v) override {
        *out = 8;
        return fill(v, n, actual, seen("memory", a, n));
    }
    VEPUReturn_t VEPUProfileGetTrace(uint32_t a, uint32_t n, uint32_t* actual, VEPUProfileTraceEntry_t* e) override {
        for (uint32_t i = 0; i < n; ++i) {
            // Location and value are both filled in whatever the kind, so the reply shows what the
            // server picks: kind 0 sends the location, kind 1 the value and kind 2 neither.
            e[i].kind = i % 3;
            e[i].location = {7, 0x1000 + i};
            e[i].value = 50 + i;
        }
        *actual = n + 3;
        return seen("gettrace", a, n);
    }
    VEPUReturn_t VEPUProfileGetRegAccesses(uint32_t a, uint32_t n, VEPUProfileRegAccess_t* r,
                                           uint32_t* actual) override {
        for (uint32_t i = 0; i < n; ++i) {
            // Built from the number already in the record, which proves that the request's records
            // reach the call: register 5 comes back with 1005.
            r[i].readCount = r[i].regNumber + 1000;
        }
        *actual = n + 3;
        return seen("getreg", a, n);
    }
    VEPUReturn_t VEPUProfileSetRegAccesses(uint32_t a, uint32_t n, const VEPUProfileRegAccess_t*,
                                           uint32_t* out) override {
        *out = 5;
        return seen("setreg", a, n);
    }
    VEPUReturn_t VEPUProfileGetMemAccesses(VEPUAddress_t address, uint32_t n, VEPUProfileMemAccess_t* r,
                                           uint32_t* actual) override {
        for (uint32_t i = 0; i < n; ++i) {
            r[i] = {address.location.address + i, i, 2 * i};
        }
        *actual = n + 3;
        // The log holds 32 bits of the address, enough for the small ones used here: 0x40 is
        // recorded as 64.
        return seen("getmem", static_cast<uint32_t>(address.location.address), n);
    }
    VEPUReturn_t VEPUProfileSetMemAccesses(VEPUAddress_t address, uint32_t n, const VEPUProfileMemAccess_t*,
                                           uint32_t* out) override {
        *out = 6;
        return seen("setmem", static_cast<uint32_t>(address.location.address), n);
    }
    VEPUReturn_t VEPUProfileGetAddrExecutionFrequency(uint64_t a, uint32_t n, uint64_t* v, uint32_t* actual) override {
        return fill(v, n, actual, seen("getfreq", static_cast<uint32_t>(a), n));
    }
    VEPUReturn_t VEPUProfileSetAddrExecutionFrequency(uint64_t a, uint32_t n, const uint64_t* v,
                                                      uint32_t* out) override {
        values.assign(v, v + n);
        *out = 7;
        return seen("setfreq", static_cast<uint32_t>(a), n);
    }
    VEPUReturn_t VEPUGetNumberOfInstructions(uint32_t* number) override {
        *number = 125;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUProfileInitInstructionResultArray(uint32_t n, VEPUInstructionResult_t* r,
                                                       uint32_t* actual) override {
        for (uint32_t i = 0; i < n; ++i) {
            r[i].id = i;
            std::snprintf(r[i].name, sizeof r[i].name, "op%u", i);
            r[i].count = 100 + i;
        }
        *actual = n + 3;
        return seen("initresults", 0, n);
    }
    VEPUReturn_t VEPUProfileGetInstructionExecutionFrequency(uint32_t n, VEPUInstructionResult_t* r,
                                                             uint32_t* actual) override {
        for (uint32_t i = 0; i < n; ++i) {
            // The shift binds tighter than the or, so id 3 gives 0x300000001. The result depends
            // on the id and needs more than 32 bits, so a lost id or a shortened count would show.
            r[i].count = uint64_t{r[i].id} << 32 | 1;
        }
        *actual = n + 3;
        return seen("getresults", 0, n);
    }
    VEPUReturn_t VEPUProfileSetInstructionExecutionFrequency(uint32_t n, const VEPUInstructionResult_t* r,
                                                             uint32_t* out) override {
        results.assign(r, r + n);
        *out = 4;
        return seen("setresults", 0, n);
    }
    VEPUReturn_t VEPURegisterProfileResourceAccess(const char*, uint32_t) override { return VEPU_STATUS_OK; }
    VEPUReturn_t VEPUUnregisterProfileResourceAccess(const char*) override { return VEPU_STATUS_OK; }
    VEPUReturn_t VEPUProfileRegisterCallBack(VEPUProfilingCallbacks*) override { return VEPU_STATUS_OK; }
    VEPUReturn_t VEPUProfileUnregisterCallBack(VEPUProfilingCallbacks*) override { return VEPU_STATUS_OK; }

    std::vector<std::string> calls;  // "name a count", in order
    std::vector<VEPUProfileSetup_t> setups;
    std::vector<uint64_t> values;
    std::vector<VEPUInstructionResult_t> results;

private:
    // Adds one line to calls, such as "getmem 64 1", and returns success, so a fake can record and
    // answer in one statement.
    VEPUReturn_t seen(const char* name, uint32_t a, uint32_t n) {
        calls.push_back(std::string(name) + " " + std::to_string(a) + " " + std::to_string(n));
        return VEPU_STATUS_OK;
    }
    // The values start above 32 bits, so that a value cut to four bytes would be noticed. The
    // count of n + 3 has to be cut by the server: for 2 values it says 5, and the reply must say
    // 2.
    static VEPUReturn_t fill(uint64_t* v, uint32_t n, uint32_t* actual, VEPUReturn_t status) {
        for (uint32_t i = 0; i < n; ++i) {
            v[i] = 0x100000000u + i;
        }
        *actual = n + 3;
        return status;
    }
};

// Two modes, a source line per address, and up to three instructions per disassembly.
class FakeDisassembler final : public VEPUDisassembler {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t GetType() override { return 3; }
    uint32_t GetModeCount() override { return 2; }
    void GetModeNames(VEPUDisassemblerCB* receiver) override {
        receiver->ReceiveModeName(0, "arm");
        // 2000 characters show that a mode name is not cut to some short fixed length on its way
        // to the client.
        receiver->ReceiveModeName(1, std::string(2000, 't').c_str());
    }
    uint32_t GetCurrentMode() override { return 1; }
    VEPUDisassemblerStatus_t GetSourceReferenceForAddress(VEPUDisassemblerCB* receiver,
                                                          VEPULocation_t address) override {
        if (muddled) {
            // A mode name is of no use in a source lookup and has to be left out; the source
            // reference after it has to give way to the later one.
            receiver->ReceiveModeName(9, "stray");
            receiver->ReceiveSourceReference({2, 2}, "first.c", 1);
        }
        // One more than the address asked about, so a reply with 0x101 for 0x100 can be told from
        // an echo of the request.
        receiver->ReceiveSourceReference({address.spaceId, address.address + 1}, "main.c", 42);
        return VEPU_DISASSEMBLER_STATUS_OK;
    }
    VEPUDisassemblerStatus_t GetAddressForSourceReference(const char* file, uint32_t line,
                                                          VEPULocation_t& address) override {
        address = {1, std::string_view(file) == "main.c" ? 0x400u + line : 0u};
        return VEPU_DISASSEMBLER_STATUS_OK;
    }
    VEPUDisassemblerStatus_t GetDisassembly(VEPUDisassemblerCB* receiver, VEPULocation_t address, VEPULocation_t& next,
                                            uint32_t mode, uint32_t count) override {
        lastMode = mode;
        lastCount = count;
        if (muddled) {
            receiver->ReceiveModeName(9, "stray");
            receiver->ReceiveSourceReference({2, 2}, "stray.c", 1);
        }
        // Gives three instructions at most, four bytes apart, and moves next behind the last one:
        // two from 0x200 leave it at 0x208. For a count of 0 next is not written.
        for (uint32_t i = 0; i < std::min<uint32_t>(count, 3); ++i) {
            receiver->ReceiveDisassembly({address.spaceId, address.address + 4 * i}, "e1a00000", "mov r0, r0");
            next = {address.spaceId, address.address + 4 * (i + 1)};
        }
        return VEPU_DISASSEMBLER_STATUS_OK;
    }
    VEPUDisassemblerStatus_t GetInstructionType(VEPULocation_t, uint32_t* type) override {
        *type = 2;
        return VEPU_DISASSEMBLER_STATUS_OK;
    }
    uint32_t lastMode = 0;
    uint32_t lastCount = 0;
    bool muddled = false;  // also delivers results of other kinds, and an earlier source reference
};

// A small target: 256 bytes of memory, 4 registers, breakpoints by number; it reports more than it was asked.
class FakeTarget final : public UnsupportedVEPU {
public:
    RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        // The profiling interface is found through the target by name, and a null answer stands
        // for a target without one.
        return profiling != nullptr && std::string_view(name) == VEPUProfiling::kInterfaceName ? profiling : nullptr;
    }
    VEPUReturn_t VEPUXfaceAddCallback(VEPUCallbackObj* cb, const uint8_t*) override {
        // The mutex guards callback, which is set, cleared and used by separate calls.
        std::lock_guard lock(mutex);
        callback = cb;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUXfaceRemoveCallback(VEPUCallbackObj*) override {
        std::lock_guard lock(mutex);
        callback = nullptr;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUMemWrite(VEPUAddress_t a, uint32_t units, uint32_t size, const uint8_t* data, uint32_t* done,
                              uint8_t) override {
        std::memcpy(memory.data() + a.location.address, data, size_t{units} * size);
        *done = units;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUMemRead(VEPUAddress_t a, uint32_t units, uint32_t size, uint8_t* data, uint32_t* done,
                             uint8_t) override {
        // Copies no more than filledBytes while still reporting every unit, which lets a test see
        // what the server sends for bytes that were not written.
        std::memcpy(data, memory.data() + a.location.address, std::min(size_t{units} * size, filledBytes));
        *done = units + 5;  // a wrong count must not make the server send bytes it never had
        return VEPU_STATUS_OK;
    }
    size_t filledBytes = SIZE_MAX;  // a read writes no more than this, whatever it reports
    VEPUReturn_t VEPURegRead(uint32_t count, VEPUReg_t* regs, uint32_t* done, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) {
            // The remainder keeps any register number within the four registers; of the value's
            // bytes the first four are used.
            std::memcpy(regs[i].bytes, &registers[regs[i].regNumber % 4], 4);
        }
        *done = count;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPURegWrite(uint32_t count, VEPUReg_t* regs, uint32_t* done, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(&registers[regs[i].regNumber % 4], regs[i].bytes, 4);
        }
        *done = count;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUBptSet(const VEPUBptRequest_t* request, uint32_t* number) override {
        lastBreakpoint = request->address.location.address;
        *number = 17;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUExecContinue() override {
        std::lock_guard lock(mutex);
        if (callback != nullptr) {
            // The callback runs with the mutex held, and std::mutex is not recursive. Nothing that
            // modeChange does on this thread may add or remove a callback on this target.
            callback->modeChange(2, 17);  // stops at breakpoint 17 while the call is being answered
        }
        return VEPU_STATUS_OK;
    }
    std::mutex mutex;
    VEPUCallbackObj* callback = nullptr;
    std::array<uint8_t, 256> memory{};
    std::array<uint32_t, 4> registers{};
    VEPUDisassembler* VEPUGetDisassembler() override { return disassembler; }
    // Space 5 is a cache of 4-byte lines; reads report two lines more than asked.
    VEPUReturn_t VEPUGetCacheInfo(uint32_t space, VEPUCacheInfo_t* info) override {
        if (space != 5) {
            return VEPU_STATUS_IllegalArgument;
        }
        info->cacheLineSize = 4;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUCacheRead(VEPUAddress_t, uint32_t lines, uint8_t* data, uint8_t* tags, bool* dirty, bool* valid,
                               uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < lines; ++i) {
            // Each line gets its own fill byte and tag, and valid alternates while dirty stays
            // true, so lines or flags in the wrong order would change the reply.
            std::memset(data + 4 * i, 0xC0 + static_cast<int>(i), 4);
            tags[i] = static_cast<uint8_t>(0x10 + i);
            dirty[i] = true;
            valid[i] = i % 2 == 1;
        }
        *read = lines + 2;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUCacheWrite(VEPUAddress_t address, uint32_t lines, const uint8_t* data, const uint8_t* tags,
                                const bool* dirty, const bool* valid, uint32_t* written, uint8_t) override {
        cacheAddress = address;
        // Four bytes per line, in step with the line size reported by VEPUGetCacheInfo; changing
        // one means changing the other.
        cacheData.assign(data, data + 4 * lines);
        cacheFlags.clear();
        for (uint32_t i = 0; i < lines; ++i) {
            cacheFlags.push_back(tags[i]);
            cacheFlags.push_back(dirty[i]);
            cacheFlags.push_back(valid[i]);
        }
        *written = lines;
        return VEPU_STATUS_OK;
    }
    uint64_t lastBreakpoint = 0;
    VEPUProfiling* profiling = nullptr;  // offered when set before the server is given the target
    VEPUDisassembler* disassembler = nullptr;
    VEPUAddress_t cacheAddress;
    std::vector<uint8_t> cacheData;
    std::vector<uint8_t> cacheFlags;  // tag, dirty, valid per line
};

using Host = NullConnServerHost;

// A complete server with one target, core0, on a loopback port. Tests talk to it through client,
// and reach behind it through target and server.
class VEPUServerTest : public ::testing::Test {
protected:
    // Builds from the inside out: the front end needs the receiver, the connection callback needs
    // the sender and the front end, and the server has its target before it is registered.
    // Connections are accepted last, so no client can ask for core0 before it exists.
    void SetUp() override {
        connServer = std::make_unique<VEPUConnServer>(info, host);
        frontEnd = std::make_unique<VEPUFrontEndCallReceiver>(receiver, nullptr);
        connectionCB = std::make_unique<VEPUConnectionCB>(sender, *frontEnd);
        server = std::make_unique<VEPUServer>(receiver, sender);
        server->setTarget(&target, nullptr);
        ASSERT_TRUE(conn.initialize("127.0.0.1", 22000, 65535, connectionCB.get(), connServer.get(),
                                    std::chrono::milliseconds(1000)));
        conn.registerTarget("core0", server.get());
        ASSERT_TRUE(conn.start());
        conn.setAccepting(true);
    }
    void TearDown() override {
        // The connections stop before the server is destroyed, so that no call can arrive at a
        // server that is gone.
        conn.stop();
        server.reset();
    }

    // Connects, chooses core0 and announces the version as a text command in call 6. The length
    // counts the closing zero: "JQDI_VERSION 7.1" has 16 characters and is sent with 17. A null
    // version skips the announcement.
    std::unique_ptr<TestClient> client(const char* version) {
        auto c = std::make_unique<TestClient>();
        EXPECT_TRUE(c->connect(static_cast<uint16_t>(conn.listeningPort())));
        EXPECT_TRUE(c->readFrame());
        c->sendFrame(Bytes().u32(7).str("core0").data);
        EXPECT_EQ(c->readFrame(), words({7, 0}));
        if (version != nullptr) {
            const std::string command = std::string("JQDI_VERSION ") + version;
            c->sendFrame(Bytes().u32(0).u32(6).u32(static_cast<uint32_t>(command.size() + 1)).str(command).u32(0).data);
            EXPECT_EQ(c->readFrame(), words({0, 6, 0}));
        }
        return c;
    }

    // The order of the members matters, because they are destroyed from the last to the first:
    // conn goes before the objects handed to it, and connectionCB before the sender and front end
    // it was built on.
    SimulationInformation info;
    Host host;
    FakeTarget target;
    VEPUCallSender sender{std::chrono::milliseconds(1000)};
    VEPUCallReceiver receiver;
    std::unique_ptr<VEPUFrontEndCallReceiver> frontEnd;
    std::unique_ptr<VEPUConnectionCB> connectionCB;
    std::unique_ptr<VEPUConnServer> connServer;
    std::unique_ptr<VEPUServer> server;
    ConnServer conn;
};

TEST_F(VEPUServerTest, RegistersMemoryAndUnknownCalls) {
    auto c = client("7.1");
    // Register write then read, enveloped: the reply repeats the envelope and the sequence.
    Bytes write;
    // The register's value field is 16 bytes, one word with the value and 12 more bytes. What
    // follows it is longer at 7.1 than in the 2.0 form of the same call.
    write.u32(0).u32(30).u32(1).u32(2).u32(0xCAFEF00D).raw(std::vector<uint8_t>(12)).u16(0).u8(0).u32(0).u32(0);
    c->sendFrame(write.data);
    EXPECT_EQ(c->readFrame(), words({0, 30, 1, 0}));
    EXPECT_EQ(target.registers[2], 0xCAFEF00Du);
    Bytes read;
    // The envelope is a 3 and a sequence number, with the ordinary call behind it. This shifts the
    // reply by two words: the count is word 4, the register number word 5 and the value word 6.
    read.u32(3).u32(41).u32(0).u32(31).u32(1).u32(2).raw(std::vector<uint8_t>(16)).u16(0).u8(0).u32(0).u8(0);
    c->sendFrame(read.data);
    const auto regs = c->readFrame();
    ASSERT_TRUE(regs);
    EXPECT_EQ(word(*regs, 0), 3u);
    EXPECT_EQ(word(*regs, 1), 41u);
    EXPECT_EQ(word(*regs, 4), 1u);
    EXPECT_EQ(word(*regs, 6), 0xCAFEF00Du);

    // Memory: write 4 bytes at 16, read them back; the target's inflated count is cut to what was asked.
    c->sendFrame(Bytes().u32(0).u32(24).u32(0).u32(0).u64(16).u32(4).u32(1).u32(0x04030201).u8(0).data);
    EXPECT_EQ(c->readFrame(), words({0, 24, 4, 0}));
    c->sendFrame(Bytes().u32(0).u32(25).u32(0).u32(0).u64(16).u32(4).u32(1).u8(0).data);
    // The target reported 4 + 5 = 9 units; the reply says 4 and carries four bytes, followed by
    // the status.
    EXPECT_EQ(c->readFrame(), words({0, 25, 4, 0x04030201, 0}));

    // A write that announces more data than it carries is refused and the memory is unchanged.
    const auto before = target.memory;
    // 1000 units of one byte are announced and four bytes follow. The call has to be turned down
    // before the target copies anything, with 0 units done and status 3.
    c->sendFrame(Bytes().u32(0).u32(24).u32(0).u32(0).u64(0).u32(1000).u32(1).u32(0xFFFFFFFF).data);
    EXPECT_EQ(c->readFrame(), words({0, 24, 0, 3}));
    EXPECT_EQ(target.memory, before);
    // A read beyond the bound allocates nothing and says so.
    c->sendFrame(Bytes().u32(0).u32(25).u32(0).u32(0).u64(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u8(0).data);
    EXPECT_EQ(c->readFrame(), words({0, 25, 0, 6}));

    for (uint32_t id : {50u, 172u, 160u}) {
        c->sendFrame(words({0, id}));
        // The answer to a call that the server does not know is its number and status 2, so the
        // client is not left waiting.
        EXPECT_EQ(c->readFrame(), words({0, id, 2}));
    }
    c->sendFrame(words({0, 129}));
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(129).u8(1).u32(0).data));
}

// A target that reports every unit read but writes fewer bytes leaves zeros in the reply, never bytes of an earlier
// answer of the server.
TEST_F(VEPUServerTest, BytesThatTheTargetDoesNotWriteAreSentAsZeros) {
    auto c = client("7.1");
    target.memory.fill(0xAB);
    const auto readAll = Bytes().u32(0).u32(25).u32(0).u32(0).u64(0).u32(256).u32(1).u8(0).data;
    // Several full replies of 0xAB come first, so that memory the server might use again holds
    // something other than zeros.
    for (int i = 0; i < 4; ++i) {
        c->sendFrame(readAll);
        const auto full = c->readFrame();
        ASSERT_TRUE(full);
        // 8 bytes repeat the call, 4 hold the count, 256 the data and 4 the status.
        ASSERT_EQ(full->size(), 8u + 4u + 256u + 4u);
    }
    target.filledBytes = 1;
    c->sendFrame(readAll);
    const auto reply = c->readFrame();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 8u + 4u + 256u + 4u);
    EXPECT_EQ(word(*reply, 2), 256u);
    EXPECT_EQ((*reply)[12], 0xAB);
    // The data starts at byte 12. The target wrote that one byte, so the other 255 have to be
    // zero.
    EXPECT_EQ(std::count(reply->begin() + 13, reply->begin() + 12 + 256, 0), 255) << "bytes of an earlier reply";
}

TEST_F(VEPUServerTest, BreakpointRunAndModeChangeAcrossVersions) {
    auto modern = client("7.1");
    auto old = client("2.0");
    // The old client registers for callbacks: 14 enable bytes at 2.0.
    Bytes add;
    add.u32(0).u32(4);
    for (int i = 0; i < 14; ++i) {
        add.u8(1);
    }
    old->sendFrame(add.data);
    EXPECT_EQ(old->readFrame(), words({0, 4, 0}));

    // The modern client's breakpoint address travels in 8 bytes although the other client announced 2.0.
    Bytes set;
    // The address needs more than 32 bits: read as four bytes it would become 0x40, and the fields
    // behind it would be shifted.
    set.u32(0).u32(8).u32(0).u32(0).u64(0x100000040).u64(4).u32(1).raw(std::vector<uint8_t>(1024)).u8(0);
    set.u32(0).u64(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u8(0).u32(0);
    modern->sendFrame(set.data);
    EXPECT_EQ(modern->readFrame(), words({0, 8, 17, 0}));
    EXPECT_EQ(target.lastBreakpoint, 0x100000040u);

    // Running stops at the breakpoint: the registered client gets modeChange with its number.
    modern->sendFrame(words({0, 17}));
    EXPECT_EQ(modern->readFrame(), words({0, 17, 0}));
    // The frame begins with 1 and has no envelope, as this client speaks 2.0; a client of 7.1 gets
    // its callbacks enveloped. The modern client did not register, so its next frame is the plain
    // reply to its call.
    EXPECT_EQ(old->readFrame(), words({1, 5, 2, 17}));
    // After it vanishes the run goes on for the other client.
    old->close();
    modern->sendFrame(words({0, 17}));
    EXPECT_EQ(modern->readFrame(), words({0, 17, 0}));
}

TEST_F(VEPUServerTest, CallbackReplyComesOnlyFromTheChannelCalled) {
    auto asked = client("7.1");
    auto other = client("7.1");
    Bytes add;
    add.u32(0).u32(4);
    // At 7.1 the registration carries 16 enable bytes, two more than at 2.0.
    for (int i = 0; i < 16; ++i) {
        add.u8(1);
    }
    asked->sendFrame(add.data);
    EXPECT_EQ(asked->readFrame(), words({0, 4, 0}));

    uint32_t result = 99;
    // appliOpen blocks until the answer comes, so it runs on a thread of its own while this one
    // plays the clients. The start value 99 differs from every answer in play, and result is read
    // after the join.
    std::thread simulation([&] { result = server->appliOpen("file.txt", "r"); });
    const auto callback = asked->readFrame();
    ASSERT_TRUE(callback);
    EXPECT_EQ(word(*callback, 0), 3u);  // enveloped at 7.1
    EXPECT_EQ(word(*callback, 2), 1u);
    EXPECT_EQ(word(*callback, 3), 0u);
    const uint32_t sequence = word(*callback, 1);
    // Another client's reply is not taken; the right one is.
    other->sendFrame(words({2, 0, 5}));
    // The answer repeats the sequence number of the request, followed by 2, the callback number
    // and the result. The two clients' frames may arrive in either order; taking the 5 would be
    // wrong in both.
    asked->sendFrame(words({3, sequence, 2, 0, 7}));
    simulation.join();
    EXPECT_EQ(result, 7u);

    // A client that vanishes during the wait ends it at once with no result.
    std::thread again([&] { result = server->appliOpen("file.txt", "r"); });
    ASSERT_TRUE(asked->readFrame());
    const auto start = std::chrono::steady_clock::now();
    asked->close();
    again.join();
    EXPECT_EQ(result, 0u);
    // The sender's time limit is 1000 milliseconds. Ending in less than 900 shows that the closed
    // connection ended the wait and not the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

class VEPUProfilingTest : public VEPUServerTest {
protected:
    void SetUp() override {
        // Has to come before the base class's SetUp, which gives the target to the server; the
        // profiling interface is offered from then on.
        target.profiling = &profiling;
        VEPUServerTest::SetUp();
    }
    FakeProfiling profiling;
};

// Goes through the profiling calls at 7.1 with a fake that reports three elements too many every
// time. The list at the end proves both the arguments and the order in which the calls arrived.
TEST_F(VEPUProfilingTest, ArrayCallsPassRecordsAndCutTheReportedCounts) {
    auto c = client("7.1");
    c->sendFrame(words({0, 35, 4, 2}));
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(35).u32(9).u32(2).u64(0x100000000).u64(0x100000001).u32(0).data));
    c->sendFrame(words({0, 36, 4, 0}));
    // An array of no elements is a valid request: the fake is called with count 0, and its
    // reported 3 is cut to 0.
    EXPECT_EQ(c->readFrame(), words({0, 36, 8, 0, 0}));

    // Selector 3, then one record of three words and two 8-byte addresses. The third word of the
    // record is its flags.
    c->sendFrame(Bytes().u32(0).u32(32).u32(3).u32(1).u32(1).u32(2).u32(3).u64(0x10).u64(0x20).data);
    EXPECT_EQ(c->readFrame(), words({0, 32, 0}));
    ASSERT_EQ(profiling.setups.size(), 1u);
    EXPECT_EQ(profiling.setups[0].flags, 3u);
    EXPECT_EQ(profiling.setups[0].end, 0x20u);

    // Trace entries carry a location, a value or nothing, by kind.
    c->sendFrame(words({0, 37, 1, 3}));
    EXPECT_EQ(c->readFrame(),
              (Bytes().u32(0).u32(37).u32(3).u32(0).u32(7).u64(0x1000).u32(1).u32(51).u32(2).u32(0).data));

    // Each access record is a register number and two 8-byte counts, 20 bytes in all, both in the
    // request and in the reply.
    c->sendFrame(Bytes().u32(0).u32(119).u32(1).u32(2).u32(5).u64(0).u64(0).u32(6).u64(0).u64(0).data);
    EXPECT_EQ(c->readFrame(),
              (Bytes().u32(0).u32(119).u32(2).u32(5).u64(1005).u64(0).u32(6).u64(1006).u64(0).u32(0).data));
    c->sendFrame(Bytes().u32(0).u32(121).u32(0).u32(0).u64(0x40).u32(1).data);
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(121).u32(1).u64(0x40).u64(0).u64(0).u32(0).data));
    c->sendFrame(Bytes().u32(0).u32(122).u32(0).u32(0).u64(0x40).u32(1).u64(1).u64(2).u64(3).data);
    EXPECT_EQ(c->readFrame(), words({0, 122, 6, 0}));
    c->sendFrame(Bytes().u32(0).u32(123).u64(0x77).u32(1).data);
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(123).u32(1).u64(0x100000000).u32(0).data));
    // The second value does not fit in 32 bits, so a value cut on its way in would show in the
    // comparison below.
    c->sendFrame(Bytes().u32(0).u32(124).u64(0x77).u32(2).u64(10).u64(0x1100000000).data);
    EXPECT_EQ(c->readFrame(), words({0, 124, 7, 0}));
    EXPECT_EQ(profiling.values, (std::vector<uint64_t>{10, 0x1100000000}));

    c->sendFrame(words({0, 126, 1}));
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(126).u32(1).u32(0).str("op0").str("").u64(100).u32(0).data));
    // At 7.1 the request names the instructions whose counts are wanted. Ids 3 and 4 come back in
    // the upper halves of the two counts.
    c->sendFrame(words({0, 127, 2, 3, 4}));
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(127).u32(2).u64(0x300000001).u64(0x400000001).u32(0).data));
    c->sendFrame(Bytes().u32(0).u32(128).u32(1).u32(9).u64(55).data);
    EXPECT_EQ(c->readFrame(), words({0, 128, 4, 0}));
    ASSERT_EQ(profiling.results.size(), 1u);
    EXPECT_EQ(profiling.results[0].id, 9u);
    EXPECT_EQ(profiling.results[0].count, 55u);
    EXPECT_EQ(profiling.calls,
              (std::vector<std::string>{"execution 4 2", "memory 4 0", "setup 3 1", "gettrace 1 3", "getreg 1 2",
                                        "getmem 64 1", "setmem 64 1", "getfreq 119 1", "setfreq 119 2",
                                        "initresults 0 1", "getresults 0 2", "setresults 0 1"}));
}

// Sends counts that do not match the bytes behind them, or that exceed the bound, and checks which
// rule applies. The requests refused for missing bytes must not reach the profiling interface at
// all.
TEST_F(VEPUProfilingTest, CountsThatTheRequestCannotHoldOrTheBoundCannotTakeAreRefused) {
    auto modern = client("7.1");
    struct Case {
        std::vector<uint8_t> request;
        std::vector<uint8_t> reply;
    };
    const Case refused[] = {
        // More records announced than the request carries: status 3, nothing called.
        {Bytes().u32(0).u32(32).u32(3).u32(2).u32(1).u32(2).u32(3).u64(0x10).u64(0x20).data, words({0, 32, 3})},
        {Bytes().u32(0).u32(119).u32(1).u32(3).u32(5).u64(0).u64(0).data, words({0, 119, 0, 3})},
        {words({0, 120, 1, 0xFFFFFFFF}), words({0, 120, 0, 3})},
        {Bytes().u32(0).u32(122).u32(0).u32(0).u64(0).u32(2).u64(1).u64(2).u64(3).data, words({0, 122, 0, 3})},
        {Bytes().u32(0).u32(124).u64(0x77).u32(2).u64(10).data, words({0, 124, 0, 3})},
        {words({0, 127, 3, 1, 2}), words({0, 127, 0, 3})},
        {Bytes().u32(0).u32(128).u32(2).u32(9).u64(55).data, words({0, 128, 0, 3})},
    };
    for (const Case& c : refused) {
        modern->sendFrame(c.request);
        EXPECT_EQ(modern->readFrame(), c.reply) << word(c.request, 1);
    }
    EXPECT_TRUE(profiling.calls.empty());

    // Below 6.0 the access records take no bytes, so only the bound limits them: a set is refused with 6, a list
    // is shortened to what one call may hold.
    auto old = client("3.0");
    old->sendFrame(words({0, 120, 1, 0xFFFFFFFF}));
    EXPECT_EQ(old->readFrame(), words({0, 120, 0, 6}));
    old->sendFrame(words({0, 119, 1, 0xFFFFFFFF}));
    // The largest number of records whose size in memory still fits the bound. The limit follows
    // from the record type, so it moves along when the type changes.
    const uint32_t most = static_cast<uint32_t>(kWireBound / sizeof(VEPUProfileRegAccess_t));
    EXPECT_EQ(old->readFrame(), words({0, 119, most, 0}));
    old->sendFrame(words({0, 35, 1, 0xFFFFFFFF}));
    // The reply is about as large as the bound allows, so it gets more time than the usual five
    // seconds.
    const auto values = old->readFrame(std::chrono::seconds(30));
    ASSERT_TRUE(values);
    EXPECT_EQ(word(*values, 3), static_cast<uint32_t>(kWireBound / 8));
    // Two entries and not three: the set that was refused with status 6 did not reach the
    // interface.
    EXPECT_EQ(profiling.calls, (std::vector<std::string>{"getreg 1 " + std::to_string(most),
                                                         "execution 1 " + std::to_string(kWireBound / 8)}));

    // At 6.0 call 127 carries only the count; at 2.0 addresses take four bytes.
    auto v6 = client("6.0");
    v6->sendFrame(words({0, 127, 2}));
    // No ids came with the request, so they are 0 and each count is 0 shifted up, or 1, which is
    // 1.
    EXPECT_EQ(v6->readFrame(), (Bytes().u32(0).u32(127).u32(2).u64(1).u64(1).u32(0).data));
    auto v2 = client("2.0");
    // At 2.0 the address 0x77 and the values 10 and 11 take one word each, where 7.1 uses eight
    // bytes.
    v2->sendFrame(words({0, 124, 0x77, 2, 10, 11}));
    EXPECT_EQ(v2->readFrame(), words({0, 124, 7, 0}));
    EXPECT_EQ(profiling.values, (std::vector<uint64_t>{10, 11}));
}

TEST_F(VEPUServerTest, ProfilingCallsWithoutAProfilingInterfaceAnswerNotSupported) {
    auto c = client("7.1");
    c->sendFrame(words({0, 35, 4, 2}));
    // The reply keeps its usual shape, with 0 for the first result and an empty array before the
    // status 4, so a client can parse it like a successful one.
    EXPECT_EQ(c->readFrame(), words({0, 35, 0, 0, 4}));
    c->sendFrame(words({0, 33, 1}));
    EXPECT_EQ(c->readFrame(), words({0, 33, 4}));
    c->sendFrame(Bytes().u32(0).u32(119).u32(1).u32(1).u32(5).u64(0).u64(0).data);
    EXPECT_EQ(c->readFrame(), words({0, 119, 0, 4}));
    // The count rules come first.
    c->sendFrame(words({0, 120, 1, 0xFFFFFFFF}));
    EXPECT_EQ(c->readFrame(), words({0, 120, 0, 3}));
    c->sendFrame(words({0, 125}));
    EXPECT_EQ(c->readFrame(), words({0, 125, 0, 4}));
}

TEST_F(VEPUServerTest, CacheLinesTravelWithTheirTagsAndFlags) {
    auto c = client("7.1");
    c->sendFrame(Bytes().u32(0).u32(99).u32(5).u64(0x80).u32(2).u32(0).data);
    // The data of all lines comes first, then tag, dirty and valid line by line. The target
    // reported four lines for the two asked for, and the count is cut to 2.
    EXPECT_EQ(c->readFrame(), (Bytes()
                                   .u32(0)
                                   .u32(99)
                                   .u32(2)
                                   .u32(0xC0C0C0C0)
                                   .u32(0xC1C1C1C1)
                                   .u8(0x10)
                                   .u8(1)
                                   .u8(0)
                                   .u8(0x11)
                                   .u8(1)
                                   .u8(1)
                                   .u32(0)
                                   .data));
    c->sendFrame(Bytes()
                     .u32(0)
                     .u32(100)
                     .u32(5)
                     .u64(0x80)
                     .u32(2)
                     .u32(0x04030201)
                     .u32(0x08070605)
                     .raw({7, 0, 2, 9, 1, 0})
                     .u32(0)
                     .data);
    EXPECT_EQ(c->readFrame(), words({0, 100, 2, 0}));
    EXPECT_EQ(target.cacheAddress.overlay, 0u);
    EXPECT_EQ(target.cacheAddress.location.spaceId, 5u);
    EXPECT_EQ(target.cacheData, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The flag byte 2 of the first line arrives as 1, because flags are passed on as bool; the
    // tags 7 and 9 keep their values.
    EXPECT_EQ(target.cacheFlags, (std::vector<uint8_t>{7, 0, 1, 9, 1, 0}));

    // A write short of its lines is refused, lines beyond the bound too; without cache information no answer.
    target.cacheData.clear();
    // Three lines of four bytes need 12 bytes of data besides their flags, and the request carries
    // four.
    c->sendFrame(Bytes().u32(0).u32(100).u32(5).u64(0x80).u32(3).u32(1).data);
    EXPECT_EQ(c->readFrame(), words({0, 100, 0, 3}));
    c->sendFrame(Bytes().u32(0).u32(100).u32(5).u64(0x80).u32(0xFFFFFFFF).u32(1).data);
    EXPECT_EQ(c->readFrame(), words({0, 100, 0, 3}));
    c->sendFrame(Bytes().u32(0).u32(99).u32(5).u64(0x80).u32(0xFFFFFFFF).u32(0).data);
    EXPECT_EQ(c->readFrame(), words({0, 99, 0, 6}));
    EXPECT_TRUE(target.cacheData.empty());
    c->sendFrame(Bytes().u32(0).u32(99).u32(6).u64(0x80).u32(1).u32(0).data);
    // Call 14 shows that the call before it got no reply: the next frame to arrive already belongs
    // to 14. This is quicker than waiting for a time limit to pass.
    c->sendFrame(words({0, 14}));
    const auto next = c->readFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(word(*next, 1), 14u);
}

TEST(VEPUServerFaces, EveryFaceAndTheRegistryAnswerByName) {
    VEPUCallSender sender{std::chrono::milliseconds(100)};
    VEPUCallReceiver receiver;
    VEPUServer server(receiver, sender);
    // The server has several interface bases, each with an address of its own within the object.
    // Converting through the named base gives the pointer to expect, so an answer with the wrong
    // base is told apart although the object is the same.
    const std::pair<const char*, RQInterface*> faces[] = {
        {"nubix.RQInterface", static_cast<VEPUCallbackObj*>(&server)},
        {"nubix.VEPUCallbackObj2", static_cast<VEPUCallbackObj*>(&server)},
        {"nubix.VEPUProfilingCallbacks2", static_cast<VEPUProfilingCallbacks*>(&server)},
        {"nubix.VEPUErrorCallback2", static_cast<VEPUErrorCallback*>(&server)},
        {"nubix.VEPUSimulationCallback2", static_cast<VEPUSimulationCallback*>(&server)},
    };
    for (const auto& [name, face] : faces) {
        uint32_t revision = 7;
        // Revision 0 is the one offered: asking for it overwrites the 7 with 0, while asking for
        // revision 1 gives null.
        EXPECT_EQ(server.ObtainInterface(name, 0, &revision), face) << name;
        EXPECT_EQ(revision, 0u) << name;
        EXPECT_EQ(server.ObtainInterface(name, 1, nullptr), nullptr) << name;
    }
    auto* registry = obtain<RQInterfaceRegistryIF>(static_cast<VEPUCallbackObj*>(&server));
    ASSERT_NE(registry, nullptr);
    EXPECT_STREQ(registry->GetName(), "nubix::VEPUServer");
    EXPECT_EQ(registry->ObtainInterface("nubix.VEPUErrorCallback2", 0, nullptr),
              static_cast<VEPUErrorCallback*>(&server));
}

// A data buffer that cannot be had leaves the call unanswered, and the server goes on serving.
TEST_F(VEPUServerTest, ReadsWhoseBufferCannotBeAllocatedGetNoReply) {
    auto c = client("7.1");
    constexpr uint32_t kEightMiB = 8u << 20;
    const std::vector<std::vector<uint8_t>> calls{
        Bytes().u32(0).u32(25).u32(0).u32(0).u64(0).u32(kEightMiB).u32(1).u8(0).data,
        Bytes().u32(0).u32(99).u32(5).u64(0x80).u32(kEightMiB / 4).u32(0).data,
    };
    for (const auto& request : calls) {
        SCOPED_TRACE(word(request, 1));
        testing::internal::CaptureStderr();
        {
            // The limit lasts for this block alone and is gone before the captured text is
            // fetched. It spans the wait for the next reply, so that it is in force while the
            // server handles the request.
            test::AllocationLimit limit(4u << 20);
            c->sendFrame(request);
            c->sendFrame(words({0, 14}));
            const auto next = c->readFrame();
            ASSERT_TRUE(next);
            EXPECT_EQ(word(*next, 1), 14u);
        }
        EXPECT_NE(testing::internal::GetCapturedStderr().find("VEPUServer::handleRequest: cannot allocate data buffer"),
                  std::string::npos);
    }
    // An ordinary read on the same connection shows that the failed ones left the stream in step.
    c->sendFrame(Bytes().u32(0).u32(25).u32(0).u32(0).u64(0).u32(16).u32(1).u8(0).data);
    const auto read = c->readFrame();
    ASSERT_TRUE(read);
    EXPECT_EQ(word(*read, 1), 25u);
}

TEST_F(VEPUServerTest, DisassemblerCallsAcrossVersionsAndWithoutOne) {
    FakeDisassembler disassembler;
    target.disassembler = &disassembler;
    auto c = client("7.0");
    c->sendFrame(words({0, 152}));
    EXPECT_EQ(c->readFrame(), words({0, 152, 3}));
    c->sendFrame(words({0, 153}));
    EXPECT_EQ(c->readFrame(), words({0, 153, 2}));
    c->sendFrame(words({0, 154}));
    const std::string longName(2000, 't');
    // Each name is preceded by its mode number and a length that counts the closing zero: 4 for
    // arm and 2001 for the long one.
    EXPECT_EQ(c->readFrame(),
              (Bytes().u32(0).u32(154).u32(2).u32(0).u32(4).str("arm").u32(1).u32(2001).str(longName).data));
    c->sendFrame(words({0, 155}));
    EXPECT_EQ(c->readFrame(), words({0, 155, 1}));
    // Results of another kind than the call asked for stay out of its reply; the last source reference counts.
    for (const bool muddled : {false, true}) {
        // Both rounds expect the same replies. In the second the disassembler delivers extra
        // results first, and none of them may appear.
        disassembler.muddled = muddled;
        c->sendFrame(Bytes().u32(0).u32(156).u32(1).u64(0x100).data);
        EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(156).u32(1).u64(0x101).u32(7).str("main.c").u32(42).u32(0).data));
        // Space 0, address 0x200, mode 1 and a count of one instruction. The reply ends with the
        // address that follows, 0x204, and the status.
        c->sendFrame(Bytes().u32(0).u32(158).u32(0).u64(0x200).u32(1).u32(1).data);
        EXPECT_EQ(c->readFrame(), (Bytes()
                                       .u32(0)
                                       .u32(158)
                                       .u32(1)
                                       .u32(0)
                                       .u64(0x200)
                                       .u32(9)
                                       .str("e1a00000")
                                       .u32(11)
                                       .str("mov r0, r0")
                                       .u32(0)
                                       .u64(0x204)
                                       .u32(0)
                                       .data));
    }
    disassembler.muddled = false;
    c->sendFrame(Bytes().u32(0).u32(157).u32(7).str("main.c").u32(5).data);
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(157).u32(1).u64(0x405).u32(0).data));
    c->sendFrame(Bytes().u32(0).u32(158).u32(0).u64(0x200).u32(1).u32(2).data);
    EXPECT_EQ(c->readFrame(), (Bytes()
                                   .u32(0)
                                   .u32(158)
                                   .u32(2)
                                   .u32(0)
                                   .u64(0x200)
                                   .u32(9)
                                   .str("e1a00000")
                                   .u32(11)
                                   .str("mov r0, r0")
                                   .u32(0)
                                   .u64(0x204)
                                   .u32(9)
                                   .str("e1a00000")
                                   .u32(11)
                                   .str("mov r0, r0")
                                   .u32(0)
                                   .u64(0x208)
                                   .u32(0)
                                   .data));
    EXPECT_EQ(disassembler.lastMode, 1u);
    c->sendFrame(Bytes().u32(0).u32(158).u32(0).u64(0x200).u32(0).u32(0xFFFFFFFF).data);
    ASSERT_TRUE(c->readFrame());
    // The count is cut to 65536 before the disassembler is called, and the request is still
    // answered with the three instructions the fake has.
    EXPECT_EQ(disassembler.lastCount, 65536u);
    c->sendFrame(Bytes().u32(0).u32(159).u32(0).u64(0x200).data);
    EXPECT_EQ(c->readFrame(), words({0, 159, 2, 0}));

    // Below 7.0 the statuses and the type are left out.
    auto old = client("6.0");
    old->sendFrame(words({0, 152}));
    // The reply is the call's header alone, so a client of 6.0 learns that the call was handled
    // but not the type.
    EXPECT_EQ(old->readFrame(), words({0, 152}));
    old->sendFrame(Bytes().u32(0).u32(159).u32(0).u64(0x200).data);
    EXPECT_EQ(old->readFrame(), words({0, 159}));

    // Without a disassembler: the defaults.
    target.disassembler = nullptr;
    c->sendFrame(words({0, 153}));
    // Without a disassembler the number of modes is 0xFFFFFFFF and not 0, whereas the list of
    // names that follows is simply empty.
    EXPECT_EQ(c->readFrame(), words({0, 153, 0xFFFFFFFF}));
    c->sendFrame(words({0, 154}));
    EXPECT_EQ(c->readFrame(), words({0, 154, 0}));
    c->sendFrame(Bytes().u32(0).u32(158).u32(0).u64(0x200).u32(0).u32(4).data);
    // No instructions, a next address of zeros and status 3; the parts are all there, so the reply
    // is read in the usual way.
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(158).u32(0).u32(0).u64(0).u32(3).data));
    c->sendFrame(Bytes().u32(0).u32(157).u32(7).str("main.c").u32(5).data);
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(157).u32(0).u64(0).u32(3).data));
}

}  // namespace
}  // namespace nubix
