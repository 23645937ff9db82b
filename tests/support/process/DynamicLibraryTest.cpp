#include "support/process/DynamicLibrary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "interfaces/Export.h"

extern "C" DOV_API int dovTestProgramExport() {
    return 7;
}

namespace {

using hx::DynamicLibraryHandle;

const char* locationOf(DynamicLibraryHandle handle) {
    auto location = reinterpret_cast<const char* (*)()>(hx::getDynamicLibrarySymbol(handle, "probeLocation"));
    return location != nullptr ? location() : "";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

TEST(DynamicLibrary, EmptyAndNullAreRefusedWithoutThePlatform) {
    EXPECT_EQ(hx::openDynamicLibrary(""), nullptr);
    EXPECT_FALSE(hx::freeDynamicLibrary(nullptr));
    EXPECT_EQ(hx::getDynamicLibrarySymbol(nullptr, "probeLocation"), nullptr);
}

TEST(DynamicLibrary, ErrorTexts) {
    EXPECT_EQ(hx::getErrorText(123456), "Failed to translate error");
    EXPECT_EQ(hx::getErrorText(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(hx::openDynamicLibrary("/nonexistent/dir/lib.so"), nullptr);
    EXPECT_NE(hx::getLastErrorText().find("/nonexistent/dir/lib.so"), std::string::npos);
}

TEST(DynamicLibrary, DirectoryOfPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b/c.so", "/a/b/"}, {"c.so", ""}, {"/c.so", "/"}, {"a/b/", "a/b/"}, {"", ""},
    };
    for (const auto& [path, directory] : cases) {
        EXPECT_EQ(hx::getDirectoryOfPath(path), directory) << path;
    }
}

TEST(DynamicLibrary, ExecutableNameAndDirectory) {
    char real[PATH_MAX];
    ASSERT_NE(::realpath("/proc/self/exe", real), nullptr);
    std::string path = "unchanged";
    ASSERT_EQ(hx::getModuleFileName(nullptr, path), 0);
    EXPECT_EQ(path, real);
    std::string directory;
    ASSERT_EQ(hx::getExecutableDirectory(directory), 0);
    EXPECT_EQ(directory + "support_process_test", path);
}

TEST(DynamicLibrary, SearchesBesideTheModuleThenTheExecutableThenThePath) {
    DynamicLibraryHandle anchor = hx::openDynamicLibrary(PROBE_ANCHOR_PATH);
    ASSERT_NE(anchor, nullptr) << hx::getLastErrorText();
    auto anchorAddress = reinterpret_cast<const void* (*)()>(hx::getDynamicLibrarySymbol(anchor, "anchorAddress"));
    ASSERT_NE(anchorAddress, nullptr);

    std::ostringstream errors;
    DynamicLibraryHandle beside = hx::loadDynamicLibrary(anchorAddress(), "probe_beside_module.so", errors, false);
    ASSERT_NE(beside, nullptr);
    EXPECT_STREQ(locationOf(beside), "module");
    EXPECT_TRUE(errors.str().empty());
    std::string name;
    EXPECT_EQ(hx::getModuleFileName(beside, name), 0);
    EXPECT_EQ(hx::getDirectoryOfPath(name), hx::getDirectoryOfPath(PROBE_ANCHOR_PATH));
    EXPECT_TRUE(hx::freeDynamicLibrary(beside));

    // Skipping the module's directory leaves it unfound: its first line is empty, the others explain.
    EXPECT_EQ(hx::loadDynamicLibrary(anchorAddress(), "probe_beside_module.so", errors, true), nullptr);
    const auto skipped = lines(errors.str());
    ASSERT_EQ(skipped.size(), 3U);
    EXPECT_TRUE(skipped[0].empty());
    EXPECT_NE(skipped[1].find("probe_beside_module.so"), std::string::npos);
    EXPECT_NE(skipped[2].find("probe_beside_module.so"), std::string::npos);

    std::ostringstream none;
    DynamicLibraryHandle besideExe = hx::loadDynamicLibrary(nullptr, "probe_beside_exe.so", none, true);
    ASSERT_NE(besideExe, nullptr);
    EXPECT_STREQ(locationOf(besideExe), "executable");
    hx::freeDynamicLibrary(besideExe);

    std::ostringstream missing;
    EXPECT_EQ(hx::loadDynamicLibrary(anchorAddress(), "probe_nowhere.so", missing, false), nullptr);
    const auto attempts = lines(missing.str());
    ASSERT_EQ(attempts.size(), 3U);
    for (const std::string& attempt : attempts) {
        EXPECT_NE(attempt.find("probe_nowhere.so"), std::string::npos) << attempt;
    }
    hx::freeDynamicLibrary(anchor);
}

TEST(DynamicLibrary, BareNameIsLookedForBesideTheExecutableButLoadNeverTriesTheCurrentDirectory) {
    DynamicLibraryHandle handle = hx::openDynamicLibrary("probe_beside_exe.so");
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(locationOf(handle), "executable");
    hx::freeDynamicLibrary(handle);

    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(hx::getDirectoryOfPath(PROBE_ANCHOR_PATH).c_str()), 0);
    DynamicLibraryHandle fromCwd = hx::openDynamicLibrary("probe_beside_module.so");
    std::ostringstream errors;
    DynamicLibraryHandle loaded = hx::loadDynamicLibrary(nullptr, "probe_beside_module.so", errors, true);
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_NE(fromCwd, nullptr);
    EXPECT_STREQ(locationOf(fromCwd), "module");
    hx::freeDynamicLibrary(fromCwd);
    EXPECT_EQ(loaded, nullptr);
}

TEST(DynamicLibrary, ProgramSymbolsComeFromTheExecutableOrTheLocalLibraryOnly) {
    EXPECT_EQ(hx::getProgramSymbol("dovTestProgramExport"), reinterpret_cast<void*>(&dovTestProgramExport));
    EXPECT_EQ(hx::getProgramSymbol("abort"), nullptr);
    EXPECT_EQ(hx::getProgramSymbol("no_such_symbol_anywhere"), nullptr);

    DynamicLibraryHandle probe = hx::openDynamicLibrary(PROBE_SYMBOLS_PATH);
    ASSERT_NE(probe, nullptr) << hx::getLastErrorText();
    auto lookup = reinterpret_cast<void* (*)(const char*)>(hx::getDynamicLibrarySymbol(probe, "probeLookup"));
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup("dovProbeExport"), hx::getDynamicLibrarySymbol(probe, "dovProbeExport"));
    EXPECT_EQ(lookup("dovTestProgramExport"), reinterpret_cast<void*>(&dovTestProgramExport));
    EXPECT_EQ(lookup("abort"), nullptr);
    EXPECT_EQ(hx::getProgramSymbol("dovProbeExport"), nullptr);  // not the executable's, not this module's
    hx::freeDynamicLibrary(probe);
}

}  // namespace
