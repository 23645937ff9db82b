#include "plugins/builtin/cpi/CpiFileContents.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace CPIPerClass;
using Utils::AnyInstructSet;

struct Outcome {
    bool result;
    std::string errors;
};

Outcome run(const std::function<bool()>& action) {
    ::testing::internal::CaptureStderr();
    const bool result = action();
    return {result, ::testing::internal::GetCapturedStderr()};
}

bool addClass(CpiFileContents& contents, const std::string& name, uint32_t mask, uint32_t value, const char* set,
              const std::string& cpu = "*", ProhibitedList prohibited = {}) {
    return contents.AddClass(name, mask, value, std::move(prohibited), set, cpu, true, 4);
}

TEST(CpiFileContents, ClassChecksRunInOrderAndRejectWithTheirMessage) {
    CpiFileContents contents;
    ASSERT_TRUE(contents.AddCpuType("X", {"R32"}));
    struct Case {
        std::function<bool()> add;
        const char* errors;
    } cases[] = {
        {[&] { return addClass(contents, "A", 0x0F, 0x10, "R32", "Nope"); },
         "Unknown Cpu Type: 'Nope' (Any user defined CPU Types must be defined before use)\n"},
        {[&] { return addClass(contents, "A", 0x0F, 0x10, "R32"); }, "ERROR: The Value isn't masked by the Mask\n"},
        {[&] {
             return addClass(contents, "A", 0xF0, 0x10, "R32", "*", {{0x0F, 0x10}});
         },
         "ERROR: The prohibited value isn't masked by the prohibited mask\n"},
        {[&] {
             return addClass(contents, "A", 0xFF00, 0x0100, "R32", "*", {{0x0100, 0}});
         },
         "ERROR: The Value Mask and Prohibited Mask have bits in common.\n"},
        {[&] { return addClass(contents, "Add", 0xF000, 0x1000, "R32", "X"); }, ""},
        {[&] { return addClass(contents, "Add", 0xF000, 0x2000, "R64", "X"); }, ""},
        {[&] { return addClass(contents, "Add", 0xF000, 0x3000, "*", "X"); },
         "ERROR: The same name \"Add\" is used within the same instruction set and CPU type.\n"},
        {[&] { return addClass(contents, "Add", 0xF000, 0x3000, "R32", "*"); },
         "ERROR: The same name \"Add\" is used within the same instruction set and CPU type.\n"},
        {[&] { return addClass(contents, "Add", 0xF000, 0x3000, "R32", "Zyn_Pellon-Kesh"); }, ""},
        {[&] {
             return addClass(contents, "Sub", 0xF0, 0x10, "R32", "X", {{0x3, 0x1}, {0xC, 0x4}});
         },
         ""},
        {[&] {
             return addClass(contents, "Neg", 0xF0, 0x10, "*", "X", {{0xC, 0x4}, {0x3, 0x1}});
         },
         "Error: Instruction class \"Neg\" has the same encoding as \"Sub\" for the same instruction set and cpu "
         "type.\n"},
        {[&] {
             return addClass(contents, "Neg", 0xF0, 0x20, "*", "X", {{0xC, 0x4}, {0x3, 0x1}});
         },
         ""},
        {[&] {
             return addClass(contents, "Rsb", 0xF0, 0x10, "R64", "X", {{0x3, 0x1}, {0xC, 0x4}});
         },
         ""},
        {[&] { return contents.AddMixIn("Add", 0x100, 0x100, "w"); },
         "ERROR: The same name \"Add\" is used for a Mix-In as already exists.\n"},
        {[&] { return contents.AddMixIn("Wide", 0x100, 0x200, "w"); }, "ERROR: The Value isn't masked by the Mask\n"},
        {[&] { return contents.AddMixIn("Wide", 0x100, 0x100, "w"); }, ""},
        {[&] { return addClass(contents, "Wide", 0xF, 0x1, "R64", "Zyn_Pellon-Kesh"); },
         "ERROR: The same name \"Wide\" is used within the same instruction set and CPU type.\n"},
        {[&] { return contents.AddGroup("Wide", {"Add"}, "R32", "X", {}); },
         "ERROR: The same name \"Wide\" is used within the same instruction set and CPU type.\n"},
        {[&] {
             return contents.AddGroup("Alu", {"Add", "Sub"}, "R32", "X", {"Wide"});
         },
         ""},
        {[&] { return contents.AddCpuMapping("core*", "*"); }, "ERROR: Nonsense to MapCPU to * (any) CPU\n"},
        {[&] { return contents.AddCpuMapping("core*", "Y"); },
         "Unknown Cpu Type: 'Y' (Any user defined CPU Types must be defined before use)\n"},
        {[&] {
             return contents.AddCpuType("Y", {"R32", "bad", "R64"});
         },
         "Unknown Instruction Set : 'bad'\n"},
        {[&] { return contents.AddDefaultCpi("Y", "*", 1.0); }, "Unknown Instruction Set : 'Y'\n"},
        {[&] { return contents.AddClassCpi("Add", "R32", "Y", 1.0); },
         "Unknown Cpu Type: 'Y' (Any user defined CPU Types must be defined before use)\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const Outcome outcome = run(c.add);
        EXPECT_EQ(outcome.result, c.errors[0] == '\0') << "case " << index;
        EXPECT_EQ(outcome.errors, c.errors) << "case " << index;
        ++index;
    }
    EXPECT_EQ(contents.classes().size(), 6u);
    EXPECT_EQ(contents.cpuTypes().size(), 1u);
    InstructionClassRecord found;
    ASSERT_TRUE(contents.FindClass("Add", Utils::R64, "X", found));
    EXPECT_EQ(found.value, 0x2000u);
    ASSERT_TRUE(contents.FindClass("Add", AnyInstructSet, "*", found));
    EXPECT_EQ(found.value, 0x1000u);  // the first in list order
    EXPECT_FALSE(contents.FindClass("Add", Utils::Quill, "X", found));
}

TEST(CpiFileContents, MergeRegistersIncludedNamesAgainAndStopsAtAClash) {
    CpiFileContents included;
    ASSERT_TRUE(included.AddCpuType("Fast", {"*"}));
    ASSERT_TRUE(included.AddClass("A", 0xF, 0x1, {}, "R32", "Fast", true, 4));
    ASSERT_TRUE(included.AddClass("B", 0xF, 0x2, {}, "R32", "*", true, 4));
    ASSERT_TRUE(included.AddCpuMapping("cpu0", "Fast"));

    CpiFileContents including;
    EXPECT_FALSE(run([&] { return including.AddDefaultCpi("*", "Fast", 1.0); }).result);
    ASSERT_TRUE(including.MergeIncluded(included));
    EXPECT_TRUE(including.IsKnownCpuType("Fast"));
    EXPECT_EQ(including.names().size(), 2u);
    EXPECT_EQ(including.cpuMappings().size(), 1u);

    CpiFileContents clashing;
    ASSERT_TRUE(clashing.AddClass("B", 0xF, 0x3, {}, "R32", "*", true, 4));
    const Outcome outcome = run([&] { return clashing.MergeIncluded(included); });
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.errors, "ERROR: The same name \"B\" is used within the same instruction set and CPU type.\n");
    EXPECT_EQ(clashing.classes().size(), 2u);  // A stays merged
    EXPECT_TRUE(clashing.cpuMappings().empty());
}

TEST(CpiFileContents, SortPutsGeneralRecordsFirstAndKeepsTheirOrder) {
    CpiFileContents contents;
    ASSERT_TRUE(contents.AddCpuType("X", {"*"}));
    ASSERT_TRUE(contents.AddDefaultCpi("R32", "X", 4));
    ASSERT_TRUE(contents.AddDefaultCpi("*", "*", 1));
    ASSERT_TRUE(contents.AddDefaultCpi("R32", "*", 3));
    ASSERT_TRUE(contents.AddDefaultCpi("*", "X", 2));
    ASSERT_TRUE(contents.AddDefaultCpi("R64", "X", 5));
    ASSERT_TRUE(contents.AddDefaultCpi("R64", "*", 6));
    ASSERT_TRUE(contents.AddDefaultCpi("*", "*", 1));
    const Outcome outcome = run([&] { return contents.SortAndCheckAmbiguity(); });
    ASSERT_TRUE(outcome.result) << outcome.errors;
    std::vector<double> order;
    for (const DefaultCpiRecord& record : contents.defaults()) {
        order.push_back(record.cpi);
    }
    EXPECT_EQ(order, (std::vector<double>{1, 1, 2, 3, 6, 4, 5}));
}

TEST(CpiFileContents, AmbiguousDefaultsAndClassCpisAreReported) {
    CpiFileContents contents;
    ASSERT_TRUE(contents.AddCpuType("X", {"*"}));
    ASSERT_TRUE(contents.AddDefaultCpi("*", "*", 1.0));
    ASSERT_TRUE(contents.AddDefaultCpi("*", "*", 2.0));
    ASSERT_TRUE(contents.AddDefaultCpi("*", "X", 3.0));
    ASSERT_TRUE(contents.AddDefaultCpi("Quill", "*", 3.0));
    Outcome outcome = run([&] { return contents.SortAndCheckAmbiguity(); });
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.errors, "Error: More than one default CPI matching any ISet with any CPU Typename.\n");

    CpiFileContents pairs;
    ASSERT_TRUE(pairs.AddCpuType("X", {"*"}));
    ASSERT_TRUE(pairs.AddDefaultCpi("*", "X", 3.0));
    ASSERT_TRUE(pairs.AddDefaultCpi("Quill", "*", 3.0));
    ASSERT_TRUE(pairs.AddClassCpi("Add", "*", "X", 2.0));
    ASSERT_TRUE(pairs.AddClassCpi("Add", "R64", "*", 2.0));
    ASSERT_TRUE(pairs.AddClassCpi("Sub", "R64", "*", 2.0));
    outcome = run([&] { return pairs.SortAndCheckAmbiguity(); });
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.errors,
              "ERROR: Two defaults for CPI that could apply for CPU \"X\" with the instruction set as Quill\n"
              "ERROR: Two CPI values for Class \"Add\" that could apply for CPU \"X\" with the instruction set as "
              "\"R64\"\n"
              "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above.\n");

    ASSERT_TRUE(pairs.AddDefaultCpi("Quill", "X", 4.0));
    ASSERT_TRUE(pairs.AddClassCpi("Add", "R64", "X", 4.0));
    outcome = run([&] { return pairs.SortAndCheckAmbiguity(); });
    EXPECT_TRUE(outcome.result) << outcome.errors;
}

}  // namespace
