#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "os/Memory.h"
#include "os/ProcessIdentity.h"
#include "os/ThreadName.h"
#include "support/process/OsWrappers.h"
#include "support/process/ThreadName.h"
#include "support/process/TimeConversion.h"
#include "support/util/OsSync.h"

namespace {

TEST(OsEvent, WaitTimesOutOnAnEventNeverSignalled) {
    hx::OsEventHolder event;
    hx::osEventCreate(event, false, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(hx::osEventWait(event, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    hx::osEventClose(event);
}

TEST(OsEvent, AutoResetReleasesOneWaitManualResetStays) {
    hx::OsEventHolder autoReset;
    hx::OsEventHolder manual;
    hx::osEventCreate(autoReset, false, true);
    hx::osEventCreate(manual, true, false);
    EXPECT_FALSE(hx::osEventWait(autoReset, 0));
    EXPECT_TRUE(hx::osEventWait(autoReset, 0));  // consumed by the first wait
    EXPECT_EQ(hx::osEventSet(manual), 0);
    EXPECT_FALSE(hx::osEventWait(manual, 0));
    EXPECT_FALSE(hx::osEventWaitForever(manual));
    EXPECT_EQ(hx::osEventReset(manual), 0);
    EXPECT_TRUE(hx::osEventWait(manual, 0));
    hx::osEventClose(autoReset);
    hx::osEventClose(manual);
    EXPECT_NE(hx::osEventSet(manual), 0);  // a closed holder refuses
}

TEST(OsEvent, SetFromAnotherThreadWakesAForeverWait) {
    hx::OsEventHolder event;
    hx::osEventCreate(event, false, false);
    std::thread setter([&] { hx::osEventSet(event); });
    EXPECT_FALSE(hx::osEventWaitForever(event));
    setter.join();
    hx::osEventClose(event);
}

TEST(OsMutex, GuardIsRecursiveAndLeavesOnEveryPath) {
    hx::OsMutexHolder holder;
    hx::osMutexCreate(holder);
    try {
        hx::OsMutexGuard outer(holder, "outer");
        hx::OsMutexGuard inner(holder);
        throw 1;
    } catch (int) {
    }
    bool lockedElsewhere = false;
    std::thread other([&] { lockedElsewhere = holder.mutex->try_lock() && (holder.mutex->unlock(), true); });
    other.join();
    EXPECT_TRUE(lockedElsewhere);
    hx::osMutexDestroy(holder);
}

TEST(Pages, AllocatedZeroedAndFreedByAddressAlone) {
    auto* pages = static_cast<unsigned char*>(hx::osAllocPages(10000, 2));
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages[0], 0);
    EXPECT_EQ(pages[9999], 0);
    pages[9999] = 1;
    EXPECT_TRUE(hx::osFreePages(pages));
    EXPECT_FALSE(hx::osFreePages(nullptr));
    EXPECT_EQ(hx::osAllocPages(0, 2), nullptr);
}

TEST(CheckedRead, CopiesReadableMemoryAndRefusesUnmappedMemory) {
    const uint64_t source = 0x1122334455667788ULL;
    uint64_t copy = 0;
    EXPECT_TRUE(os::checkedRead(&source, &copy, sizeof copy));
    EXPECT_EQ(copy, source);
    void* gone = os::allocatePages(100, os::PageAccess::ReadWrite);
    ASSERT_TRUE(os::freePages(gone));
    EXPECT_FALSE(os::checkedRead(gone, &copy, sizeof copy));
    void* noAccess = os::allocatePages(100, os::PageAccess::None);
    EXPECT_FALSE(os::checkedRead(noAccess, &copy, sizeof copy));
    os::freePages(noAccess);
    EXPECT_FALSE(os::checkedRead(reinterpret_cast<const void*>(uintptr_t{0xdead0000}), &copy, sizeof copy));
}

DOV_SCENARIO(PrintsCreationTime) {
    std::printf("creation time %llu\n", static_cast<unsigned long long>(hx::osGetProcessCreationTime()));
}

TEST(Process, HasEndedForIdZeroAndAnEndedChildNotForSelf) {
    EXPECT_FALSE(hx::osProcessHasEnded(hx::osGetProcessId()));
    EXPECT_TRUE(hx::osProcessHasEnded(0));
    EXPECT_TRUE(hx::osProcessHasEnded(uint64_t{1} << 40));
    const dovtest::ChildResult child = dovtest::runScenario("PrintsCreationTime");
    ASSERT_EQ(child.exitCode, 0) << child.err;
    EXPECT_TRUE(hx::osProcessHasEnded(child.processId));
}

TEST(Process, CreationTimeIsStableWithinTheImageAndDiffersInAChild) {
    const uint64_t mine = hx::osGetProcessCreationTime();
    EXPECT_NE(mine, 0U);
    EXPECT_EQ(hx::osGetProcessCreationTime(), mine);
    const dovtest::ChildResult child = dovtest::runScenario("PrintsCreationTime");
    ASSERT_EQ(child.exitCode, 0) << child.err;
    const size_t at = child.out.find("creation time ");
    ASSERT_NE(at, std::string::npos) << child.out;
    const uint64_t childTime = std::stoull(child.out.substr(at + 14));
    EXPECT_NE(childTime, 0U);
    EXPECT_NE(childTime, mine);
    EXPECT_FALSE(hx::osGetUserName().empty());
}

TEST(ThreadName, CutToFifteenCharacters) {
    std::string seen;
    std::thread worker([&] {
        hx::setThreadName(nullptr, "CV 1234567890ABCDEFG");
        seen = os::currentThreadName();
    });
    worker.join();
    EXPECT_EQ(seen, "CV 1234567890AB");
}

TEST(TimeConversion, RoundsAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        double resolution;
        uint64_t ticks;
    };
    const Case cases[] = {
        {0.75, 0.5, 2},         {0.7, 0.5, 1},
        {5.0, 0.0, 0},          {-3.0, 0.5, 0},
        {nan, 0.5, 0},          {1e30, 1e-12, UINT64_MAX},
        {inf, 1.0, UINT64_MAX}, {1.0, 1e-12, 1000000000000},
        {0.0, 1e-12, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hx::secondsToTicksAtResolution(c.seconds, c.resolution), c.ticks)
            << c.seconds << " s at " << c.resolution;
    }
    EXPECT_DOUBLE_EQ(hx::ticksToSecondsAtResolution(4, 0.25), 1.0);
    EXPECT_DOUBLE_EQ(hx::ticksToSecondsAtResolution(UINT64_MAX, 1.0), 18446744073709551616.0);
}

}  // namespace
