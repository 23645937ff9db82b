#include "os/System.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(System, GivesTheHostNameAndTheWorkingDirectory) {
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(os::hostName(), std::string(names.nodename));
    EXPECT_EQ(os::workingDirectory(), fs::current_path().string());
}

TEST(System, WritesLocalTimeAsCtimeDoes) {
    // Single-digit days, the turn of a year and the epoch itself.
    for (const std::time_t time : {std::time_t{0}, std::time_t{1'000'000'000}, std::time_t{1'704'067'199},
                                   std::time_t{1'717'400'000}, std::time(nullptr)}) {
        char expected[64];
        ASSERT_NE(::ctime_r(&time, expected), nullptr);
        EXPECT_EQ(os::localTimeText(time), expected) << time;
    }
}

class OpensForReading : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dov_os_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_ / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(OpensForReading, AcceptsReadableFilesAndRefusesDirectoriesAndMissingNames) {
    std::ofstream(path("plain")) << "text";
    std::ofstream(path("locked")) << "text";
    fs::permissions(path("locked"), fs::perms::none);

    EXPECT_TRUE(os::opensForReading(path("plain")));
    EXPECT_FALSE(os::opensForReading(dir_.string()));
    EXPECT_FALSE(os::opensForReading(path("missing")));
    EXPECT_FALSE(os::opensForReading(""));
    if (::geteuid() != 0) {
        EXPECT_FALSE(os::opensForReading(path("locked")));
    }
}

TEST_F(OpensForReading, LeavesANamedPipeItsData) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // Opening for both directions does not wait for a partner on Linux.
    const int fd = ::open(path("pipe").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    EXPECT_TRUE(os::opensForReading(path("pipe")));
    char byte = 0;
    EXPECT_EQ(::read(fd, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ::close(fd);
}

}  // namespace
