/*
 * Runs Python programs as TCP peers of a Kova server inside the test process and checks how the
 * adapter manager behaves towards them. Both tests fill a FakeEngine, start the server through a
 * Kova request, pass the port it reports to a script on the command line and stop the server at
 * the end. In the first test the manager exists before the client connects; in the second it is
 * built only once the peer has registered, because the manager's choice at construction is what is
 * tested.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <typeinfo>

#include "FakeSystem.h"
#include "host/HostCommand.h"
#include "kova/codec/KovaMessage.h"
#include "kova/instance/KovaInstance.h"
#include "kova/transport/KovaServer.h"
#include "os/Process.h"
#include "plugins/adapters/VEPUKovaAdapter.h"
#include "plugins/adapters/VEPUKovaAdapterManager.h"

namespace adapters::test {
namespace {

using namespace kova::r0main;

// A client in another language, over TCP, against a component that the adapter manager made reachable: its
// registers, parameters, memory, trace events of every field kind and checkpoint.
TEST(AdapterClients, APythonClientUsesEveryFaceOfAnAdaptedComponent) {
    FakeEngine engine;
    engine.kova.setServerFactory(kova::impl::kovaServerFactory());
    FakeTarget cpu("Sys.cpu");
    hx::EventSource<uint32_t, int32_t, bool, uint8_t, float, double, const char*, hx::ByteArray, hx::ByteArray> values(
        "values", "Every field kind.");
    values.addField("u32", "", 0, 4);
    values.addField("i24", "", 1, 3);
    values.addField("flag", "", 2, 1);
    values.addField("mode", "", 3, 1);
    values.addField("f32", "", 4, 4);
    values.addField("f64", "", 4, 8);
    values.addField("name", "", 5, 0, 64);
    values.addField("blob", "", 0, 0, 32);
    values.addField("wide", "", 0, 16);
    // The source and the target have to be in place before the manager is built further down,
    // which looks for components in the simulation and the system trace.
    cpu.trace.addTraceSource(&values);
    engine.simulation.add(cpu.face(), "Sys.cpu");
    engine.systemTrace.entries.emplace_back("Sys.cpu", &cpu.trace);

    // The memory image the client compares with what it reads.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("adapter_client_" + std::to_string(os::processId()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "checkpoint");
    // The fixed seed gives the same memory image on each run, so a mismatch seen by the client can
    // be reproduced.
    std::mt19937 random(7);
    for (uint8_t& byte : cpu.ram) {
        byte = static_cast<uint8_t>(random());
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // well before the client opens it.
    std::ofstream(dir / "image.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(cpu.ram.data()), static_cast<std::streamsize>(cpu.ram.size()));

    hx::VEPUKovaAdapterManager manager(engine);
    ASSERT_EQ(manager.createdCount(), 1u);

    // The client asks for events through this function, so that they come from the thread that serves it.
    KovaInstance driver(&engine.kova, "test.driver", KovaInstance::kThrowOnFailure);
    // The function captures the event source and the driver by reference; both outlive the
    // client's run, which ends inside this test.
    driver.decoder().registerFunction(
        "test_emit",
        [&](KovaReceivedRequest& request) {
            const uint8_t blob[] = {1, 2, 3, 4, 5};
            uint8_t wide[16];
            for (int i = 0; i < 16; ++i) {
                // Fills the array with 0xF0 to 0xFF, so each byte differs and a swapped order
                // would show.
                wide[i] = static_cast<uint8_t>(0xF0 + i);
            }
            // The first value is 4294967294, which has the same 32 bits as the -2 after it, so a
            // mix-up of signed and unsigned reading becomes visible.
            values.emit(0xFFFFFFFE, -2, true, 3, 1.5F, -0.25, "hello", hx::ByteArray{blob, 5}, hx::ByteArray{wide, 16});
            driver.decoder().answerNull(request);
        },
        "{description:'Emits one event of every field kind.',"
        "args:{instId:{type:'NumberU64',description:'Target instance id.'}}}");

    // Derives the range from the process id, so that test processes running side by side seldom
    // want the same ports. Process 12345 gives 86415 % 20000 = 6415, hence ports 26415 to 26615.
    const uint64_t first = 20000 + (os::processId() * 7) % 20000;
    KovaInstance starter(&engine.kova, "client.starter", KovaInstance::kThrowOnFailure);
    KovaRequest start;
    start.begin("tcpServer_start", 0);
    start.params().member("minPort").putU64(first);
    start.params().member("maxPort").putU64(first + 200);
    ASSERT_EQ(starter.nonThrowingCaller().call(start), 0);
    // The server picks a port within the range, so the client must be given this result and not
    // the first port asked for.
    const uint64_t port = start.resultReader().readU64();
    const std::string command = "python3 " + dovtest::shellWord(ADAPTER_TEST_CLIENTS "/component_client.py") + " " +
                                std::to_string(port) + " " + dovtest::shellWord(dovtest::hostPath(dir));
    const dovtest::HostCommandRun client = dovtest::runHostCommand(command);
    EXPECT_EQ(client.status, 0) << client.output;
    KovaRequest stop;
    stop.begin("tcpServer_stop", 0);
    EXPECT_EQ(starter.nonThrowingCaller().call(stop), 0);
    // What the client restored.
    EXPECT_EQ(cpu.speed, -3);
    std::filesystem::remove_all(dir);
}

// A peer over TCP registers an instance under a component's name and offers, for it, a pointer that would pass
// every check of its meta-information. It is never asked: the component gets no adapter through it.
TEST(AdapterClients, AnInstanceOfAPeerIsNotAskedForItsPointer) {
    FakeEngine engine;
    engine.kova.setServerFactory(kova::impl::kovaServerFactory());
    FakeTarget target("X");
    engine.simulation.add(target.face(), "X");
    // What the peer's pointer leads to, were it followed.
    KovaInstance bait(&engine.kova, "test.bait", KovaInstance::kThrowOnFailure);

    // The other factor and offset move this range away from that of the first test: process 12345
    // gives 144795 % 20000 = 4795, hence ports from 24795.
    const uint64_t first = 20000 + (os::processId() * 11 + 9000) % 20000;
    KovaInstance starter(&engine.kova, "client.starter", KovaInstance::kThrowOnFailure);
    KovaRequest start;
    start.begin("tcpServer_start", 0);
    start.params().member("minPort").putU64(first);
    start.params().member("maxPort").putU64(first + 200);
    ASSERT_EQ(starter.nonThrowingCaller().call(start), 0);
    const uint64_t port = start.resultReader().readU64();
    // The script receives the real address, type name, type hash and size of a live KovaInstance
    // and this process's id, so nothing in its offer is wrong except where it comes from.
    const std::string command =
        "python3 " + dovtest::shellWord(ADAPTER_TEST_CLIENTS "/foreign_component.py") + " " + std::to_string(port) +
        " component.X " + std::to_string(reinterpret_cast<uintptr_t>(&bait)) + " " +
        dovtest::shellWord(typeid(KovaInstance).name()) + " " + std::to_string(typeid(KovaInstance).hash_code()) + " " +
        std::to_string(sizeof(KovaInstance)) + " " + std::to_string(os::processId());
    // Runs beside the test, unlike the client above, since the peer's instance must still be
    // registered while the manager looks for one.
    dovtest::HostCommand peer(command);
    std::string line;
    const bool registered = peer.readLine(line) && line == "registered\n";
    // A failed registration skips only the checks of the manager; the server is still stopped and
    // the peer still waited for, and the verdict follows at the end.
    if (registered) {
        hx::VEPUKovaAdapterManager manager(engine);
        EXPECT_EQ(manager.attachedCount(), 0u);
        EXPECT_EQ(manager.createdCount(), 0u);
        EXPECT_FALSE(hx::hasAdapterAttached(bait));
        EXPECT_EQ(bait.findCppInterface("VEPU"), nullptr);
    }
    KovaRequest stop;
    stop.begin("tcpServer_stop", 0);
    EXPECT_EQ(starter.nonThrowingCaller().call(stop), 0);
    const dovtest::HostCommandRun ended = peer.wait();
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_TRUE(registered) << line;
}

}  // namespace
}  // namespace adapters::test
