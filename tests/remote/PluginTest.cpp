/*
 * Drives the remote-connection plug-in from both ends: as the engine, by registering an instance
 * with a FakeSimulation and releasing it, and as debuggers, through TestClients on loopback. A
 * test that needs a server registers through registerAndFindPort, which learns the port from
 * captured standard output, and then opens connections with boundClient. From there the tests
 * exchange raw frames, call the core's callback objects directly, or release the plug-in and look
 * at what it left behind. Environment variables steer the plug-in at registration, so they are set
 * before it and removed afterwards, which keeps them out of the other tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "FakeSimulation.h"
#include "TestClient.h"
#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "os/Environment.h"
#include "os/Process.h"
#include "os/Socket.h"
#include "remote/IPCReceiver.h"
#include "remote/VEPUIPCRemoteConnection.h"
#include "support/util/Environment.h"

namespace nubix {
namespace {

using test::Bytes;
using test::FakeSimulation;
using test::TestClient;
using test::word;
using test::words;

// The same text is passed to Instantiate and comes back from GetName, and the bind errors checked
// below carry it too.
constexpr const char* kInstanceName = "REMOTE_CONNECTION.VEPUServer";

TQX::v1::PluginFactory& factory() {
    return *obtain<TQX::v1::PluginFactory>(VEPUIPCRemoteConnection::pluginFactory());
}

// Without values the count is 0 and the plug-in runs on its defaults. The caller ends the instance
// with Release, even when registration failed or never happened, and does not touch the pointer
// after that.
TQX::v1::PluginInstance* instantiate(const std::vector<VEPUParameterValue_t>& values = {}) {
    return obtain<TQX::v1::PluginInstance>(
        factory().Instantiate(kInstanceName, static_cast<uint32_t>(values.size()), values.data()));
}

// Parameter values that switch the remote server on. Each record starts with the parameter's index
// in the factory's list, 0 to 3, then its type, an integer and a string; the one of the two that
// the type does not use is left 0 or empty. With range 0 the given port is the one candidate.
std::vector<VEPUParameterValue_t> remote(int64_t port, int64_t range = 0, const char* address = "127.0.0.1") {
    return {{0, VEPU_PARAM_BOOL, 1, ""},
            {1, VEPU_PARAM_STRING, 0, address},
            {2, VEPU_PARAM_INT, port, ""},
            {3, VEPU_PARAM_INT, range, ""}};
}

// The port of the line "VEPU server started listening to port N" in text; 0 without one.
uint16_t printedPort(const std::string& text) {
    const std::string prefix = "VEPU server started listening to port ";
    const size_t at = text.find(prefix);
    // The prefix ends in a blank, so the rest begins with the digits, and stoul stops at the first
    // character that is not one; whatever follows the number does not matter.
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(text.substr(at + prefix.size())));
}

// Registers the plug-in with the port printed, and answers the port it listens on.
uint16_t registerAndFindPort(TQX::v1::PluginInstance& plugin, FakeSimulation& simulation) {
    hx::setEnVar("SERVER_VEPU_PRINT_PORT", "0");  // any value prints
    // The capture has to start before registration, which prints the port, and to end before the
    // expectation below, because a failure message printed during a capture would land in the
    // captured text.
    testing::internal::CaptureStdout();
    const VEPUReturn_t status = plugin.RegisterSimulation(simulation.pluginRegistry());
    const std::string out = testing::internal::GetCapturedStdout();
    os::unsetEnvironment("SERVER_VEPU_PRINT_PORT");
    // An EXPECT and not an ASSERT, since the function returns a value. After a failed registration
    // without the line the port is 0, and the connection that follows fails visibly.
    EXPECT_EQ(status, VEPU_STATUS_OK);
    return printedPort(out);
}

// Brings a connection to the point where it can send calls: the server speaks first with a
// greeting, then the client sends 7 and the zero-ended target name, and the reply 7, 0 accepts it.
// The greeting must be read first, as frames come in order and it would otherwise be taken for the
// reply. No version is announced, so the 2.0 layouts apply.
std::unique_ptr<TestClient> boundClient(uint16_t port, const std::string& target) {
    auto c = std::make_unique<TestClient>();
    EXPECT_TRUE(c->connect(port));
    const auto greeting = c->readFrame();
    EXPECT_TRUE(greeting && word(*greeting, 0) == kGreetingAccepted);
    c->sendFrame(Bytes().u32(7).str(target).data);
    EXPECT_EQ(c->readFrame(), words({7, 0}));
    return c;
}

// Call 4 at version 2.0: 14 enable bytes, all on.
void registerCallbacks(TestClient& c) {
    Bytes call;
    // A call begins with word 0 and the call number; the reply repeats both and appends the
    // results, here the status 0.
    call.u32(0).u32(4);
    for (int i = 0; i < 14; ++i) {
        call.u8(1);
    }
    c.sendFrame(call.data);
    EXPECT_EQ(c.readFrame(), words({0, 4, 0}));
}

TEST(RemotePluginTest, FactoryDescribesFourParametersAndAnswersItsNames) {
    auto& f = factory();
    // Starts at a value that is not a revision of the factory, so that the expectation below shows
    // it was written.
    uint32_t revision = 9;
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 1, &revision), &f);
    EXPECT_EQ(revision, 1u);
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 2, nullptr), nullptr);
    EXPECT_EQ(f.ObtainInterface("nubix.RQInterface", 1, nullptr), nullptr);
    EXPECT_STREQ(f.GetType(), "REMOTE_CONNECTION");
    // GetParameterInfos takes no array length, so the count is asserted before the array of four
    // is handed over.
    ASSERT_EQ(f.GetNumberOfParameters(), 4u);
    EXPECT_EQ(f.GetParameterInfos(nullptr), VEPU_STATUS_IllegalArgument);
    VEPUParameterInfo_t infos[4];
    ASSERT_EQ(f.GetParameterInfos(infos), VEPU_STATUS_OK);
    EXPECT_EQ(fieldText(infos[0].name), "enable_remote_vepu");
    EXPECT_EQ(fieldText(infos[1].defaultString), "127.0.0.1");
    EXPECT_EQ(infos[2].defaultValue, 31627);
    EXPECT_EQ(infos[3].maxValue, 100);

    auto* plugin = instantiate();
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->GetName(), kInstanceName);
    EXPECT_TRUE(plugin->WantsRegistrationPhase(0));
    EXPECT_FALSE(plugin->WantsRegistrationPhase(8));
    plugin->Release();  // never registered: nothing to take down
}

// Follows a plug-in on default parameters through listing, a second instance, a register write and
// release. The port parameter's default of 31627 plays no part while the remote server is not
// enabled: the port lies between 7000 and 7063.
TEST(RemotePluginTest, DefaultServerListsAllTargetsOnLoopbackFromPort7000) {
    FakeSimulation simulation(150);  // read in two chunks
    auto* plugin = instantiate();
    const uint16_t port = registerAndFindPort(*plugin, simulation);
    EXPECT_GE(port, 7000);
    EXPECT_LE(port, 7063);
    // Every core got the plug-in's callback object and the server's.
    EXPECT_EQ(simulation.core(149).callbacks().size(), 2u);

    TestClient lister;
    ASSERT_TRUE(lister.connect(port));
    ASSERT_TRUE(lister.readFrame());
    // Sent instead of a target choice, right after the greeting: the server answers with the list
    // of its targets.
    lister.sendFrame(words({0, 1}));
    const auto targets = lister.readFrame();
    ASSERT_TRUE(targets);
    const std::string text(targets->begin(), targets->end());
    // The length 17 is spelled out because the text holds zeros: 8 bytes for core149 and its end,
    // 9 for FakeCore and its end. Built without a length the string would stop after core149 and
    // the type would go unchecked.
    EXPECT_NE(text.find(std::string("core149\0FakeCore\0", 17)), std::string::npos);

    // A second simulation of the process takes the next port.
    FakeSimulation other(1);
    auto* second = instantiate();
    const uint16_t secondPort = registerAndFindPort(*second, other);
    // The first plug-in still listens on its port, so the second has to move on to a higher one.
    EXPECT_GT(secondPort, port);
    second->Release();

    auto c = boundClient(port, "core149");
    Bytes write;
    // One register, number 3, whose value field is 16 bytes wide: the word with the value is
    // followed by three zero words. The reply counts one register written and gives status 0.
    write.u32(0).u32(30).u32(1).u32(3).u32(0xA5A5A5A5).u32(0).u32(0).u32(0).u8(0).u32(0);
    c->sendFrame(write.data);
    EXPECT_EQ(c->readFrame(), words({0, 30, 1, 0}));
    plugin->Release();
    EXPECT_TRUE(simulation.core(149).callbacks().empty());
}

TEST(RemotePluginTest, PortsThatCannotBeBoundFailRegistrationWithTheBindError) {
    // Holds the port for the whole test. The loop below takes the first one it can bind from 31627
    // on, so the test does not depend on a particular port being free on the machine.
    os::Socket taken;
    uint16_t takenPort = 0;
    for (uint16_t p = 31627; p < 31700 && takenPort == 0; ++p) {
        if (taken.listenTcp({os::Ipv4Address::loopback(), p}).ok()) {
            takenPort = p;
        }
    }
    ASSERT_NE(takenPort, 0);
    // A port in use, port 0 and a port beyond 16 bits fail alike. The message has to show the
    // number as given: 70000 cut to 16 bits would be 4464.
    const struct {
        int64_t port;
        std::string message;
    } cases[] = {
        {takenPort,
         "Error: REMOTE_CONNECTION.VEPUServer: failed to bind to specified port (" + std::to_string(takenPort) + ")\n"},
        {0, "Error: REMOTE_CONNECTION.VEPUServer: failed to bind to specified port (0)\n"},
        {70000, "Error: REMOTE_CONNECTION.VEPUServer: failed to bind to specified port (70000)\n"},
    };
    for (const auto& c : cases) {
        FakeSimulation simulation(1);
        auto* plugin = instantiate(remote(c.port));
        testing::internal::CaptureStderr();
        EXPECT_EQ(plugin->RegisterSimulation(simulation.pluginRegistry()), VEPU_STATUS_GeneralError);
        const std::string err = testing::internal::GetCapturedStderr();
        // Compares the end of the text, so that other output before the message does no harm.
        EXPECT_TRUE(err.ends_with(c.message)) << err;
        plugin->Release();
        EXPECT_TRUE(simulation.core(0).callbacks().empty()) << "a failed start is taken down too";
    }
}

TEST(RemotePluginTest, RangeEndsAt65535) {
    FakeSimulation simulation(1);
    // 65530 + 100 is 65630, which cut to 16 bits would be 94. The candidates are the six ports
    // 65530 to 65535, and one of them has to be free for this test.
    auto* plugin = instantiate(remote(65530, 100));
    const uint16_t port = registerAndFindPort(*plugin, simulation);
    EXPECT_GE(port, 65530) << "port + range never wraps to a low port";
    plugin->Release();
}

TEST(RemotePluginTest, ReleaseTellsClientsAndLeavesNothingBehind) {
    // The process number in the name keeps test runs side by side out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("remote_release_" + std::to_string(os::processId()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the plug-in starts.
    std::ofstream(dir / "target.xml") << "<target/>";
    hx::setEnVar("JORVIKPATH", dir.string().c_str());

    FakeSimulation simulation(2);
    auto* plugin = instantiate();
    const uint16_t port = registerAndFindPort(*plugin, simulation);
    auto first = boundClient(port, "core0");
    registerCallbacks(*first);
    registerCallbacks(*first);  // two registrations, told once
    auto broker = boundClient(port, "_BROKER_CHANNEL_");
    Bytes select;
    select.u32(0).u32(163).u32(1).u32(0x11).u32(0x22).u8(1).u8(1).u8(1);
    broker->sendFrame(select.data);
    EXPECT_EQ(broker->readFrame(), words({0, 163, 1}));

    // Both clients are still connected here. The variable is removed after Release has returned,
    // because target.xml in the directory it names has to disappear by then.
    plugin->Release();
    os::unsetEnvironment("JORVIKPATH");

    int kills = 0;
    // Frames sent before the server closed can still be read now. The loop ends when no frame is
    // left, either by the close or by the time limit, and closedByServer below tells the two
    // apart.
    while (auto frame = first->readFrame()) {
        // Counts callback frames, which begin with 1, whose callback number is 8. A frame too
        // short for both words gives a filler value from word and is not counted.
        kills += word(*frame, 0) == 1 && word(*frame, 1) == 8 ? 1 : 0;
    }
    EXPECT_EQ(kills, 1);
    EXPECT_TRUE(first->closedByServer());
    EXPECT_TRUE(simulation.core(0).callbacks().empty());
    EXPECT_TRUE(simulation.core(1).callbacks().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "target.xml"));
    std::filesystem::remove_all(dir);

    // The engine still holds the server's error callback: later errors reach nothing freed.
    simulation.reportError("late");
}

TEST(RemotePluginTest, TargetThatTheSimulationDroppedIsNeverCalledAgain) {
    FakeSimulation simulation(1);
    auto* plugin = instantiate();
    const uint16_t port = registerAndFindPort(*plugin, simulation);
    auto c = boundClient(port, "core0");
    simulation.dropTarget(0);
    // A register write answers as a target that supports nothing, and release leaves the core alone.
    Bytes write;
    write.u32(0).u32(30).u32(1).u32(3).u32(1).u32(0).u32(0).u32(0).u8(0).u32(0);
    c->sendFrame(write.data);
    const auto reply = c->readFrame();
    ASSERT_TRUE(reply);
    // The status is the last word of the reply: in one of 16 bytes, 16 / 4 - 1 is index 3.
    EXPECT_EQ(word(*reply, reply->size() / 4 - 1), uint32_t{VEPU_STATUS_CmdNotSupported});
    plugin->Release();
    // The two callback objects are still entered because release makes no call on a dropped core;
    // on a live one it would have taken them out.
    EXPECT_EQ(simulation.core(0).callbacks().size(), 2u);
}

TEST(RemotePluginTest, CallLogsAreNamedAfterTheTargetsAndFinishedAtRelease) {
    const auto dir = std::filesystem::temp_directory_path() / ("remote_log_" + std::to_string(os::processId()));
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    // The logs are looked for in the working directory, so it is moved to an empty one before the
    // plug-in starts. It moves back before the directory is removed.
    std::filesystem::current_path(dir);
    hx::setEnVar("HX_ENABLE_VEPU_LOG", "1");
    {
        FakeSimulation simulation(1);
        auto* plugin = instantiate();
        const uint16_t port = registerAndFindPort(*plugin, simulation);
        auto c = boundClient(port, "core0");
        registerCallbacks(*c);
        plugin->Release();
        EXPECT_TRUE(simulation.core(0).callbacks().empty());
    }
    os::unsetEnvironment("HX_ENABLE_VEPU_LOG");
    std::filesystem::current_path(previous);
    std::vector<std::string> logs;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        logs.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(logs.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, which makes this a test
    // for the prefix.
    EXPECT_EQ(logs[0].rfind("VEPUlog-core0", 0), 0u) << logs[0];
    std::string text;
    {
        std::ifstream log(dir / logs[0]);  // closed before the directory goes: Windows keeps open files
        text.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    }
    const auto last = text.find_last_not_of(" \r\n");
    ASSERT_NE(last, std::string::npos);
    // The last visible character closes a tag, so the log was finished and not cut off in the
    // middle of an entry.
    EXPECT_EQ(text[last], '>');
    EXPECT_NE(text.find("VEPUXfaceAddCallback"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// A breakpoint at address, set by a client of version 2.0; answers its number.
uint32_t setBreakpoint(TestClient& c, uint32_t address) {
    Bytes set;
    // At 2.0 the address takes four bytes and the block at the end 256; a client of 7.1 sends
    // eight and 1024. In the reply word 2 is the breakpoint's number and word 3 the status.
    set.u32(0).u32(8).u32(0).u32(0).u32(address).u32(1).raw(std::vector<uint8_t>(256));
    c.sendFrame(set.data);
    const auto reply = c.readFrame();
    EXPECT_TRUE(reply && word(*reply, 3) == VEPU_STATUS_OK);
    return reply ? word(*reply, 2) : 0;
}

// Three clients share the core: one sets a breakpoint and registers no callbacks, one is closed
// while its answer is awaited, and one registers but reads nothing. The simulation thread has to
// get through all its callbacks regardless.
TEST(RemotePluginTest, RunGoesOnPastAClientKilledDuringAReplyWaitAndOneThatStopsReading) {
    hx::setEnVar("SERVER_VEPU_TIMEOUT", "1000");
    FakeSimulation simulation(1);
    auto* plugin = instantiate();
    const uint16_t port = registerAndFindPort(*plugin, simulation);
    os::unsetEnvironment("SERVER_VEPU_TIMEOUT");
    auto setter = boundClient(port, "core0");
    const uint32_t number = setBreakpoint(*setter, 0x40);
    auto killed = boundClient(port, "core0");
    registerCallbacks(*killed);
    auto stalled = boundClient(port, "core0");
    registerCallbacks(*stalled);

    // The simulation thread: an open that waits for replies, then far more text than a stalled socket takes.
    std::atomic<bool> done{false};
    std::thread simulationThread([&] {
        // 20000 texts of 4000 characters make 80 million bytes for each callback object, so the
        // unread connection is bound to fill up.
        const std::string text(4000, 's');
        const auto callbacks = simulation.core(0).callbacks();
        for (auto* cb : callbacks) {
            cb->appliOpen("input.txt", "r");
        }
        for (int i = 0; i < 20000; ++i) {
            for (auto* cb : callbacks) {
                cb->doString(text.c_str());
            }
        }
        done = true;
    });
    // The first client vanishes while the open waits for its answer.
    bool asked = false;
    // Skips other frames until the open request, callback 0, shows that the simulation thread is
    // waiting. Closing earlier would test a client that left before the wait.
    while (auto frame = killed->readFrame()) {
        if (word(*frame, 0) == 1 && word(*frame, 1) == 0) {
            asked = true;
            break;
        }
    }
    EXPECT_TRUE(asked);
    killed->close();
    const auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done) << "the simulation thread is held by a client that does not read";
    // The thread calls the core's callback objects, so it has to end before Release takes them
    // down.
    simulationThread.join();
    // Reads and drops what had piled up on the connection until its end comes into sight.
    EXPECT_TRUE(stalled->closedByServer(std::chrono::seconds(20)));

    // The breakpoint outlives both, and a new client finds it.
    auto late = boundClient(port, "core0");
    // Asks for the breakpoint list. Word 2 of the reply is the count, word 3 the first number and
    // word 6 its address.
    late->sendFrame(words({0, 7, 0, 10}));
    const auto list = late->readFrame();
    ASSERT_TRUE(list);
    EXPECT_EQ(word(*list, 2), 1u);
    EXPECT_EQ(word(*list, 3), number);
    EXPECT_EQ(word(*list, 6), 0x40u);
    plugin->Release();
}

#ifndef _WIN32
// Standard input comes from a pipe holding text while it lives.
class StandardInputFrom {
public:
    // Descriptor 0 is duplicated before anything replaces it. The text is written before there is
    // a reader, so it has to fit in the pipe. Closing the writing end lets a reader see the end of
    // input after the text instead of waiting for more.
    explicit StandardInputFrom(const std::string& text) : saved_(dup(0)) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(ends[1]);
        dup2(ends[0], 0);
        close(ends[0]);
        // An end-of-file mark left on stdin by an earlier read would make further reads fail
        // although the descriptor is new.
        clearerr(stdin);
    }
    ~StandardInputFrom() {
        dup2(saved_, 0);
        close(saved_);
        clearerr(stdin);
    }

private:
    int saved_;
};
#endif

TEST(RemotePluginTest, ConsoleInputComesFromTheClientAndFromStandardInputOnceItLeaves) {
#ifdef _WIN32
    GTEST_SKIP() << "standard input is replaced through POSIX descriptors";
#else
    FakeSimulation simulation(1);
    auto* plugin = instantiate();
    const uint16_t port = registerAndFindPort(*plugin, simulation);
    auto reader = boundClient(port, "core0");
    // Below 7.1 a client takes console input only once it says so.
    const std::string accepts = "AcceptsAppliInput:debugger";
    // The length counts the closing zero: 26 characters and one more make 27.
    reader->sendFrame(Bytes().u32(0).u32(6).u32(static_cast<uint32_t>(accepts.size() + 1)).str(accepts).u32(0).data);
    EXPECT_EQ(reader->readFrame(), words({0, 6, 0}));
    registerCallbacks(*reader);

    // A console read on the simulation thread, through every callback object of the core; the server's answers.
    const auto consoleRead = [&](std::string& text) {
        // The thread refers to the simulation and to the caller's string, so the caller has to
        // join it before reading the string or letting it go.
        return std::thread([&simulation, &text] {
            for (auto* cb : simulation.core(0).callbacks()) {
                char buffer[16] = {};
                uint32_t actual = 0;
                cb->appliInput(0, sizeof buffer, &actual, buffer);
                // An object that gives no input leaves actual at 0, and the text found through
                // another one stays.
                if (actual > 0 && actual <= sizeof buffer) {
                    text.assign(buffer, actual);
                }
            }
        });
    };
    std::string typed;
    std::thread first = consoleRead(typed);
    EXPECT_EQ(reader->readFrame(), words({1, 1, 0, 16}));  // asked for input
    // An answer of length 0 means no input yet. The read stays pending until call 107 reports
    // some, and then the client is asked again.
    reader->sendFrame(words({2, 1, 0}));
    reader->sendFrame(words({0, 107, 0xFFFFFFFF}));  // the input is there
    // The reply to call 107 and the next input request come from two threads, in either order.
    {
        auto one = reader->readFrame();
        auto two = reader->readFrame();
        if (one != words({0, 107, 0})) {
            std::swap(one, two);
        }
        EXPECT_EQ(one, words({0, 107, 0}));
        EXPECT_EQ(two, words({1, 1, 0, 16}));
    }
    reader->sendFrame(Bytes().u32(2).u32(1).u32(5).raw({'h', 'e', 'l', 'l', 'o'}).data);
    first.join();
    EXPECT_EQ(typed, "hello");

    // The client leaves while the read waits for call 107: the line comes from standard input.
    {
        StandardInputFrom input("local line\nand a line longer than the buffer\n");
        std::string local;
        std::thread second = consoleRead(local);
        EXPECT_EQ(reader->readFrame(), words({1, 1, 0, 16}));
        reader->sendFrame(words({2, 1, 0}));
        reader->close();
        second.join();
        EXPECT_EQ(local, "local line\n");
        // A line longer than the buffer is read in parts, nothing replaced.
        for (const char* part : {"and a line long", "er than the buf"}) {
            std::string next;
            consoleRead(next).join();
            EXPECT_EQ(next, part);
        }
    }
    plugin->Release();
#endif
}

TEST(RemotePluginTest, BrokerChannelSelectsListsAndKeepsOneSimulation) {
    FakeSimulation simulation(2);
    auto* plugin = instantiate();
    const uint16_t port = registerAndFindPort(*plugin, simulation);
    auto broker = boundClient(port, "_BROKER_CHANNEL_");
    // Nothing selected yet: the target list fails.
    broker->sendFrame(words({0, 164, 1, 0, 5}));
    EXPECT_EQ(broker->readFrame(), words({0, 164, VEPU_STATUS_GeneralError, 0}));
    // The 9 is not echoed: the answer is 1, the handle that the calls after it use.
    broker->sendFrame(Bytes().u32(0).u32(163).u32(9).u32(0x11).u32(0x22).u8(1).u8(1).u8(1).data);
    EXPECT_EQ(broker->readFrame(), words({0, 163, 1}));
    broker->sendFrame(words({0, 164, 1, 1, 5}));
    const auto targets = broker->readFrame();
    ASSERT_TRUE(targets);
    EXPECT_EQ(word(*targets, 2), uint32_t{VEPU_STATUS_OK});
    EXPECT_EQ(word(*targets, 3), 1u);  // from index 1 of two
    EXPECT_EQ(word(*targets, 4), 1u);
    // The 15 bytes are 9 for FakeCore with its end and 6 for core1 with its end. The type comes
    // before the name here, the reverse of the list that an unbound client gets.
    EXPECT_NE(std::string(targets->begin(), targets->end()).find(std::string("FakeCore\0core1\0", 15)),
              std::string::npos);
    // A factory handle that the broker does not list: no parameters, and call 171 keeps the simulation.
    broker->sendFrame(words({0, 170, 1, 0, 4}));
    EXPECT_EQ(broker->readFrame(), words({0, 170, VEPU_STATUS_GeneralError, 0}));
    broker->sendFrame(Bytes().u32(0).u32(171).u32(7).u32(0x11).u32(0x22).u8(1).u8(1).u8(1).data);
    EXPECT_EQ(broker->readFrame(), words({0, 171, 1}));
    // Call 165 ends nothing and answers nothing: the next reply is the next call's.
    broker->sendFrame(Bytes().u32(0).u32(165).u32(1).u8(1).data);
    broker->sendFrame(words({0, 164, 1, 0, 1}));
    const auto after = broker->readFrame();
    ASSERT_TRUE(after);
    EXPECT_EQ(word(*after, 1), 164u);
    EXPECT_EQ(simulation.releases(), 0);
    // A target's server has no broker: handle 0.
    auto core = boundClient(port, "core0");
    core->sendFrame(Bytes().u32(0).u32(163).u32(0).u32(0x11).u32(0x22).u8(1).u8(1).u8(1).data);
    EXPECT_EQ(core->readFrame(), words({0, 163, 0}));
    plugin->Release();
}

}  // namespace
}  // namespace nubix
