#include "Framework/Runtime/ConsoleControl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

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
bool runFailed = false;  // what the run reports at its end, set by the child before the signal

// Installs the console control in a child, as the command line does: handler and exit handler.
void installInChild() {
    for (int number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        std::signal(number, SIG_DFL);
    }
    ConsoleControl& control = ConsoleControl::instance();
    control.setHooks({[] { stopWaiter.notify(); }, [] { std::fputs("run aborted\n", stderr); },
                      [] { std::fputs("engine destroyed\n", stderr); }, [] { return runFailed; }});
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

TEST(ConsoleControl, EachFirstSignalStopsTheRunAndGivesItsStatusWhichAFailedRunTurnsFromZeroToOne) {
    struct Case {
        const char* name;
        int signal;
        bool failed;
        int status;
    };
    const Case cases[] = {{"SIGINT", SIGINT, true, 1},
                          {"SIGQUIT", SIGQUIT, true, 1},
                          {"SIGHUP", SIGHUP, false, 2},
                          {"SIGTERM", SIGTERM, false, 6},
                          {"SIGTERM", SIGTERM, true, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.failed ? ", failed run" : ""));
        EXPECT_EXIT(
            {
                installInChild();
                runFailed = c.failed;
                std::raise(c.signal);
                stopWaiter.wait();
                std::exit(0);
            },
            testing::ExitedWithCode(c.status), "engine destroyed");
    }
}

TEST(ConsoleControl, ASecondCtrlCAfterAFailedRunEndsWithOne) {
    EXPECT_EXIT(
        {
            installInChild();
            runFailed = true;
            std::raise(SIGTERM);
            stopWaiter.wait();
            std::raise(SIGINT);
            for (;;) {
                // A host stuck in model code.
            }
        },
        testing::ExitedWithCode(1), "run aborted");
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
