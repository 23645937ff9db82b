#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "KovaTestClient.h"
#include "host/HostCommand.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/transport/KovaServer.h"
#include "os/Process.h"

namespace kova::r0main::test {
namespace {

// A client in another language, over TCP, against a component with memory and one register.
TEST(KovaSocketClients, APythonClientWritesAndReadsBackMemoryAndResources) {
    KovaGlobalInstance global;
    global.setServerFactory(kova::impl::kovaServerFactory());
    KovaInstance component(&global, "component.socket", 2);
    std::vector<uint8_t> ram(0x1000);
    MemorySpaceInfo& space = component.getBuilder().createInstanceMemory().addMemorySpace("ram");
    space.minAddr = 0x1000;
    space.maxAddr = 0x1fff;
    space.read = [&](const MemorySpaceInfo&, uint64_t address, uint64_t width, uint64_t count, const KovaValueMap&,
                     MemoryReadResult& result) {
        result.data.assign((width * count + 7) / 8, 0);
        std::memcpy(result.data.data(), ram.data() + (address - 0x1000), width * count);
        return 0;
    };
    space.write = [&](const MemorySpaceInfo&, uint64_t address, uint64_t width, uint64_t count, const KovaValueMap&,
                      const std::vector<uint64_t>& data, MemoryWriteResult&) {
        std::memcpy(ram.data() + (address - 0x1000), data.data(), width * count);
        return 0;
    };
    // Written on the server's thread; read here once the client has ended.
    std::atomic<uint64_t> r0{0};
    component.getBuilder().beginResourceGroup("Core", "", ~uint64_t{0}, "");
    ResourceEntry& reg = component.getBuilder().addRegister("R0", 32, "", ~uint64_t{0}, ~uint64_t{0});
    reg.read = [&](const ResourceInfo&, ResourceReadResult& result) {
        result.data.push_back(r0.load());
        return 0;
    };
    reg.write = [&](const ResourceInfo&, const ResourceWriteValue& value) {
        r0 = value.data[0];
        return 0;
    };

    // A port range of its own, so that parallel runs do not meet.
    const uint64_t first = 20000 + os::processId() % 20000;
    KovaInstance starter(&global, "client.starter", 2);
    Answer started = call(starter, 0, "tcpServer_start", [&](KovaU64JsonObjectWriter& p) {
        p.member("minPort").putU64(first);
        p.member("maxPort").putU64(first + 200);
    });
    ASSERT_EQ(started.code, 0) << started.message;
    // The server's thread handles the client's calls while this thread only waits for the script.
    const std::string command = "python3 " + dovtest::shellWord(KOVA_TEST_CLIENTS "/memory_client.py") + " " +
                                std::to_string(started.result.number);
    const dovtest::HostCommandRun client = dovtest::runHostCommand(command);
    EXPECT_EQ(client.status, 0) << client.output;
    EXPECT_EQ(r0.load(), 0xDEADBEEFu);
    EXPECT_EQ(call(starter, 0, "tcpServer_stop").code, 0);
    EXPECT_TRUE(global.listInstances("client.python").empty());
}

}  // namespace
}  // namespace kova::r0main::test
