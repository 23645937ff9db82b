/*
 * Runs client scripts as child processes against a Platform and checks what remains in the
 * registry and the event streams when they end, die or lose the server. ScriptClient reads a
 * script's output through a pipe, and its lines tell a test how far the script has come. Tests
 * that need a simulation thread give their checks to simulate, which runs a QueueingProxy on the
 * calling thread while eventually polls from the other one. One test forks and judges a
 * memory-limited child by its exit status. The tests are left out on Windows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "KovaTestClient.h"
#include "QueueingProxy.h"
#include "host/HostCommand.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/checkpoint/KovaInstanceCheckpoint.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/instance/simulation/KovaInstanceSimulation.h"
#include "kova/instance/simulation/KovaInstanceSimulationTime.h"
#include "kova/transport/KovaServer.h"
#include "os/Process.h"
#include "support/util/Environment.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#endif

// Clients in another process, over TCP on 127.0.0.1, against the global instance and the real server.
namespace kova::r0main::test {
namespace {

#ifndef _WIN32

// A platform past its initial reset, as the engine builds it, with a component that has every add-on and an event
// source whose emission the test controls.
struct Platform {
    Platform() {
        global.setServerFactory(kova::impl::kovaServerFactory());
        time.registerGlobalProxyEventSource();
        simulation.setEventHandler(engine.getBuilder().getEventAddOn());
        simulation.registerGlobalProxyEventSources();
        ram = &component.getBuilder().createInstanceMemory().addMemorySpace("ram");
        component.getBuilder().beginResourceGroup("Core", "", ~uint64_t{0}, "");
        component.getBuilder().addRegister("R0", 32, "", ~uint64_t{0}, ~uint64_t{0});
        component.getBuilder().createInstanceCheckpoint();
        KovaInstanceEvent& events = component.getBuilder().getEventAddOn();
        EventSourceEntry& source = events.addEventSource("TICK");
        tickSource = source.info.evSrcId;
        // The stream keeps a pointer to ticks and the lambda one to this Platform, so the object
        // must stay where it was built. Returning 0 reports success.
        source.createStream = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                                     const std::vector<std::string>&) {
            stream = std::make_unique<KovaEventStream>(&ticks);
            return 0;
        };
        simulation.notifySimPhase(0, KovaInstanceSimulation::kInitialResetLeave);
    }

    ~Platform() {
        // port doubles as the mark of a running server. A test that stops the server itself sets
        // it to 0, so that it is not stopped a second time here.
        if (port != 0) {
            call(starter, 0, "tcpServer_stop");
        }
    }

    uint16_t start() {
        // Spreads test processes over the ports so that runs side by side seldom meet. Process
        // 41234 gives 30000 + 1234 = 31234 and may take a port up to 31434; the highest possible
        // bound, 49999 + 200, still fits in 16 bits.
        const uint64_t first = 30000 + os::processId() % 20000;
        Answer started = call(starter, 0, "tcpServer_start", [&](KovaU64JsonObjectWriter& p) {
            p.member("minPort").putU64(first);
            p.member("maxPort").putU64(first + 200);
        });
        EXPECT_EQ(started.code, 0) << started.message;
        port = static_cast<uint16_t>(started.result.number);
        return port;
    }

    void tick() {
        ticks.beginEvent(1, ~uint64_t{0});
        ticks.endEvent();
    }

    // Pairs each id with its name, so that comparing two snapshots shows a leftover instance and
    // also one that came back under another id.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const InstanceInfo& info : global.listInstances("")) {
            out.push_back(std::to_string(info.instId) + " " + info.instName);
        }
        return out;
    }

    // Declared first and so destroyed last, because the streams of the component's event add-on
    // point to it. global comes next, as the instances below are built on its address and have to
    // go before it.
    KovaEventStreamSet ticks;
    KovaGlobalInstance global;
    KovaInstance engine{&global, "framework.SimulationEngine", 2};
    KovaInstanceSimulationTime time{&engine, &engine.getBuilder().getEventAddOn()};
    KovaInstanceSimulation simulation{&engine, &global};
    KovaInstance component{&global, "component.e2e", 2};
    KovaInstance starter{&global, "client.starter", 2};
    MemorySpaceInfo* ram = nullptr;
    uint64_t tickSource = 0;
    uint16_t port = 0;
};

// A client script in a process of its own, whose output lines the test reads as they come.
class ScriptClient {
public:
    ScriptClient(uint16_t port, const std::string& args) {
        // exec puts Python in the place of the shell, so that pclose sees the script's own end;
        // with a shell in between, a killed script could come back as an ordinary exit status. The
        // -u option turns off output buffering, without which a line could stay in the script
        // while waitFor blocks on it.
        const std::string command = "exec python3 -u " + dovtest::shellWord(KOVA_TEST_CLIENTS "/kova_session.py") +
                                    " " + std::to_string(port) + " " + args;
        pipe_ = popen(command.c_str(), "r");
        EXPECT_NE(pipe_, nullptr);
    }
    ~ScriptClient() {
        if (pipe_ != nullptr) {
            finish();
        }
    }
    ScriptClient(const ScriptClient&) = delete;
    ScriptClient& operator=(const ScriptClient&) = delete;

    // Reads lines until one starts with prefix; returns it, or "" when the script ended first.
    std::string waitFor(const std::string& prefix) {
        // Blocks without a time limit until a line or the end of the output comes. A line of more
        // than 4095 characters arrives in pieces, each compared with the prefix as if it began a
        // line.
        char line[4096];
        while (std::fgets(line, sizeof line, pipe_) != nullptr) {
            output_ += line;
            if (std::string(line).rfind(prefix, 0) == 0) {
                return line;
            }
        }
        return "";
    }

    // Waits for the script to end; returns its exit status as the shell reports it (-1 when killed).
    int finish() {
        // Looks for a prefix that the scripts are not expected to print, which reads the output to
        // its end. The script then cannot hang on a full pipe, and output() holds the whole text
        // for a failure message.
        waitFor("\x01");
        const int status = pclose(pipe_);
        // Keeps the destructor from calling pclose again. waitFor must not be called from here on,
        // as it would read from a null stream.
        pipe_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

private:
    FILE* pipe_ = nullptr;
    std::string output_;
};

// Runs the simulation thread here, through the proxy, while body runs on another thread; body returns when its
// checks are made and the simulation thread then stops.
void simulate(KovaGlobalInstance& global, QueueingProxy& proxy, const std::function<void()>& body) {
    // The proxy is in place before the other thread starts, so requests that body causes find it.
    // body returns, stop lets run return, and join makes sure that body no longer posts when the
    // proxy is taken out and drained. An ASSERT that fails directly in body only leaves body, so
    // stop is still reached.
    global.setKovaProxyInterface(&proxy);
    std::thread other([&] {
        body();
        proxy.stop();
    });
    proxy.run();
    other.join();
    global.setKovaProxyInterface(nullptr);
    proxy.drain();
}

// Waits up to ten seconds for condition, which runs on the simulation thread.
bool eventually(QueueingProxy& proxy, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // The posted function writes to this local variable, so the loop has to wait for it even
        // past the deadline; leaving earlier would let it write to a dead stack frame. eventually
        // must not be called on the simulation thread, which would then wait for work that only it
        // can do.
        std::atomic<int> result{-1};
        proxy.post([&] { result = condition() ? 1 : 0; });
        while (result < 0) {
            std::this_thread::yield();
        }
        if (result == 1) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void walkEverything(const char* checkArguments) {
    // The variable is set before the Platform exists and put back to 0 after the inner block has
    // destroyed it, so the whole life of the server falls under one setting.
    hx::setEnVar("KOVA_CHECK_UNSUPPORTED_ARGUMENTS", checkArguments);
    {
        Platform platform;
        const uint16_t port = platform.start();
        QueueingProxy proxy;
        simulate(platform.global, proxy, [&] {
            ScriptClient walker(port, "walk");
            EXPECT_EQ(walker.finish(), 0) << walker.output();
        });
    }
    hx::setEnVar("KOVA_CHECK_UNSUPPORTED_ARGUMENTS", "0");
}

TEST(KovaEndToEnd, APythonClientCallsEveryFunctionAndGetsOneAnswerEach) {
    walkEverything("0");
}

TEST(KovaEndToEnd, APythonClientCallsEveryFunctionUnderTheArgumentCheck) {
    walkEverything("1");
}

// Sets environment variables for one scope.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {
        for (const auto& [name, value] : values_) {
            hx::setEnVar(name.c_str(), value.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& entry : values_) {
            hx::setEnVar(entry.first.c_str(), "0");
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> values_;
};

// Message logging is on, so that the log lines of departing clients run through the same paths.
TEST(KovaEndToEnd, KilledClientsLeaveTheTablesAsTheyWere) {
    // Declared before platform and so destroyed after it, which keeps logging on while the
    // platform is built and torn down.
    ScopedEnvironment logging({{"KOVA_GLOBAL_INSTANCE_LOG_MESSAGES", "3"}, {"KOVA_SERVER_VERBOSE", "3"}});
    Platform platform;
    const uint16_t port = platform.start();
    KovaInstanceEvent& events = platform.component.getBuilder().getEventAddOn();
    const std::vector<std::string> before = platform.names();
    QueueingProxy proxy;
    std::atomic<bool> emitted{false};
    uint64_t lastId = 0;
    simulate(platform.global, proxy, [&] {
        // Goes to eventually, which evaluates it on the simulation thread. It has to be polled
        // because the server may learn of a dead client some time after finish has returned.
        auto restored = [&] { return platform.names() == before && events.streamCount() == 0; };
        {
            ScriptClient client(port, "register-and-die");
            EXPECT_EQ(client.finish(), -1) << client.output();
            EXPECT_TRUE(eventually(proxy, restored)) << "after a registration in flight";
        }
        {
            ScriptClient client(port, "hold-streams TICK");
            EXPECT_NE(client.waitFor("holding"), "") << client.output();
            EXPECT_EQ(client.finish(), -1) << client.output();
            EXPECT_TRUE(eventually(proxy, restored)) << "after holding streams";
        }
        for (const char* mode : {"die-in-callback", "die-in-buffer"}) {
            ScriptClient client(port, std::string(mode) + " TICK component.e2e");
            const std::string registered = client.waitFor("registered ");
            ASSERT_NE(registered, "") << client.output();
            // "registered " has 11 characters, so "registered 7" leaves "7"; stoull stops at the
            // newline behind it.
            lastId = std::stoull(registered.substr(11));
            ASSERT_NE(client.waitFor("subscribed"), "") << client.output();
            // The producer waits for the synchronous callback; the client dies instead of answering it.
            emitted = false;
            // emitted turns true only when all eight ticks have returned, so a producer stuck on
            // the dead client would keep it false and fail the check below. It is reset for each
            // mode, as the first one leaves it true.
            proxy.post([&] {
                for (int i = 0; i < 8; ++i) {
                    platform.tick();
                }
                emitted = true;
            });
            EXPECT_NE(client.waitFor("called"), "") << client.output();
            EXPECT_EQ(client.finish(), -1) << client.output();
            EXPECT_TRUE(eventually(proxy, [&] { return emitted.load(); })) << mode << ": the producer's wait ended";
            EXPECT_TRUE(eventually(proxy, restored)) << mode;
            EXPECT_TRUE(eventually(proxy, [&] { return events.bufferCount() == 0; })) << mode;
        }
    });

    // A newcomer on the same ids receives nothing of its predecessors'.
    struct Recorder : KovaInterface {
        void kovaHandleMessage(const uint64_t*) override { ++messages; }
        int messages = 0;
    } next;
    const uint64_t channel = platform.global.registerKovaInterfaceChannel(&next, "tcp:next");
    std::string name = "client.session";
    // The dead client's id has been freed and is given out again, so a stream or buffer left over
    // for that id would now deliver to next.
    EXPECT_EQ(platform.global.registerInstance(name, channel, false), lastId);
    platform.tick();
    EXPECT_EQ(next.messages, 0);
    // next is destroyed before platform, so the channel that was given its address has to go
    // first.
    platform.global.unregisterKovaInterfaceChannel(channel);
}

TEST(KovaEndToEnd, StoppingTheServerAnswersWaitersAndAClientMayStopItFromTheEventThread) {
    Platform platform;
    uint16_t port = platform.start();
    {
        ScriptClient silent(port, "silent");
        const std::string registered = silent.waitFor("registered ");
        ASSERT_NE(registered, "") << silent.output();
        const uint64_t silentId = std::stoull(registered.substr(11));
        ASSERT_EQ(platform.global.instanceName(silentId), "client.session");
        std::atomic<int32_t> code{E_no_response_yet};
        KovaInstance caller(&platform.global, "client.caller", 2);
        std::thread waiter([&] { code = call(caller, silentId, "instance_ping").code; });
        // Waits until the script has seen the request, so that the stop really meets a call in
        // flight. The call blocks on a thread of its own because the script does not answer.
        EXPECT_NE(silent.waitFor("request instance_ping"), "") << silent.output();
        EXPECT_EQ(call(platform.starter, 0, "tcpServer_stop").code, 0);
        platform.port = 0;
        waiter.join();
        EXPECT_EQ(code, E_not_connected);
        EXPECT_EQ(silent.finish(), 0) << silent.output();
        EXPECT_TRUE(platform.global.listInstances("client.session").empty());
    }

    // A client killed while a caller waits on it answers that caller once, with E_not_connected.
    {
        port = platform.start();
        ScriptClient dying(port, "silent die");
        const std::string registered = dying.waitFor("registered ");
        ASSERT_NE(registered, "") << dying.output();
        const uint64_t dyingId = std::stoull(registered.substr(11));
        KovaInstance caller(&platform.global, "client.caller", 2);
        // The same call gives two codes: E_not_connected when the client dies under it, and
        // E_unknown_instance_id below, once the instance has left the registry.
        EXPECT_EQ(call(caller, dyingId, "instance_ping").code, E_not_connected);
        EXPECT_EQ(dying.finish(), -1) << dying.output();
        // The server's thread notices the closed socket on its own time: wait for the instance to go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!platform.global.listInstances("client.session").empty() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(platform.global.listInstances("client.session").empty());
        EXPECT_EQ(call(caller, dyingId, "instance_ping").code, E_unknown_instance_id);
        EXPECT_EQ(call(platform.starter, 0, "tcpServer_stop").code, 0);
        platform.port = 0;
    }

    // With direct delivery the client's stop runs on the server's own thread; the next start replaces that server.
    port = platform.start();
    {
        ScriptClient stopper(port, "stop");
        EXPECT_EQ(stopper.finish(), 0) << stopper.output();
    }
    EXPECT_NE(platform.start(), 0);
    ScriptClient after(platform.port, "silent");
    EXPECT_NE(after.waitFor("registered "), "") << after.output();
    EXPECT_EQ(call(platform.starter, 0, "tcpServer_stop").code, 0);
    platform.port = 0;
    // finish blocks until the script ends, so the server is stopped before it.
    EXPECT_EQ(after.finish(), 0) << after.output();
}

// A server on a descriptor that it is handed asks the engine once to shut down when the peer closes.
TEST(KovaEndToEnd, ClosingTheSocketFdPeerRequestsOneShutdownOfTheEngine) {
    Platform platform;
    std::atomic<int> shutdowns{0};
    platform.simulation.setRequestShutdownDelegate([&](KovaReceivedRequest&) {
        ++shutdowns;
        return 0;
    });
    int fds[2];
    // The server gets fds[0] by number and the test keeps fds[1] as the peer. SOCK_CLOEXEC keeps
    // both out of programs started meanwhile, where a copy of fds[1] would hold the connection
    // open after the close.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_EQ(platform.global.startServer("socketfd=" + std::to_string(fds[0])), ~uint64_t{0});
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shutdowns == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    KovaInstance caller(&platform.global, "client.caller", 2);
    // platform.port is still 0 in this test, so the destructor would not stop this server. The
    // count is read after the stop, which also covers a request made during it.
    EXPECT_EQ(call(caller, 0, "tcpServer_stop").code, 0);
    EXPECT_EQ(shutdowns, 1);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Sizes and names from a peer that would take gigabytes or name other paths, in a child process whose address space
// is limited to 1 GiB (sanitizers reserve far more, so there the limit is left out). The child exits with the
// number of requests that did not fail as they must; its working directory stays empty.
int oversizedRequestsUnderALimit() {
    // Comes before the Platform is built, so that its allocations count against the limit too. The
    // hard limit is lowered along with the soft one, which suits a child that is about to end.
    if (!kSanitized) {
        const rlimit limit{1ull << 30, 1ull << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            return 100;
        }
    }
    Platform platform;
    bool delegateCalled = false;
    KovaInstanceCheckpoint& checkpoint = platform.component.getBuilder().createInstanceCheckpoint();
    // The comma expression sets the flag and then returns 0, the success code, so a request that
    // gets through to a delegate is recorded whatever it answers in the end.
    checkpoint.setSaveDelegate([&](const std::string&) { return delegateCalled = true, 0; });
    checkpoint.setRestoreDelegate([&](const std::string&) { return delegateCalled = true, 0; });
    MemorySpaceInfo& space = *platform.ram;
    space.read = [&](const MemorySpaceInfo&, uint64_t, uint64_t, uint64_t, const KovaValueMap&, MemoryReadResult&) {
        return delegateCalled = true, 0;
    };
    space.write = [&](const MemorySpaceInfo&, uint64_t, uint64_t, uint64_t, const KovaValueMap&,
                      const std::vector<uint64_t>&, MemoryWriteResult&) { return delegateCalled = true, 0; };
    const uint64_t component = platform.component.getInstanceId();
    const uint64_t tick = platform.tickSource;
    // The length is given because the constructor without it would stop at the NUL and make just
    // "a".
    const std::string nul("a\0b", 3);
    struct Case {
        uint64_t target;
        const char* method;
        Params params;
        int32_t code;
    };
    const Case cases[] = {
        {component, "memory_read",
         [](auto& p) {
             p.member("spaceId").putU64(0);
             p.member("address").putU64(0);
             p.member("byteWidth").putU64(16);
             // 16 bytes times 2^60 is 2^64, which wraps to 0 in 64 bits: a check of the plain
             // product would see an empty read.
             p.member("count").putU64(1ull << 60);
         },
         E_data_size_error},
        {component, "memory_write",
         [](auto& p) {
             p.member("spaceId").putU64(0);
             p.member("address").putU64(0);
             p.member("byteWidth").putU64(8);
             p.member("count").putU64(1ull << 26);
             p.member("data").putU64Array(std::vector<uint64_t>{1});
         },
         E_data_size_error},
        {component, "memory_write",
         [](auto& p) {
             p.member("spaceId").putU64(0);
             p.member("address").putU64(0);
             p.member("byteWidth").putU64(8);
             p.member("count").putU64(4);
             p.member("data").putU64Array(std::vector<uint64_t>{1});
         },
         E_data_size_error},
        {component, "instance_ping2", [](auto& p) { p.member("returnPayloadBytes").putU64(1ull << 40); },
         E_data_size_error},
        {component, "instance_ping2",
         [](auto& p) {
             p.member("recursive").putU64(1);
             p.member("nCalls").putU64(1ull << 40);
         },
         E_data_size_error},
        {component, "eventStream_create",
         [&](auto& p) {
             p.member("evSrcId").putU64(tick);
             p.member("ecInstId").putU64(platform.starter.getInstanceId());
             p.member("ecFunc").putString("ec_none");
             // The source and the receiving instance both exist, so the request has to fail on
             // this lower bound for the stream id, 2^40.
             p.member("minEsId").putU64(1ull << 40);
         },
         E_unsupported_argument_value},
        {component, "checkpoint_save", [](auto& p) { p.member("checkpointDir").putString(""); },
         E_error_saving_checkpoint},
        {component, "checkpoint_save", [&](auto& p) { p.member("checkpointDir").putString(nul); },
         E_error_saving_checkpoint},
        {component, "checkpoint_restore", [](auto& p) { p.member("checkpointDir").putString(""); },
         E_error_restoring_checkpoint},
        {component, "checkpoint_restore", [&](auto& p) { p.member("checkpointDir").putString(nul); },
         E_error_restoring_checkpoint},
        {0, "plugin_load", [](auto& p) { p.member("path").putString(""); }, E_error_loading_dso},
        {0, "plugin_load", [&](auto& p) { p.member("path").putString(nul); }, E_error_loading_dso},
    };
    int failures = 0;
    // Goes through all cases even after a failure and prints to stderr, because a gtest
    // expectation in the forked child would not reach the parent's result.
    for (const Case& c : cases) {
        const Answer answer = call(platform.starter, c.target, c.method, c.params);
        if (answer.code != c.code) {
            std::fprintf(stderr, "%s: code %d, message %s\n", c.method, answer.code, answer.message.c_str());
            ++failures;
        }
    }
    // A buffer of nearly 2^64 bytes is only a bound: nothing is reserved for it.
    const Answer buffer = call(platform.starter, component, "eventBuffer_create", [&](auto& p) {
        KovaU64JsonObjectWriter infos = p.member("eventStreamInfos").beginArray();
        KovaU64JsonObjectWriter info = infos.element().beginObject();
        info.member("sInstId").putU64(component);
        info.member("evSrcId").putU64(tick);
        info.end();
        infos.end();
        p.member("bufferSize").putU64(~uint64_t{0});
        p.member("ebcFunc").putString("ebc_none");
    });
    if (buffer.code != 0) {
        std::fprintf(stderr, "eventBuffer_create: code %d, message %s\n", buffer.code, buffer.message.c_str());
        ++failures;
    }
    // Emits while the new buffer exists, so that events under the huge bound are tried as well and
    // not just its creation.
    for (int i = 0; i < 4; ++i) {
        platform.tick();
    }
    // At most the 12 cases and the buffer can fail, so the sum is at most 13 + 50 = 63. It stays
    // apart from the 100 and 101 that mean a failed setup, and fits in the 8 bits of an exit
    // status.
    return failures + (delegateCalled ? 50 : 0);
}

TEST(KovaEndToEnd, OversizedAndNulBearingRequestsFailUnderAMemoryLimit) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kova-limit-" + std::to_string(os::processId()));
    std::filesystem::create_directories(dir);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int rc = 101;
        if (chdir(dir.c_str()) == 0) {
            rc = oversizedRequestsUnderALimit();
        }
        // _exit skips the exit handlers and static destructors that the child copied from the
        // parent, and with them the flushing of stdio, so that is done by hand first.
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died, status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no file appears";
    std::filesystem::remove_all(dir);
}

#endif

}  // namespace
}  // namespace kova::r0main::test
