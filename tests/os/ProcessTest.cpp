#include "os/ErrorText.h"
#include "os/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(Process, ThreadsHaveTheirOwnIdsInOneProcess) {
    const uint32_t mainThread = os::threadId();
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
