#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dovtest {

struct ChildResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    int signal = 0;     // the signal that ended it, or 0
    uint64_t processId = 0;
    std::string out;
    std::string err;

    // Whether the child ended through abort: by SIGABRT on POSIX, with exit code 3 on Windows.
    bool aborted() const;
    // Whether the child ended through killThisProcess: by SIGKILL on POSIX, with kKilledExitCode on Windows.
    bool killed() const;
};

// The exit code that killThisProcess gives on Windows, where a process has no signals: a shell's code for SIGKILL.
inline constexpr int kKilledExitCode = 137;

// Ends this process at once, as a kill from outside would: no destructor, exit handler or buffer flush runs.
// SIGKILL on POSIX, TerminateProcess on Windows.
[[noreturn]] void killThisProcess();

// A value for runScenario that removes the variable instead.
inline constexpr const char* kUnset = "\x01unset";

// Runs the scenario test Scenario.<name> of this same program in a new process and collects its output. Each
// variable is set in the child before any of its static objects is made; "{pid}" in a name or value becomes the
// child's id.
ChildResult runScenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env = {});

#ifdef _WIN32
// A scenario that runs beside the test until it is killed, where a POSIX test would fork. Its standard output and
// error are read together.
class RunningScenario {
public:
    explicit RunningScenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env = {});
    // Kills the child if it still runs.
    ~RunningScenario();
    RunningScenario(const RunningScenario&) = delete;
    RunningScenario& operator=(const RunningScenario&) = delete;

    uint64_t processId() const;
    // Reads the child's output until text has appeared; false when the child ended first.
    bool awaitOutput(const std::string& text);
    // Ends the child at once, as a kill does, and waits until it has gone.
    void kill();

private:
    struct State;
    std::unique_ptr<State> state_;
};
#endif

// The scenario that this process was started to run, or empty.
std::string currentScenario();

}  // namespace dovtest

// Declares a scenario: a test that does nothing unless runScenario started this process for it.
#define DOV_SCENARIO(name)                                  \
    static void scenario_##name();                          \
    TEST(Scenario, name) {                                  \
        if (dovtest::currentScenario() != #name) {          \
            GTEST_SKIP() << "runs only as a child process"; \
        }                                                   \
        scenario_##name();                                  \
    }                                                       \
    static void scenario_##name()
