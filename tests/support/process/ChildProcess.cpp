#include "ChildProcess.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/util/Environment.h"

namespace dovtest {
namespace {

constexpr const char* kScenarioVariable = "DOV_TEST_SCENARIO";

std::string substitutePid(std::string text, pid_t pid) {
    const std::string placeholder = "{pid}";
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
        text.replace(at, placeholder.size(), std::to_string(pid));
    }
    return text;
}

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

}  // namespace

std::string currentScenario() {
    std::string name;
    hx::getEnVarIfSet(kScenarioVariable, name);
    return name;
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

}  // namespace dovtest
