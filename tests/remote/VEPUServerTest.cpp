#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>

#include "TestClient.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "remote/CallLayer.h"
#include "remote/ConnServer.h"
#include "remote/VEPUConnServer.h"
#include "remote/VEPUServer.h"

namespace nubix {
namespace {

using test::Bytes;
using test::TestClient;
using test::word;
using test::words;

// A small target: 256 bytes of memory, 4 registers, breakpoints by number; it reports more than it was asked.
class FakeTarget final : public UnsupportedVEPU {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    VEPUReturn_t VEPUXfaceAddCallback(VEPUCallbackObj* cb, const uint8_t*) override {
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
        std::memcpy(data, memory.data() + a.location.address, size_t{units} * size);
        *done = units + 5;  // a wrong count must not make the server send bytes it never had
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPURegRead(uint32_t count, VEPUReg_t* regs, uint32_t* done, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) {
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
            callback->modeChange(2, 17);  // stops at breakpoint 17 while the call is being answered
        }
        return VEPU_STATUS_OK;
    }
    std::mutex mutex;
    VEPUCallbackObj* callback = nullptr;
    std::array<uint8_t, 256> memory{};
    std::array<uint32_t, 4> registers{};
    uint64_t lastBreakpoint = 0;
};

class Host final : public IConnServerHost {
public:
    VEPUBroker* broker() override { return nullptr; }
    bool targetInfo(const std::string&, VEPUTargetInfo_t&) override { return false; }
    void shutdownNotice(bool) override {}
    uint32_t listeningPort() override { return 0; }
};

class VEPUServerTest : public ::testing::Test {
protected:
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
        conn.stop();
        server.reset();
    }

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
    write.u32(0).u32(30).u32(1).u32(2).u32(0xCAFEF00D).raw(std::vector<uint8_t>(12)).u16(0).u8(0).u32(0).u32(0);
    c->sendFrame(write.data);
    EXPECT_EQ(c->readFrame(), words({0, 30, 1, 0}));
    EXPECT_EQ(target.registers[2], 0xCAFEF00Du);
    Bytes read;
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
    EXPECT_EQ(c->readFrame(), words({0, 25, 4, 0x04030201, 0}));

    // A write that announces more data than it carries is refused and the memory is unchanged.
    const auto before = target.memory;
    c->sendFrame(Bytes().u32(0).u32(24).u32(0).u32(0).u64(0).u32(1000).u32(1).u32(0xFFFFFFFF).data);
    EXPECT_EQ(c->readFrame(), words({0, 24, 0, 3}));
    EXPECT_EQ(target.memory, before);
    // A read beyond the bound allocates nothing and says so.
    c->sendFrame(Bytes().u32(0).u32(25).u32(0).u32(0).u64(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u8(0).data);
    EXPECT_EQ(c->readFrame(), words({0, 25, 0, 6}));

    for (uint32_t id : {50u, 172u, 160u}) {
        c->sendFrame(words({0, id}));
        EXPECT_EQ(c->readFrame(), words({0, id, 2}));
    }
    c->sendFrame(words({0, 129}));
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(129).u8(1).u32(0).data));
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
    set.u32(0).u32(8).u32(0).u32(0).u64(0x100000040).u64(4).u32(1).raw(std::vector<uint8_t>(1024)).u8(0);
    set.u32(0).u64(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u8(0).u32(0);
    modern->sendFrame(set.data);
    EXPECT_EQ(modern->readFrame(), words({0, 8, 17, 0}));
    EXPECT_EQ(target.lastBreakpoint, 0x100000040u);

    // Running stops at the breakpoint: the registered client gets modeChange with its number.
    modern->sendFrame(words({0, 17}));
    EXPECT_EQ(modern->readFrame(), words({0, 17, 0}));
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
    for (int i = 0; i < 16; ++i) {
        add.u8(1);
    }
    asked->sendFrame(add.data);
    EXPECT_EQ(asked->readFrame(), words({0, 4, 0}));

    uint32_t result = 99;
    std::thread simulation([&] { result = server->appliOpen("file.txt", "r"); });
    const auto callback = asked->readFrame();
    ASSERT_TRUE(callback);
    EXPECT_EQ(word(*callback, 0), 3u);  // enveloped at 7.1
    EXPECT_EQ(word(*callback, 2), 1u);
    EXPECT_EQ(word(*callback, 3), 0u);
    const uint32_t sequence = word(*callback, 1);
    // Another client's reply is not taken; the right one is.
    other->sendFrame(words({2, 0, 5}));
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace nubix
