/*
 * Checks the free helper functions beneath the CPI parser: instruction set names, instruction
 * sizes, CPU type and prohibited-pair comparison, and paths. Helpers that complain do so on
 * standard error, so those calls run inside errorsOf, which returns the printed text for an exact
 * comparison. The scratch folder is needed only where a real file must exist.
 */
#include "plugins/builtin/cpi/CpiUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "CpiScratch.h"

namespace {

using namespace CPIPerClass;
using namespace CPIPerClass::Utils;

// GoogleTest allows one capture of a stream at a time, so the action must not start its own. An
// exception has to be caught inside the action, or the capture would stay open.
std::string errorsOf(const std::function<void()>& action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
}

TEST(CpiUtils, SetNamesResolveCaseSensitivelyWithTheQuillAlias) {
    EXPECT_EQ(GetInstructSet("R32"), R32);
    EXPECT_EQ(GetInstructSet("R64"), R64);
    EXPECT_EQ(GetInstructSet("Quill"), Quill);
    EXPECT_EQ(GetInstructSet("Q32"), Quill);
    EXPECT_EQ(GetInstructSet("QXE"), QXE);
    EXPECT_EQ(GetInstructSet("*"), AnyInstructSet);
    EXPECT_STREQ(GetInstructSetName(Quill), "Quill");
    EXPECT_STREQ(GetInstructSetName(InvalidInstructSet), "MAX Instruct Set (alias Invalid Instruct Set)");
    for (const char* unknown : {"q32", "quill", "R32 "}) {
        // Starts from a valid set, so the invalid result can come only from the call.
        EnumInstructSet set = R32;
        const std::string errors = errorsOf([&] { set = GetInstructSet(unknown); });
        EXPECT_EQ(set, InvalidInstructSet);
        EXPECT_EQ(errors, "Unknown Instruction Set : '" + std::string(unknown) + "'\n");
    }
}

TEST(CpiUtils, BrokenSetValueIsAnInternalError) {
    const std::string errors = errorsOf([] {
        EXPECT_THROW(GetInstructSetName(static_cast<EnumInstructSet>(9)), std::runtime_error);
        EXPECT_THROW(GetInstructionSize(0u, static_cast<EnumInstructSet>(7)), std::runtime_error);
    });
    // Each of the two calls prints its line before throwing.
    EXPECT_EQ(errors, "Unknown Enum Instruction Set Value\nUnknown Enum Instruction Set Value\n");
}

// The top five bits decide for Quill and QXE: 0xE8000000, 0xF0000000 and 0xF8001234 start with
// 11101, 11110 and 11111 and take 4 bytes. 0xE7FFFFFF starts with 11100 and takes 2. In the other
// sets the size is 4 whatever the opcode.
TEST(CpiUtils, OpcodeSizeFollowsTheLongPrefixes) {
    EXPECT_EQ(GetInstructionSize(0xF0000000u, Quill), 4u);
    EXPECT_EQ(GetInstructionSize(0xE8000000u, QXE), 4u);
    EXPECT_EQ(GetInstructionSize(0xF8001234u, Quill), 4u);
    EXPECT_EQ(GetInstructionSize(0xE7FFFFFFu, Quill), 2u);
    EXPECT_EQ(GetInstructionSize(0x00004770u, Quill), 2u);
    EXPECT_EQ(GetInstructionSize(0x00004770u, R32), 4u);
    EXPECT_EQ(GetInstructionSize(0xF0000000u, R64), 4u);
    EXPECT_EQ(GetInstructionSize(0u, AnyInstructSet), 4u);
    const std::string errors = errorsOf([] { EXPECT_EQ(GetInstructionSize(0u, InvalidInstructSet), 4u); });
    EXPECT_EQ(errors,
              "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:MAX Instruct Set (alias "
              "Invalid Instruct Set)\n");
}

TEST(CpiUtils, ClassSizeFromItsEncoding) {
    const std::string misidentified =
        "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a 32-bit instruction\n";
    // A Quill class counts as 4 bytes when its mask, or a prohibited mask, reaches the upper half.
    // The guess is then withdrawn with a message if no long prefix remains possible: a mask of
    // 0xFFFF0000 with value 0 fixes the prefix at zero, and a pair that forbids 0xF0000000 under
    // 0xF8000000 rules out the class's only prefix.
    struct Case {
        uint32_t mask;
        uint32_t value;
        ProhibitedList prohibited;
        const char* set;
        uint32_t size;
        std::string errors;
    } cases[] = {
        {0x0000FF00, 0x00004700, {}, "Quill", 2, ""},
        {0xF8000000, 0xF0000000, {}, "Quill", 4, ""},
        {0xF8000000, 0xF0000000, {}, "QXE", 4, ""},
        {0xF8000000, 0xF0000000, {{0xF8000000, 0xF0000000}}, "Quill", 2, misidentified},
        {0xFFFF0000, 0x00000000, {}, "Q32", 2, misidentified},
        {0x00000F00, 0x00000100, {{0x00F00000, 0x00100000}}, "Quill", 4, ""},  // a wide prohibited mask
        {0xFFFF0000, 0x00000000, {}, "R64", 4, ""},
        {0x0000FF00, 0x00004700, {}, "*", 4, ""},
        {0x0000FF00,
         0x00004700,
         {},
         "Thumb",
         4,
         "Unknown Instruction Set : 'Thumb'\nCPIPerClass::Utils::GetInstructionSize() called with unknown "
         "Instruction Set:Thumb\n"},
    };
    for (const Case& c : cases) {
        // No row expects 0, so a call that sets nothing is noticed.
        uint32_t size = 0;
        const std::string errors = errorsOf([&] { size = GetInstructionSize(c.mask, c.value, c.prohibited, c.set); });
        EXPECT_EQ(size, c.size) << std::hex << c.mask << " " << c.value << " " << c.set;
        EXPECT_EQ(errors, c.errors) << std::hex << c.mask << " " << c.value << " " << c.set;
    }
}

TEST(CpiUtils, CpuTypesAndProhibitedSets) {
    EXPECT_TRUE(IsBuiltInCpuType("Zyn_Pellon-Tovel"));
    EXPECT_TRUE(IsBuiltInCpuType("Zyn_Pellon-Ulla"));
    EXPECT_FALSE(IsBuiltInCpuType("Zyn_Pellon-ulla"));
    // The wildcard is tested as the first argument; otherwise the whole name must match, not a
    // prefix.
    EXPECT_TRUE(CpuTypeMatches("*", "X"));
    EXPECT_TRUE(CpuTypeMatches("X", "X"));
    EXPECT_FALSE(CpuTypeMatches("X", "XY"));
    EXPECT_TRUE(ProhibitedSetsEqual({{1, 0}, {2, 2}}, {{2, 2}, {1, 0}}));
    EXPECT_FALSE(ProhibitedSetsEqual({{1, 0}}, {{1, 1}}));
    // Order is ignored but repeats count, so one pair does not equal the same pair listed twice.
    EXPECT_FALSE(ProhibitedSetsEqual({{1, 0}}, {{1, 0}, {1, 0}}));
}

TEST(CpiUtils, PathHelpers) {
    // The cut falls at the last separator of either kind, and the other kind stays in the result
    // untouched.
    EXPECT_EQ(GetDirectory("a/b\\c.cpi"), "a/b");
    EXPECT_EQ(GetDirectory("a\\b/c.cpi"), "a\\b");
    EXPECT_EQ(GetDirectory("c.cpi"), "");
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_EQ(JoinPath("dir", "f.cpi"), "dir" + separator + "f.cpi");
    // An empty folder still gets a separator, so the result is not the bare file name.
    EXPECT_EQ(JoinPath("", "f.cpi"), separator + "f.cpi");

    cpi_test::ScratchFiles files;
    const std::string file = files.write("exists.cpi", "# nothing\n");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(files.root().string()));
    EXPECT_FALSE(FileExists((files.root() / "missing.cpi").string()));
}

}  // namespace
