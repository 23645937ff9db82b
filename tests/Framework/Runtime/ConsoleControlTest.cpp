#include "Framework/Runtime/ConsoleControl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifndef _WIN32
#include <unistd.h>

#include <csignal>
#endif

namespace dov::runtime {
namespace {

#ifndef _WIN32
// The stop request that the first event makes, which a child waits for before it ends.
struct StopWaiter {
    std::mutex mutex;  // guards requested
    std::condition_variable changed;
    bool requested = false;

    void notify() {
        std::lock_guard<std::mutex> guard(mutex);
        requested = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return requested; });
    }
};

StopWaiter stopWaiter;

// Installs the console control in a child, as the command line does: handler and exit handler.
void installInChild() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGQUIT, SIG_DFL);
    ConsoleControl& control = ConsoleControl::instance();
    control.setHooks({[] { stopWaiter.notify(); }, [] { std::fputs("run aborted\n", stderr); },
                      [] { std::fputs("engine destroyed\n", stderr); }});
    std::atexit([] { ConsoleControl::instance().exitCodeAtExit(); });
    if (!control.installHandler()) {
        std::_Exit(3);
    }
}

TEST(ConsoleControl, FirstInterruptStopsTheRunAndTheProcessExitsWithZero) {
    EXPECT_EXIT(
        {
            installInChild();
            std::raise(SIGINT);
            stopWaiter.wait();
            std::exit(7);  // the host's own code does not count after a break
        },
        testing::ExitedWithCode(0), "engine destroyed");
}

TEST(ConsoleControl, FirstBreakGivesExitCodeOne) {
    EXPECT_EXIT(
        {
            installInChild();
            std::raise(SIGQUIT);
            stopWaiter.wait();
            std::exit(0);
        },
        testing::ExitedWithCode(1), "engine destroyed");
}

TEST(ConsoleControl, SecondEventEndsAStuckProcessAtOnce) {
    EXPECT_EXIT(
        {
            installInChild();
            std::raise(SIGINT);
            stopWaiter.wait();
            std::raise(SIGQUIT);
            for (;;) {
                // A host stuck in model code.
            }
        },
        testing::ExitedWithCode(1), "run aborted");
}

TEST(ConsoleControl, TheKeepConsolePromptNeverWaitsForInputThatIsNoConsole) {
    EXPECT_EXIT(
        {
            // Standard input is a pipe whose writer stays open, so a wait for a key would never end.
            int input[2];
            if (::pipe(input) != 0 || ::dup2(input[0], 0) < 0) {
                std::_Exit(3);
            }
            std::FILE* out = std::tmpfile();
            if (out == nullptr || ::dup2(::fileno(out), 1) < 0) {
                std::_Exit(3);
            }
            ConsoleControl& control = ConsoleControl::instance();
            control.setKeepConsole();
            control.keepConsoleAtExit();
            std::fflush(stdout);
            const bool prompted = std::ftell(out) != 0;
            std::_Exit(control.keepConsole() && !prompted ? 4 : 2);
        },
        testing::ExitedWithCode(4), "");
}

TEST(ConsoleControl, WithoutAnEventTheProcessKeepsItsCode) {
    EXPECT_EXIT(
        {
            installInChild();
            std::exit(5);
        },
        testing::ExitedWithCode(5), "");
}
#endif

TEST(ConsoleControl, StartsWithoutAnEvent) {
    EXPECT_EQ(ConsoleControl::instance().receivedEvent(), ConsoleControl::kNoEvent);
    EXPECT_FALSE(ConsoleControl::instance().stopRequested());
}

}  // namespace
}  // namespace dov::runtime
