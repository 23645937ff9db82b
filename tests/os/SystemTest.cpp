#include "os/System.h"

#ifdef _WIN32
#include <winsock2.h>
// sddl.h needs the types of windows.h, which winsock2.h brings.
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "os/Process.h"
#include "os/Socket.h"

namespace {

namespace fs = std::filesystem;

// The name that the socket library gives, which the host name must match.
std::string socketHostName() {
#ifdef _WIN32
    const os::SocketLibrary library;
    EXPECT_TRUE(library.status().ok());
    char name[256] = {};
    EXPECT_EQ(::gethostname(name, sizeof name), 0);
    return name;
#else
    utsname names{};
    EXPECT_EQ(::uname(&names), 0);
    return names.nodename;
#endif
}

// ctime's own text, or the text for a time it cannot convert.
std::string ctimeText(std::time_t time) {
#ifdef _WIN32
    // Windows' ctime keeps its buffer per thread; it writes the day with a leading zero, where the C standard
    // (and the text under test) has a blank.
    const char* converted = std::ctime(&time);
    std::string text = converted != nullptr ? converted : "??? ??? ?? ??:??:?? ????\n";
    if (text.size() > 8 && text[8] == '0') {
        text[8] = ' ';
    }
    return text;
#else
    char text[64] = {};
    return ::ctime_r(&time, text) != nullptr ? text : "??? ??? ?? ??:??:?? ????\n";
#endif
}

TEST(System, GivesTheHostNameAndTheWorkingDirectory) {
    // Asked first, before anything in the process has started the socket library.
    const std::optional<std::string> host = os::hostName();
    EXPECT_EQ(host, socketHostName());
    EXPECT_EQ(os::workingDirectory(), fs::current_path().string());
}

TEST(System, WritesLocalTimeAsCtimeDoes) {
    // Single-digit days, the turn of a year and the epoch itself.
    for (const std::time_t time : {std::time_t{0}, std::time_t{1'000'000'000}, std::time_t{1'704'067'199},
                                   std::time_t{1'717'400'000}, std::time(nullptr)}) {
        EXPECT_EQ(os::localTimeText(time), ctimeText(time)) << time;
    }
}

class OpensForReading : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dov_os_test_" + std::to_string(os::processId()));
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
    EXPECT_TRUE(os::opensForReading(path("plain")));
    EXPECT_FALSE(os::opensForReading(dir_.string()));
    EXPECT_FALSE(os::opensForReading(path("missing")));
    EXPECT_FALSE(os::opensForReading(""));
}

TEST_F(OpensForReading, RefusesAFileWithoutReadPermission) {
#ifdef _WIN32
    // An access list that denies everyone the right to read the file's data.
    std::ofstream(path("locked")) << "text";
    const auto setAccess = [&](const char* list) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA(list, SDDL_REVISION_1, &descriptor, nullptr) == 0) {
            return false;
        }
        const bool set = SetFileSecurityA(path("locked").c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
        LocalFree(descriptor);
        return set;
    };
    ASSERT_TRUE(setAccess("D:(D;;FR;;;WD)(A;;FA;;;WD)")) << GetLastError();
    EXPECT_FALSE(os::opensForReading(path("locked")));
    ASSERT_TRUE(setAccess("D:(A;;FA;;;WD)")) << GetLastError();
    EXPECT_TRUE(os::opensForReading(path("locked")));
#else
    std::ofstream(path("locked")) << "text";
    fs::permissions(path("locked"), fs::perms::none);
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may read any file";
    }
    EXPECT_FALSE(os::opensForReading(path("locked")));
#endif
}

TEST_F(OpensForReading, LeavesANamedPipeItsData) {
#ifdef _WIN32
    GTEST_SKIP() << "named pipes in the file system are POSIX";
#else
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
#endif
}

}  // namespace
