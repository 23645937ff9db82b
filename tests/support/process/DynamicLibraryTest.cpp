#include "support/process/DynamicLibrary.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "interfaces/Export.h"
#include "os/DynamicLibrary.h"

extern "C" DOV_API int dovTestProgramExport() {
    return 7;
}

namespace {

using hx::DynamicLibraryHandle;

// A probe library's file name.
std::string probe(const char* name) {
    return std::string(name) + PROBE_SUFFIX;
}

// A path written with this platform's separator in place of '/'.
std::string native(std::string path) {
    for (char& c : path) {
        c = c == '/' ? os::kPathSeparator : c;
    }
    return path;
}

// The attempts that loadDynamicLibrary reported, one per line it wrote. The system's texts on Windows end in a line
// end of their own, which the loader keeps and follows with its own.
std::vector<std::string> attempts(const std::string& report) {
    std::vector<std::string> result;
    std::string text = report;
    for (size_t at = text.find("\r\n\n"); at != std::string::npos; at = text.find("\r\n\n")) {
        text.replace(at, 3, "\n");
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// Whether an attempt's text tells of a failure to load name. The POSIX loader's texts name the file; the system's
// texts on Windows name no file.
bool tellsOfFailure(const std::string& attempt, [[maybe_unused]] const std::string& name) {
#ifdef _WIN32
    return !attempt.empty();
#else
    return attempt.find(name) != std::string::npos;
#endif
}

const char* locationOf(DynamicLibraryHandle handle) {
    auto location = reinterpret_cast<const char* (*)()>(hx::getDynamicLibrarySymbol(handle, "probeLocation"));
    return location != nullptr ? location() : "";
}

TEST(DynamicLibrary, EmptyAndNullAreRefusedWithoutThePlatform) {
    EXPECT_EQ(hx::openDynamicLibrary(""), nullptr);
    EXPECT_FALSE(hx::freeDynamicLibrary(nullptr));
    EXPECT_EQ(hx::getDynamicLibrarySymbol(nullptr, "probeLocation"), nullptr);
}

TEST(DynamicLibrary, ErrorTexts) {
    EXPECT_EQ(hx::getErrorText(123456), "Failed to translate error");
    const std::string missing = native("/nonexistent/dir/lib") + PROBE_SUFFIX;
    EXPECT_EQ(hx::openDynamicLibrary(missing), nullptr);
#ifdef _WIN32
    // The system's own texts, as it gives them, line end included.
    constexpr int kFileNotFound = 2;
    const std::string known = hx::getErrorText(kFileNotFound);
    EXPECT_NE(known, "Failed to translate error");
    EXPECT_EQ(known.substr(known.size() - 2), "\r\n");
    const std::string loadError = hx::getLastErrorText();
    EXPECT_NE(loadError, "Failed to translate error");
    EXPECT_EQ(loadError.substr(loadError.size() - 2), "\r\n");
#else
    EXPECT_EQ(hx::getErrorText(ENOENT), std::strerror(ENOENT));
    EXPECT_NE(hx::getLastErrorText().find(missing), std::string::npos);
#endif
}

TEST(DynamicLibrary, DirectoryOfPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b/c.so", "/a/b/"}, {"c.so", ""}, {"/c.so", "/"}, {"a/b/", "a/b/"}, {"", ""},
    };
    for (const auto& [path, directory] : cases) {
        EXPECT_EQ(hx::getDirectoryOfPath(native(path)), native(directory)) << path;
    }
}

TEST(DynamicLibrary, ExecutableNameAndDirectory) {
    std::string path = "unchanged";
    ASSERT_EQ(hx::getModuleFileName(nullptr, path), 0);
#ifdef _WIN32
    const std::string program = "support_process_test.exe";
#else
    char real[PATH_MAX];
    ASSERT_NE(::realpath("/proc/self/exe", real), nullptr);
    EXPECT_EQ(path, real);
    const std::string program = "support_process_test";
#endif
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    std::string directory;
    ASSERT_EQ(hx::getExecutableDirectory(directory), 0);
    EXPECT_EQ(directory + program, path);
}

TEST(DynamicLibrary, SearchesBesideTheModuleThenTheExecutableThenThePath) {
    DynamicLibraryHandle anchor = hx::openDynamicLibrary(PROBE_ANCHOR_PATH);
    ASSERT_NE(anchor, nullptr) << hx::getLastErrorText();
    auto anchorAddress = reinterpret_cast<const void* (*)()>(hx::getDynamicLibrarySymbol(anchor, "anchorAddress"));
    ASSERT_NE(anchorAddress, nullptr);

    std::ostringstream errors;
    DynamicLibraryHandle beside = hx::loadDynamicLibrary(anchorAddress(), probe("probe_beside_module"), errors, false);
    ASSERT_NE(beside, nullptr);
    EXPECT_STREQ(locationOf(beside), "module");
    EXPECT_TRUE(errors.str().empty());
    std::string name;
    EXPECT_EQ(hx::getModuleFileName(beside, name), 0);
    EXPECT_TRUE(
        std::filesystem::equivalent(name, hx::getDirectoryOfPath(PROBE_ANCHOR_PATH) + probe("probe_beside_module")))
        << name;
    EXPECT_TRUE(hx::freeDynamicLibrary(beside));

    // Skipping the module's directory leaves it unfound: its first line is empty, the others explain.
    EXPECT_EQ(hx::loadDynamicLibrary(anchorAddress(), probe("probe_beside_module"), errors, true), nullptr);
    const auto skipped = attempts(errors.str());
    ASSERT_EQ(skipped.size(), 3U) << errors.str();
    EXPECT_TRUE(skipped[0].empty());
    EXPECT_TRUE(tellsOfFailure(skipped[1], probe("probe_beside_module"))) << skipped[1];
    EXPECT_TRUE(tellsOfFailure(skipped[2], probe("probe_beside_module"))) << skipped[2];

    std::ostringstream none;
    DynamicLibraryHandle besideExe = hx::loadDynamicLibrary(nullptr, probe("probe_beside_exe"), none, true);
    ASSERT_NE(besideExe, nullptr);
    EXPECT_STREQ(locationOf(besideExe), "executable");
    hx::freeDynamicLibrary(besideExe);

    std::ostringstream missing;
    EXPECT_EQ(hx::loadDynamicLibrary(anchorAddress(), probe("probe_nowhere"), missing, false), nullptr);
    const auto tried = attempts(missing.str());
    ASSERT_EQ(tried.size(), 3U) << missing.str();
    for (const std::string& attempt : tried) {
        EXPECT_TRUE(tellsOfFailure(attempt, probe("probe_nowhere"))) << attempt;
    }
    hx::freeDynamicLibrary(anchor);
}

TEST(DynamicLibrary, BareNameIsLookedForBesideTheExecutableButLoadNeverTriesTheCurrentDirectory) {
    DynamicLibraryHandle handle = hx::openDynamicLibrary(probe("probe_beside_exe"));
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(locationOf(handle), "executable");
    hx::freeDynamicLibrary(handle);

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(hx::getDirectoryOfPath(PROBE_ANCHOR_PATH));
    DynamicLibraryHandle fromCwd = hx::openDynamicLibrary(probe("probe_beside_module"));
    std::ostringstream errors;
    DynamicLibraryHandle loaded = hx::loadDynamicLibrary(nullptr, probe("probe_beside_module"), errors, true);
    std::filesystem::current_path(previous);
    ASSERT_NE(fromCwd, nullptr);
    EXPECT_STREQ(locationOf(fromCwd), "module");
    hx::freeDynamicLibrary(fromCwd);
#ifdef _WIN32
    // The system's own search for a bare name includes the current directory.
    hx::freeDynamicLibrary(loaded);
#else
    EXPECT_EQ(loaded, nullptr);
#endif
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
