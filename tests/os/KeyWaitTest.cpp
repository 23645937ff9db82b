#include "os/KeyWait.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>

namespace {

#ifndef _WIN32

using Clock = std::chrono::steady_clock;

// Exit codes of the child that waits for a key.
enum KeyChild : int { gotKey = 0, noKey = 10, notAConsole, cannotOpenTerminal };

// Runs body in a child whose standard input is the given descriptor; returns its exit code, or -1.
template <class Body>
int runWithInput(int input, Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(input, STDIN_FILENO) < 0) {
            ::_exit(cannotOpenTerminal);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the terminal's line discipline has been put into the mode that waitForKeyPress reads in.
bool rawMode(int terminal) {
    termios modes{};
    return ::tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & (ICANON | ECHO)) == 0;
}

TEST(KeyWait, ReadsOneKeyFromATerminalWithoutEchoAndRestoresItsModes) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slavePath = ::ptsname(master);
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    std::thread typist([&] {
        // Types a key once the child listens for one, so that the test sees whether it is echoed.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!rawMode(slave) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        [[maybe_unused]] const ssize_t written = ::write(master, "k", 1);
    });
    const int code = runWithInput(slave, [] {
        if (!os::standardInputIsConsole()) {
            return static_cast<int>(notAConsole);
        }
        return static_cast<int>(os::waitForKeyPress() ? gotKey : noKey);
    });
    typist.join();
    EXPECT_EQ(code, gotKey);

    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    pollfd echo = {master, POLLIN, 0};
    EXPECT_EQ(::poll(&echo, 1, 50), 0) << "the key was echoed";
    ::close(slave);
    ::close(master);
}

TEST(KeyWait, DoesNotWaitWhenStandardInputIsNoConsole) {
    // A pipe whose writer stays open: a read would block for ever.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const int code = runWithInput(pipe[0], [] {
        if (os::standardInputIsConsole()) {
            return 1;
        }
        return os::waitForKeyPress() ? 2 : 0;
    });
    EXPECT_EQ(code, 0);
    const int null = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    EXPECT_EQ(runWithInput(null, [] { return os::standardInputIsConsole() || os::waitForKeyPress() ? 1 : 0; }), 0);
    ::close(null);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

#endif

TEST(KeyWait, OnlyAConsoleWindowClosesWithTheProgram) {
#ifdef _WIN32
    EXPECT_TRUE(os::consoleWindowClosesAtExit());
#else
    EXPECT_FALSE(os::consoleWindowClosesAtExit());
#endif
}

}  // namespace
