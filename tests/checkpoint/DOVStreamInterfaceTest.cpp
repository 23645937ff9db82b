/*
 * Exercises a stream interface whose streams are files in one directory, named by prefix, hyphen
 * and stream name. Open returns an integer handle for the later transfers, and -1 reports a
 * refusal or failure. Some errors show at open and others only at the first transfer; the
 * whole-stream helpers turn both into a single false. Each test declares its temporary directory
 * before the streams, so the directory is destroyed last.
 */
#include "checkpoint/DOVStreamInterface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "checkpoint/TempDirectory.h"

namespace {

using cp::StreamMode;

TEST(DOVStreamInterface, StreamsAreFilesNamedByPrefixAndName) {
    TempDirectory dir;
    dov::DOVStreamInterface streams(dir.string(), "SIMULATIONENGINE");
    EXPECT_EQ(nubix::obtain<cp::StreamInterface>(&streams), &streams);
    // Revision 1 is refused here, while the same name with revision 0 yields the streams object
    // when asked through the registry below.
    EXPECT_EQ(streams.ObtainInterface("StreamInterface0", 1, nullptr), nullptr);
    nubix::RQInterface* registry = streams.ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(streams.ObtainInterface("nubix.RQInterface", 0, nullptr), registry);
    EXPECT_EQ(registry->ObtainInterface("StreamInterface0", 0, nullptr), &streams);

    int32_t first = streams.open("cpu0.regs", StreamMode::Write);
    int32_t second = streams.open("root", StreamMode::Write);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(streams.write(first, "abc", 3), 3);
    // Written through at once: visible before the close.
    EXPECT_EQ(dir.read("SIMULATIONENGINE-cpu0.regs"), "abc");
    streams.close(first);
    EXPECT_EQ(streams.write(first, "x", 1), -1);
    // Closing a handle a second time has no effect on the others, and its number is not reused:
    // the next open returns 2, not 0.
    streams.close(first);
    EXPECT_EQ(streams.open("root", StreamMode::Append), 2);
    EXPECT_EQ(streams.write(2, "more", 4), 4);
    // An empty write gives 0, which differs from the -1 of a closed handle.
    EXPECT_EQ(streams.write(second, "", 0), 0);

    // Opening for writing empties the file even when nothing is written, so the earlier "abc" is
    // gone. Append keeps the content, so "12" and "34" from two separate opens add up to "1234".
    int32_t truncating = streams.open("cpu0.regs", StreamMode::Write);
    streams.close(truncating);
    EXPECT_EQ(dir.read("SIMULATIONENGINE-cpu0.regs"), "");
    int32_t appending = streams.open("cpu0.regs", StreamMode::Append);
    streams.write(appending, "12", 2);
    streams.close(appending);
    appending = streams.open("cpu0.regs", StreamMode::Append);
    streams.write(appending, "34", 2);
    streams.close(appending);
    EXPECT_EQ(dir.read("SIMULATIONENGINE-cpu0.regs"), "1234");
}

TEST(DOVStreamInterface, RefusesUnsafeNamesLocationsAndModes) {
    TempDirectory dir;
    dov::DOVStreamInterface streams(dir.string(), "p");
    // Covers upper case with underscore, slash, hyphen, space and backslash. Dots by themselves
    // are fine, as "cpu0.regs" shows above.
    for (const char* name : {"State_1", "a/b", "a-b", "a b", "..\\x"}) {
        EXPECT_EQ(streams.open(name, StreamMode::Write), -1) << name;
    }
    EXPECT_EQ(streams.open(nullptr, StreamMode::Write), -1);
    EXPECT_EQ(streams.open("ok", static_cast<StreamMode>(3)), -1);
    // Must come before the next open: refused calls leave no file behind, whereas the empty name
    // is accepted and creates "p-".
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_GE(streams.open("", StreamMode::Write), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "p-"));

    // The explicit length of 3 keeps the NUL and what follows it. Built from the bare literal, the
    // added string would be empty and the directory a valid one.
    const std::string withNul = dir.string() + std::string("\0/x", 3);
    const struct {
        std::string directory;
        std::string prefix;
    } locations[] = {{"", "p"},
                     {withNul, "p"},
                     {dir.string(), "a/b"},
                     {dir.string(), "a\\b"},
                     {dir.string(), std::string("a\0b", 3)}};
    for (const auto& location : locations) {
        // Construction does not report a bad directory or prefix; the refusal appears when a
        // stream is opened.
        dov::DOVStreamInterface refused(location.directory, location.prefix);
        EXPECT_EQ(refused.open("root", StreamMode::Write), -1) << location.prefix;
    }
}

TEST(DOVStreamInterface, ReadsInPiecesAndReportsFailures) {
    TempDirectory dir;
    dir.write("p-big", std::string(2500, 'z'));
    dov::DOVStreamInterface streams(dir.string(), "p");
    int32_t handle = streams.open("big", StreamMode::Read);
    char buffer[1024];
    EXPECT_EQ(streams.read(handle, buffer, 1024), 1024);
    EXPECT_EQ(streams.read(handle, buffer, 1024), 1024);
    // The file's 2500 bytes arrive as 1024 + 1024 + 452, and the read after that returns 0 for the
    // end of the stream.
    EXPECT_EQ(streams.read(handle, buffer, 1024), 452);
    EXPECT_EQ(streams.read(handle, buffer, 1024), 0);
    // The limit is exclusive: a count equal to kMaxTransfer is an error even at the end of the
    // stream, where a smaller read gives 0.
    EXPECT_EQ(streams.read(handle, buffer, cp::StreamInterface::kMaxTransfer), -1);
    EXPECT_EQ(streams.write(handle, buffer, cp::StreamInterface::kMaxTransfer), -1);
    // Writing into a stream opened for reading is an error, not "no progress".
    EXPECT_EQ(streams.write(handle, buffer, 1), -1);
    EXPECT_EQ(streams.read(99, buffer, 1), -1);

    // A missing file still yields a handle in read mode, so callers learn of it from the first
    // read and not from open.
    int32_t missing = streams.open("missing", StreamMode::Read);
    EXPECT_GE(missing, 0);
    EXPECT_EQ(streams.read(missing, buffer, 1), -1);

    std::istringstream in("old");
    // A failed read leaves the destination's old text in place, and a successful one replaces it.
    EXPECT_FALSE(cp::readWholeStream(streams, "missing", in));
    EXPECT_EQ(in.str(), "old");
    EXPECT_TRUE(cp::readWholeStream(streams, "big", in));
    EXPECT_EQ(in.str(), std::string(2500, 'z'));

    // A directory in place of the file opens but cannot be read.
    std::filesystem::create_directory(dir.path() / "p-dir");
    EXPECT_FALSE(cp::readWholeStream(streams, "dir", in));
    // Fails although there is no content to write, so an empty write still depends on the file
    // itself being usable.
    EXPECT_FALSE(cp::writeWholeStream(streams, "dir", ""));
}

TEST(DOVStreamInterface, WholeStreamWritesReportAFullDevice) {
    TempDirectory dir;
    dov::DOVStreamInterface streams(dir.string(), "p");
    EXPECT_TRUE(cp::writeWholeStream(streams, "root", "content"));
    EXPECT_EQ(dir.read("p-root"), "content");
    EXPECT_TRUE(cp::writeWholeStream(streams, "root", ""));
    EXPECT_EQ(dir.read("p-root"), "");
    EXPECT_FALSE(cp::writeWholeStream(streams, "Bad", "x"));

    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full, the POSIX full device";
    }
    std::filesystem::create_symlink("/dev/full", dir.path() / "p-full");
    // Every write to this device fails for lack of space. The helper must notice that even for a
    // few bytes that a buffer could have held back.
    EXPECT_FALSE(cp::writeWholeStream(streams, "full", "a few bytes that never reach the device"));
    int32_t handle = streams.open("full", StreamMode::Write);
    EXPECT_EQ(streams.write(handle, "x", 1), -1);
}

}  // namespace
