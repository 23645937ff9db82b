// Real console signals sent to a host program, at the points of a run where a user presses Ctrl-C: during
// elaboration, while the model runs, while the simulation waits for a debugger, and twice when the model hangs or
// the end of the run hangs in a dump. SIGHUP and SIGTERM stop the run as Ctrl-C does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

#ifndef _WIN32

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(60);

// The host program, started with the console signals at their defaults whatever the test runner ignores, and
// with its standard output and error read through pipes.
class HostProcess {
public:
    explicit HostProcess(const std::vector<std::string>& arguments) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
            sigaddset(&defaults, number);
        }
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << arguments[0];
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        ::close(err[1]);
        fds_[0] = out[0];
        fds_[1] = err[0];
    }
    ~HostProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Reads until standard output holds text; false when the program closed its output or time ran out first.
    bool awaitOutput(const std::string& text) {
        const auto deadline = Clock::now() + kPatience;
        while (out_.find(text) == std::string::npos) {
            if (!readSome(deadline) || fds_[0] < 0) {
                return out_.find(text) != std::string::npos;
            }
        }
        return true;
    }

    void signal(int number) { ::kill(pid_, number); }

    // Reads both streams to their end and waits for the program; false when it did not end in time, in which case
    // it is killed.
    bool finish() {
        const auto deadline = Clock::now() + kPatience;
        while (fds_[0] >= 0 || fds_[1] >= 0) {
            if (!readSome(deadline)) {
                return false;
            }
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    int exitCode() const { return exitCode_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    bool readSome(Clock::time_point deadline) {
        pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left));
        if (ready <= 0) {
            return ready < 0;  // a timeout ends the wait, an interrupted poll does not
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds_[i]);
                fds_[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
    bool exited_ = false;
    int exitCode_ = -1;
    std::string out_;
    std::string err_;
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TemporaryDirectory {
    explicit TemporaryDirectory(const std::string& name) : path(std::filesystem::path(testing::TempDir()) / name) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    const std::filesystem::path path;
};

struct SignalCase {
    const char* name;
    const char* hold;  // where the model waits: elaboration, running or stuck
    std::vector<std::string> options;
    const char* ready;  // the output that says the program is there
    std::vector<int> signals;
    int exitCode;
    std::vector<std::string> output;  // texts that standard output holds at the end
    const char* absent;               // a text that it must not hold, or null
    bool loaded;                      // whether the data reached the model before the signal
    const char* dumpRange = "0x100,600";
    bool dumped = true;            // whether the dump is there; a failed one leaves no file, not even the old
    const char* report = nullptr;  // a text that standard error holds; an error only where it is one
    const char* secondWhen = "Stopping simulation...";  // the output after which a second signal is sent
};

class ConsoleSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(ConsoleSignal, StopsTheRunWritesTheDumpAndExitsWithTheEventNumber) {
    const SignalCase& c = GetParam();
    // Per process, since the presets' test runs may share the machine.
    const TemporaryDirectory dir("console_signal_" + std::string(c.name) + "_" + std::to_string(::getpid()));
    std::string data;
    for (int i = 0; i < 600; ++i) {
        data.push_back(static_cast<char>(i * 7 + 1));
    }
    const std::string dataFile = (dir.path / "data.bin").string();
    std::ofstream(dataFile, std::ios::binary) << data;
    const std::filesystem::path dump = dir.path / "dump.bin";
    std::ofstream(dump, std::ios::binary) << "the dump of an earlier run";
    std::vector<std::string> arguments = {SIGNAL_HOST, c.hold, "--data", dataFile + "@0x100"};
    arguments.insert(arguments.end(), {"--dump", dump.string() + "@" + c.dumpRange});
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    HostProcess host(arguments);
    ASSERT_TRUE(host.awaitOutput(c.ready)) << host.out() << host.err();
    for (size_t i = 0; i < c.signals.size(); ++i) {
        if (i > 0) {
            // The next signal is a later event only once the first one was taken.
            ASSERT_TRUE(host.awaitOutput(c.secondWhen)) << host.out() << host.err();
        }
        host.signal(c.signals[i]);
    }
    ASSERT_TRUE(host.finish()) << "the host did not end\n" << host.out() << host.err();

    EXPECT_EQ(host.exitCode(), c.exitCode) << host.out() << host.err();
    EXPECT_NE(host.out().find("Stopping simulation..."), std::string::npos) << host.out();
    for (const std::string& text : c.output) {
        EXPECT_NE(host.out().find(text), std::string::npos) << text << " missing in\n" << host.out();
    }
    if (c.absent != nullptr) {
        EXPECT_EQ(host.out().find(c.absent), std::string::npos) << host.out();
    }
    EXPECT_FALSE(std::filesystem::exists(dump.string() + ".partial"));
    if (!c.dumped) {
        EXPECT_FALSE(std::filesystem::exists(dump)) << readFile(dump);
    } else if (c.loaded) {
        EXPECT_EQ(readFile(dump), data);
    } else {
        EXPECT_EQ(readFile(dump).size(), data.size());
    }
    if (c.report != nullptr) {
        EXPECT_NE(host.err().find(c.report), std::string::npos) << host.err();
    }
    const bool errorReported = c.report != nullptr && std::string(c.report).rfind("Error:", 0) == 0;
    for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "runtime error", "Error:", "Fatal"}) {
        if (!(errorReported && std::string(report) == "Error:")) {
            EXPECT_EQ(host.err().find(report), std::string::npos) << host.err();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AtEachPointOfTheRun, ConsoleSignal,
    testing::Values(
        SignalCase{"elaboration", "elaboration", {}, "elaborating", {SIGINT}, 0, {}, "running", false},
        SignalCase{"running", "running", {"--stat"}, "running", {SIGINT}, 0, {"statistics"}, nullptr, true},
        // Without -R the simulation waits for a client, and the model never runs.
        SignalCase{"waiting",
                   "running",
                   {"-I", "-p"},
                   "elaborated",
                   {SIGINT},
                   0,
                   {"Kova server started listening to port"},
                   "running",
                   true},
        SignalCase{"quit", "running", {}, "running", {SIGQUIT}, 1, {}, nullptr, true},
        // The first signal cannot stop a model that hangs; the second ends the process, with the dump written.
        SignalCase{"stuck",
                   "stuck",
                   {"--stat"},
                   "stuck",
                   {SIGINT, SIGINT},
                   0,
                   {"Simulation received Ctrl-C", "Terminating simulation...", "statistics"},
                   nullptr,
                   true},
        SignalCase{"stuckThenQuit",
                   "stuck",
                   {},
                   "stuck",
                   {SIGINT, SIGQUIT},
                   1,
                   {"Simulation received Ctrl-Break", "Terminating simulation..."},
                   nullptr,
                   true},
        // The counterparts of the console's closing and the system's shutdown stop the run as Ctrl-C does, with
        // their own numbers; a second one says no "received" line.
        SignalCase{"hangup", "running", {"--stat"}, "running", {SIGHUP}, 2, {"statistics"}, "Terminating", true},
        SignalCase{"terminate", "running", {"--stat"}, "running", {SIGTERM}, 6, {"statistics"}, "Terminating", true},
        SignalCase{"stuckThenTerminate",
                   "stuck",
                   {},
                   "stuck",
                   {SIGTERM, SIGTERM},
                   6,
                   {"Terminating simulation..."},
                   "received",
                   true},
        // A dump outside the memory fails: no file is left, and the Ctrl-C's status says that the run failed.
        SignalCase{"dumpOutsideMemory",
                   "running",
                   {},
                   "running",
                   {SIGINT},
                   1,
                   {},
                   nullptr,
                   true,
                   "0x20000,16",
                   false,
                   "Warning: memory dump error: Failed to dump memory from instance 'sys.cpu'"},
        // The second Ctrl-C comes while the end of the run hangs in the middle of the dump: the process ends
        // without leaving the dump cut short, and reports it.
        SignalCase{"stuckInDump",
                   "dumping",
                   {},
                   "running",
                   {SIGINT, SIGINT},
                   1,
                   {"Simulation received Ctrl-C", "Terminating simulation..."},
                   nullptr,
                   true,
                   "0x100,10000",
                   false,
                   "Error: memory dump error: Failed to write memory dump to file '",
                   "dumping"}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST(ConsoleSignalHost, EndsWithItsOwnCodeWithoutASignal) {
    // The wall-clock limit ends the run; without a console event the host's own code stands.
    HostProcess host({SIGNAL_HOST, "running", "--timelimit", "0.2"});
    ASSERT_TRUE(host.finish()) << host.out() << host.err();
    EXPECT_EQ(host.exitCode(), 7) << host.out() << host.err();
    EXPECT_NE(host.out().find("Run time has been exceeded."), std::string::npos) << host.out();
    EXPECT_EQ(host.out().find("Stopping simulation..."), std::string::npos);
}

#else

TEST(ConsoleSignal, NeedsPosixSignals) {
    GTEST_SKIP() << "sends POSIX signals to a child process";
}

#endif

}  // namespace
