#include "ChildProcess.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "os/Environment.h"
#include "os/Process.h"
#include "support/util/Environment.h"

namespace dovtest {
namespace {

constexpr const char* kScenarioVariable = "DOV_TEST_SCENARIO";

std::string substitutePid(std::string text, uint64_t pid) {
    const std::string placeholder = "{pid}";
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
        text.replace(at, placeholder.size(), std::to_string(pid));
    }
    return text;
}

#ifndef _WIN32
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
}
#endif

}  // namespace

std::string currentScenario() {
    std::string name;
    hx::getEnVarIfSet(kScenarioVariable, name);
    return name;
}

#ifdef _WIN32
namespace {

// A Windows child cannot be given variables that depend on its id before it starts, so it is given the list in one
// variable and applies it itself, from a thread-local storage callback: the system runs those before the program's
// entry point, so before any static object of the program or its libraries is made.
constexpr const char* kPendingVariable = "DOV_TEST_CHILD_ENVIRONMENT";
constexpr char kEntryEnd = '\x1e';
constexpr char kNameEnd = '\x1f';

void NTAPI applyPendingEnvironment(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_PROCESS_ATTACH) {
        return;
    }
    const std::optional<std::string> pending = os::getEnvironment(kPendingVariable);
    if (!pending) {
        return;
    }
    os::unsetEnvironment(kPendingVariable);
    const uint64_t self = os::processId();
    for (size_t start = 0; start < pending->size();) {
        const size_t end = pending->find(kEntryEnd, start);
        const std::string entry = pending->substr(start, end - start);
        start = end == std::string::npos ? pending->size() : end + 1;
        const size_t split = entry.find(kNameEnd);
        const std::string name = substitutePid(entry.substr(0, split), self);
        const std::string value = split == std::string::npos ? "" : entry.substr(split + 1);
        if (value == kUnset) {
            os::unsetEnvironment(name.c_str());
        } else {
            os::setEnvironment(name.c_str(), substitutePid(value, self).c_str());
        }
    }
}

// The callback table of the runtime's start-up code is the section range .CRT$XLA to .CRT$XLZ.
[[gnu::section(".CRT$XLB"), gnu::used]] const PIMAGE_TLS_CALLBACK applyPendingEnvironmentAtStart =
    applyPendingEnvironment;

// This process's environment block with the given entries in place of any of the same names.
std::string childEnvironment(const std::vector<std::string>& entries) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* entry = strings; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
        const std::string text(entry);
        bool replaced = false;
        for (const std::string& added : entries) {
            replaced = replaced || text.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0;
        }
        if (!replaced) {
            block += text + '\0';
        }
    }
    FreeEnvironmentStringsA(strings);
    for (const std::string& added : entries) {
        block += added + '\0';
    }
    return block + '\0';
}

// The child's output, written in text mode, with its line ends as this program writes them.
std::string readAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) != 0 && count > 0) {
        text.append(buffer, count);
    }
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

}  // namespace

bool ChildResult::aborted() const {
    return exitCode == 3;
}

bool ChildResult::killed() const {
    return exitCode == kKilledExitCode;
}

void killThisProcess() {
    TerminateProcess(GetCurrentProcess(), kKilledExitCode);
    std::_Exit(kKilledExitCode);  // not reached: the call returns only once the process has ended
}

namespace {

// A child that runs the scenario, with its standard output and error on pipes of their own; err may be the same
// handle as out.
struct StartedChild {
    PROCESS_INFORMATION process{};
    HANDLE out = nullptr;
    HANDLE err = nullptr;
};

StartedChild startScenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env,
                           bool separateErrors) {
    std::string pending;
    for (const auto& [variable, value] : env) {
        pending += variable + kNameEnd + value + kEntryEnd;
    }
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string commandLine = std::string("\"") + program + "\" --gtest_filter=Scenario." + name;

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    StartedChild child;
    HANDLE outWrite = nullptr;
    HANDLE errWrite = nullptr;
    if (CreatePipe(&child.out, &outWrite, &inherited, 0) == 0 ||
        (separateErrors && CreatePipe(&child.err, &errWrite, &inherited, 0) == 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    SetHandleInformation(child.out, HANDLE_FLAG_INHERIT, 0);
    if (separateErrors) {
        SetHandleInformation(child.err, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = separateErrors ? errWrite : outWrite;
    std::string environment =
        childEnvironment({std::string(kScenarioVariable) + "=" + name, std::string(kPendingVariable) + "=" + pending});
    const BOOL started = CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                                        nullptr, &startup, &child.process);
    CloseHandle(outWrite);
    if (separateErrors) {
        CloseHandle(errWrite);
    }
    if (started == 0) {
        CloseHandle(child.out);
        if (separateErrors) {
            CloseHandle(child.err);
        }
        throw std::runtime_error("CreateProcess failed");
    }
    return child;
}

}  // namespace

ChildResult runScenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env) {
    const StartedChild child = startScenario(name, env, true);
    ChildResult result;
    result.processId = child.process.dwProcessId;
    std::thread errors([&] { result.err = readAll(child.err); });
    result.out = readAll(child.out);
    errors.join();
    WaitForSingleObject(child.process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(child.process.hProcess, &exitCode);
    result.exitCode = static_cast<int>(exitCode);
    for (HANDLE handle : {child.process.hProcess, child.process.hThread, child.out, child.err}) {
        CloseHandle(handle);
    }
    return result;
}

struct RunningScenario::State {
    StartedChild child;
    std::string seen;
    bool running = true;
};

RunningScenario::RunningScenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env)
    : state_(std::make_unique<State>()) {
    state_->child = startScenario(name, env, false);
}

RunningScenario::~RunningScenario() {
    kill();
    CloseHandle(state_->child.process.hProcess);
    CloseHandle(state_->child.process.hThread);
    CloseHandle(state_->child.out);
}

uint64_t RunningScenario::processId() const {
    return state_->child.process.dwProcessId;
}

bool RunningScenario::awaitOutput(const std::string& text) {
    char buffer[4096];
    DWORD count = 0;
    while (state_->seen.find(text) == std::string::npos) {
        if (ReadFile(state_->child.out, buffer, sizeof buffer, &count, nullptr) == 0 || count == 0) {
            return false;  // the child has ended
        }
        state_->seen.append(buffer, count);
    }
    return true;
}

void RunningScenario::kill() {
    if (state_->running) {
        TerminateProcess(state_->child.process.hProcess, 9);
        WaitForSingleObject(state_->child.process.hProcess, INFINITE);
        state_->running = false;
    }
}

#else

bool ChildResult::aborted() const {
    return signal == SIGABRT;
}

bool ChildResult::killed() const {
    return signal == SIGKILL;
}

void killThisProcess() {
    ::raise(SIGKILL);
    std::_Exit(kKilledExitCode);  // not reached: SIGKILL cannot be caught or blocked
}

ChildResult runScenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string filter = "--gtest_filter=Scenario." + name;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        const pid_t self = ::getpid();
        for (const auto& [variable, value] : env) {
            if (value == kUnset) {
                ::unsetenv(substitutePid(variable, self).c_str());
            } else {
                ::setenv(substitutePid(variable, self).c_str(), substitutePid(value, self).c_str(), 1);
            }
        }
        ::setenv(kScenarioVariable, name.c_str(), 1);
        ::execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ChildResult result;
    result.processId = static_cast<uint64_t>(child);
    drain(outPipe[0], errPipe[0], result.out, result.err);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

#endif

}  // namespace dovtest
