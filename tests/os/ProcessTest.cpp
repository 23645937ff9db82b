/*
 * Checks the process queries against what the test can bring about or measure itself: a second
 * thread, a busy loop, touched memory and the system clock. Exact values are not predictable, so
 * most checks compare two readings or set a bound.
 */
#include "os/ErrorText.h"
#include "os/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Process, ThreadsHaveTheirOwnIdsInOneProcess) {
    const uint32_t mainThread = os::threadId();
    // Starts out equal to the main thread's id, so the comparison fails if the new thread never
    // stores its own.
    uint32_t otherThread = mainThread;
    uint32_t otherProcess = 0;
    std::thread([&] {
        otherThread = os::threadId();
        otherProcess = os::processId();
    }).join();
    EXPECT_NE(mainThread, otherThread);
    EXPECT_EQ(otherProcess, os::processId());
}

TEST(ErrorText, GivesATextForKnownAndUnknownCodes) {
    EXPECT_FALSE(os::errorText(ENOENT).empty());
    EXPECT_FALSE(os::errorText(987654).empty());
}

}  // namespace

namespace {

TEST(Process, CpuTimeGrowsWithWork) {
    const auto before = os::processCpuTimes();
    ASSERT_TRUE(before.has_value());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Being volatile, it keeps the compiler from removing the loop that burns the time.
    volatile uint64_t sink = 0;
    std::optional<os::CpuTimes> now = before;
    // CPU time may advance in coarse steps, so work goes on until the reading changes or ten
    // seconds have passed.
    while (now && now->userMicroseconds == before->userMicroseconds && std::chrono::steady_clock::now() < giveUp) {
        for (int i = 0; i < 1'000'000; ++i) {
            sink = sink + static_cast<uint64_t>(i);
        }
        now = os::processCpuTimes();
    }
    ASSERT_TRUE(now.has_value());
    EXPECT_GT(now->userMicroseconds, before->userMicroseconds);
    EXPECT_GE(now->kernelMicroseconds, before->kernelMicroseconds);
}

TEST(Process, PeakMemoryCountsBytesTouched) {
    constexpr std::size_t kSize = 64 << 20;
    std::vector<char> block(kSize);
    // Steps of 4096 bytes reach each page, as pages are no smaller than that.
    for (std::size_t i = 0; i < kSize; i += 4096) {
        static_cast<volatile char&>(block[i]) = 1;
    }
    EXPECT_GE(os::peakMemoryBytes(), kSize);
}

TEST(Process, WallTimeCountsFrom1601) {
    using std::chrono::microseconds;
    // From 1601 to 1970 there are 369 years with 89 leap days: 134,774 days of 86,400 seconds.
    constexpr microseconds k1601To1970 = std::chrono::seconds{11'644'473'600};
    const auto unixTime = [] {
        return std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch());
    };
    // Readings on both sides bracket the tested one, so no tolerance is needed.
    const microseconds before = unixTime();
    const microseconds since1601{os::systemTimeMicroseconds()};
    const microseconds after = unixTime();
    EXPECT_GE(since1601, before + k1601To1970);
    EXPECT_LE(since1601, after + k1601To1970);
}

TEST(Process, NamesTheUserAndThePlatform) {
    const std::string login = os::loginName();
    EXPECT_FALSE(login.empty());
    EXPECT_LE(login.size(), os::maxLoginNameLength);
#ifdef _WIN32
    EXPECT_STREQ(os::platformName(), "Win32");
#else
    EXPECT_STREQ(os::platformName(), "Linux");
#endif
}

}  // namespace
