#include "os/Console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "os/Process.h"

namespace {

using namespace std::chrono_literals;

#ifndef _WIN32
// Exit codes of a child that found a fault; a child that ends normally exits with 0.
enum ChildFault : int {
    installFailed = 10,
    noEvent,
    wrongEvent,
    wrongThread,
    notRestored,
    survivedSignal,
    grandchildFault,
};

// The console signals and the events that they stand for.
constexpr std::array<std::pair<int, uint32_t>, 4> kConsoleSignals = {{
    {SIGINT, os::consoleInterruptEvent},
    {SIGQUIT, os::consoleBreakEvent},
    {SIGHUP, os::consoleCloseEvent},
    {SIGTERM, os::consoleShutdownEvent},
}};

// Runs body in a forked child, with the console signals first set to their defaults unless inherit is set, and
// gives its wait status.
int statusOfChild(const std::function<int()>& body, bool inherit = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!inherit) {
            for (const auto& [number, event] : kConsoleSignals) {
                ::signal(number, SIG_DFL);
            }
        }
        ::_exit(body());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}

std::string describe(int status) {
    if (WIFEXITED(status)) {
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

bool hasDefaultAction(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}
#endif

// What the handler saw: each event and the thread it ran on.
struct Recorder {
    std::mutex mutex;  // guards events and threads
    std::condition_variable arrived;
    std::vector<uint32_t> events;
    std::vector<uint32_t> threads;
    std::function<void()> onEvent;

    os::ConsoleHandler handler() {
        return [this](uint32_t event) {
            if (onEvent) {
                onEvent();
            }
            std::lock_guard lock(mutex);
            events.push_back(event);
            threads.push_back(os::threadId());
            arrived.notify_all();
        };
    }

    // Waits until count events have arrived.
    bool awaitCount(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 10s, [&] { return events.size() >= count; });
    }
};

#ifdef _WIN32

// Gives this process a console of its own, so that a console event reaches no other process.
bool ownConsole() {
    FreeConsole();
    return AllocConsole() != 0;
}

TEST(Console, DeliversConsoleEventsOnAnOrdinaryThreadInOrder) {
    if (!ownConsole()) {
        GTEST_SKIP() << "no console can be had here";
    }
    Recorder recorder;
    ASSERT_TRUE(os::installConsoleHandler(recorder.handler()));
    std::vector<uint32_t> sent;
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_C_EVENT}) {
        // Wine generates Ctrl-C only; a break it refuses is left out.
        if (GenerateConsoleCtrlEvent(event, 0) != 0) {
            sent.push_back(event == CTRL_C_EVENT ? os::consoleInterruptEvent : os::consoleBreakEvent);
        }
    }
    ASSERT_GE(sent.size(), 2u);
    ASSERT_TRUE(recorder.awaitCount(sent.size()));
    os::removeConsoleHandler();
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.events, sent);
    for (uint32_t thread : recorder.threads) {
        EXPECT_NE(thread, os::threadId());
    }
}

TEST(Console, TheHandlerCanRemoveItselfAndBeInstalledAgain) {
    if (!ownConsole()) {
        GTEST_SKIP() << "no console can be had here";
    }
    Recorder first;
    first.onEvent = [] { os::removeConsoleHandler(); };
    ASSERT_TRUE(os::installConsoleHandler(first.handler()));
    ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
    ASSERT_TRUE(first.awaitCount(1));

    Recorder second;
    ASSERT_TRUE(os::installConsoleHandler(second.handler()));
    ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
    ASSERT_TRUE(second.awaitCount(1));
    os::removeConsoleHandler();
    std::lock_guard lock(first.mutex);
    EXPECT_EQ(first.events.size(), 1u);
}

#else

TEST(Console, DeliversEachSignalAsItsEventOnAnOrdinaryThreadAndRestoresTheDefaults) {
    const int status = statusOfChild([]() -> int {
        Recorder recorder;
        if (!os::installConsoleHandler(recorder.handler())) {
            return installFailed;
        }
        // raise delivers the signal to this thread, before it returns; the handler must still run on another.
        std::vector<uint32_t> sent;
        for (const auto& [number, event] : kConsoleSignals) {
            ::raise(number);
            sent.push_back(event);
        }
        if (!recorder.awaitCount(sent.size())) {
            return noEvent;
        }
        {
            std::lock_guard lock(recorder.mutex);
            if (recorder.events != sent) {
                return wrongEvent;
            }
            for (uint32_t thread : recorder.threads) {
                if (thread == os::threadId()) {
                    return wrongThread;
                }
            }
        }
        os::removeConsoleHandler();
        for (const auto& [number, event] : kConsoleSignals) {
            if (!hasDefaultAction(number)) {
                return notRestored;
            }
        }
        ::raise(SIGTERM);
        return survivedSignal;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << describe(status);
}

TEST(Console, TheHandlerCanRemoveItselfAndBeInstalledAgain) {
    const int status = statusOfChild([]() -> int {
        Recorder first;
        first.onEvent = [] { os::removeConsoleHandler(); };
        if (!os::installConsoleHandler(first.handler())) {
            return installFailed;
        }
        ::raise(SIGINT);
        if (!first.awaitCount(1)) {
            return noEvent;
        }
        if (!hasDefaultAction(SIGINT) || !hasDefaultAction(SIGQUIT)) {
            return notRestored;
        }

        Recorder second;
        if (!os::installConsoleHandler(second.handler())) {
            return installFailed;
        }
        ::raise(SIGQUIT);
        if (!second.awaitCount(1)) {
            return noEvent;
        }
        os::removeConsoleHandler();
        std::lock_guard lock(first.mutex);
        return first.events.size() == 1 && second.events == std::vector<uint32_t>{os::consoleBreakEvent} ? 0
                                                                                                         : wrongEvent;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

TEST(Console, IgnoredSignalsStayIgnored) {
    const int status = statusOfChild([]() -> int {
        ::signal(SIGQUIT, SIG_IGN);
        Recorder recorder;
        if (!os::installConsoleHandler(recorder.handler())) {
            return installFailed;
        }
        struct sigaction current {};
        ::sigaction(SIGQUIT, nullptr, &current);
        if (current.sa_handler != SIG_IGN) {
            return notRestored;
        }
        // The ignored break is lost; the interrupt that follows is the first event.
        ::raise(SIGQUIT);
        ::raise(SIGINT);
        if (!recorder.awaitCount(1)) {
            return noEvent;
        }
        os::removeConsoleHandler();
        ::sigaction(SIGQUIT, nullptr, &current);
        std::lock_guard lock(recorder.mutex);
        if (current.sa_handler != SIG_IGN || !hasDefaultAction(SIGINT)) {
            return notRestored;
        }
        return recorder.events == std::vector<uint32_t>{os::consoleInterruptEvent} ? 0 : wrongEvent;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

TEST(Console, AForkedChildKeepsTheEarlierDispositionForItself) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer holds back signals in a child forked beside running threads";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the thread sanitizer holds back signals in a child forked beside running threads";
#endif
#endif
    const int status = statusOfChild([]() -> int {
        Recorder recorder;
        if (!os::installConsoleHandler(recorder.handler())) {
            return installFailed;
        }
        // The grandchild's SIGINT must end it, as the default does, and must not reach this process's handler.
        const int grandchild = statusOfChild(
            []() -> int {
                ::raise(SIGINT);
                return survivedSignal;
            },
            true);
        if (!WIFSIGNALED(grandchild) || WTERMSIG(grandchild) != SIGINT) {
            return grandchildFault;
        }
        // A grandchild that installs a handler of its own gets its events, and its removal leaves this
        // process's handler alone.
        const int installingGrandchild = statusOfChild(
            []() -> int {
                Recorder own;
                if (!os::installConsoleHandler(own.handler())) {
                    return installFailed;
                }
                ::raise(SIGINT);
                if (!own.awaitCount(1)) {
                    return noEvent;
                }
                os::removeConsoleHandler();
                return hasDefaultAction(SIGINT) ? 0 : notRestored;
            },
            true);
        if (!WIFEXITED(installingGrandchild) || WEXITSTATUS(installingGrandchild) != 0) {
            return grandchildFault;
        }
        // Events keep their order, so a byte from a grandchild would arrive before this break.
        ::raise(SIGQUIT);
        if (!recorder.awaitCount(1)) {
            return noEvent;
        }
        os::removeConsoleHandler();
        std::lock_guard lock(recorder.mutex);
        return recorder.events == std::vector<uint32_t>{os::consoleBreakEvent} ? 0 : wrongEvent;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

#endif

}  // namespace
