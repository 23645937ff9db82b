/*
 * Tests how instruction classes are arranged into one tree per instruction set, and how an opcode
 * is resolved to a CPI by walking down that tree. Classes enter through add, SortTrees then orders
 * them, and LookupCpi returns the CPI of the deepest class that matches, or the tree's default.
 * Nesting depends on mask, value, prohibited pairs and size. The last test compares lookup with a
 * plain scan over many random classes.
 */
#include "plugins/builtin/cpi/InstructionClassTree.h"

#include <gtest/gtest.h>

#include <random>

#include "plugins/builtin/cpi/CpiFileContents.h"

namespace {

using namespace CPIPerClass;
using Utils::Quill;
using Utils::R32;

// Lets a test leave out the size and the prohibited pairs when it needs only a 4-byte class
// without exclusions.
struct ClassSpec {
    const char* name;
    uint32_t mask;
    uint32_t value;
    double cpi;
    uint32_t size = 4;
    ProhibitedList prohibited = {};
};

void add(CorePerformanceProfile& profile, Utils::EnumInstructSet set, const ClassSpec& c) {
    profile.AddClassNode(set, c.mask, c.value, c.prohibited, c.cpi, c.name, c.size);
}

// B fixes all the bits A fixes, to the same values (0x1200 & 0xF000 is 0x1000), so it belongs
// under A even when A arrives second and has to take over an existing root.
TEST(InstructionClassTree, RefinementNestsWhicheverComesFirst) {
    const ClassSpec outer{"A", 0xF000, 0x1000, 1, 2};
    const ClassSpec inner{"B", 0xFF00, 0x1200, 2, 2};
    for (bool outerFirst : {true, false}) {
        CorePerformanceProfile profile("p");
        add(profile, Quill, outerFirst ? outer : inner);
        add(profile, Quill, outerFirst ? inner : outer);
        profile.SortTrees();
        const InstructionSetTree& tree = profile.tree(Quill);
        ASSERT_EQ(tree.roots.size(), 1u);
        EXPECT_EQ(tree.roots[0].name, "A");
        ASSERT_EQ(tree.roots[0].children.size(), 1u);
        EXPECT_EQ(tree.roots[0].children[0].name, "B");
        // 0x1234 & 0xFF00 is 0x1200, so B answers with 2. 0x1534 matches only A. 0x2000 matches
        // neither and gets the default, which is 1 when none was set.
        EXPECT_EQ(profile.LookupCpi(0x1234, Quill), 2.0);
        EXPECT_EQ(profile.LookupCpi(0x1534, Quill), 1.0);
        EXPECT_EQ(profile.LookupCpi(0x2000, Quill), 1.0);
    }
}

// The same two classes nest in R32, where both have size 4, but stay separate roots in Quill,
// where their sizes differ.
TEST(InstructionClassTree, SizesNeverNestAndRepeatsUpdateOnlyTheCpi) {
    CorePerformanceProfile profile("p");
    add(profile, Quill, {"A", 0xF000, 0x1000, 1, 2});
    add(profile, Quill, {"B", 0xFF00, 0x1200, 2, 4});
    EXPECT_EQ(profile.tree(Quill).roots.size(), 2u);

    add(profile, R32, {"A", 0xF000, 0x1000, 1});
    add(profile, R32, {"B", 0xFF00, 0x1200, 2});
    add(profile, R32, {"Again", 0xF000, 0x1000, 3});
    const InstructionSetTree& tree = profile.tree(R32);
    ASSERT_EQ(tree.roots.size(), 1u);
    EXPECT_EQ(tree.roots[0].name, "A");
    // "Again" has the mask, value and size of A, so it replaces the CPI only; the name and the
    // child B remain.
    EXPECT_EQ(tree.roots[0].cpi, 3.0);
    EXPECT_EQ(tree.roots[0].children.size(), 1u);
    // B sits below A, so the search has to go past the roots.
    EXPECT_TRUE(profile.ContainsClass(R32, InstructionClassRecord{"B", 0xFF00, 0x1200, {}, R32, "*", true, 4}));
    EXPECT_FALSE(profile.ContainsClass(R32, InstructionClassRecord{"C", 0xFF00, 0x1300, {}, R32, "*", true, 4}));
}

TEST(InstructionClassTree, ProhibitedRegionsDecideHolding) {
    CorePerformanceProfile profile("p");
    // Outer holds opcodes 0x1000 to 0x1FFF except those whose 0x0F00 bits are all set. Inside
    // (0x1200) is still covered, while Excluded (0x1F00) falls in the forbidden region and has to
    // become a root.
    add(profile, R32, {"Outer", 0xF000, 0x1000, 1, 4, {{0x0F00, 0x0F00}}});
    add(profile, R32, {"Inside", 0xFF00, 0x1200, 2});
    add(profile, R32, {"Excluded", 0xFF00, 0x1F00, 3});
    profile.SortTrees();
    const InstructionSetTree& tree = profile.tree(R32);
    ASSERT_EQ(tree.roots.size(), 2u);
    EXPECT_EQ(tree.roots[0].name, "Outer");
    ASSERT_EQ(tree.roots[0].children.size(), 1u);
    EXPECT_EQ(tree.roots[0].children[0].name, "Inside");
    EXPECT_EQ(tree.roots[1].name, "Excluded");
    EXPECT_EQ(profile.LookupCpi(0x1F00, R32), 3.0);
    EXPECT_EQ(profile.LookupCpi(0x1200, R32), 2.0);
}

// 0x34 & 0xF0 is 0x30 and 0x34 & 0x0F is 0x04, so both classes match and neither contains the
// other. Sorting puts Right ahead although it was added second, so its CPI of 7 is returned.
TEST(InstructionClassTree, OverlappingSiblingsFirstInOrderWinsAndAreReported) {
    CorePerformanceProfile profile("p");
    add(profile, R32, {"Left", 0xF0, 0x30, 5});
    add(profile, R32, {"Right", 0x0F, 0x04, 7});
    profile.SortTrees();
    EXPECT_EQ(profile.LookupCpi(0x34, R32), 7.0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(profile.CheckOpcode(0x34, R32));
    // 0x30 matches Left alone, so it passes and adds nothing to the captured text.
    EXPECT_TRUE(profile.CheckOpcode(0x30, R32));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: Instruction with opcode:0x34 maps to multiple instruction classes in instruction set \"R32\" "
              "(\"Right\",\"Left\")\n");

    // The same overlap in every tree: "any" checks each with its own size.
    for (int set = 0; set < Utils::kInstructSetCount; ++set) {
        const auto each = static_cast<Utils::EnumInstructSet>(set);
        // 0x34 has no long prefix, so Quill and QXE treat it as a 2-byte opcode and would pass
        // over classes of size 4.
        const uint32_t size = each == Quill || each == Utils::QXE ? 2 : 4;
        add(profile, each, {"L", 0xF0, 0x30, 5, size});
        add(profile, each, {"R", 0x0F, 0x04, 7, size});
    }
    profile.SortTrees();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(profile.CheckOpcode(0x34, Utils::AnyInstructSet));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // R32 is not in this list because its tree already holds the same masks and values as Left and
    // Right, and adding them again keeps the old names.
    for (const char* set : {"\"R64\"", "\"Quill\"", "\"QXE\""}) {
        EXPECT_NE(errors.find(std::string("instruction set ") + set + " (\"R\",\"L\")"), std::string::npos) << errors;
    }
}

TEST(InstructionClassTree, QuillOpcodesReachOnlyClassesOfTheirSize) {
    CorePerformanceProfile profile("p");
    add(profile, Quill, {"Short", 0x0000F000, 0x00004000, 2, 2});
    add(profile, Quill, {"Long", 0xF8000000, 0xF0000000, 3, 4});
    // A zero mask matches every opcode, so size alone keeps short opcodes away from this class.
    add(profile, Quill, {"Loose", 0x00000000, 0x00000000, 9, 4});
    profile.SortTrees();
    EXPECT_EQ(profile.LookupCpi(0x00004770, Quill), 2.0);
    // Long and Loose both match and have the right size; the more specific Long is the one that
    // answers.
    EXPECT_EQ(profile.LookupCpi(0xF0008000, Quill), 3.0);
    EXPECT_EQ(profile.LookupCpi(0x00001234, Quill), 1.0);  // a short opcode passes the size-4 catch-all by
}

TEST(InstructionClassTree, SizeCheckNamesEveryMisfitAndDefaultsCopy) {
    CorePerformanceProfile profile("p");
    // Built by hand because adding through a profile never nests classes of different sizes.
    InstructionClassNode root{0xF000, 0x1000, {}, 1, "Root", {}, 2, {}};
    root.children.push_back({0xFF00, 0x1200, {}, 1, "Wide", {}, 4, {}});
    root.children.push_back({0xFF00, 0x1300, {}, 1, "Fine", {}, 2, {}});
    root.children.push_back({0xFF00, 0x1400, {}, 1, "Wider", {}, 4, {}});
    ::testing::internal::CaptureStderr();
    // The check goes on after the first misfit, so Wide and Wider are both named.
    EXPECT_FALSE(CheckNodeSize(root, root.size, root.name));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: Inst \"Wide\" has size 4 but its root is Inst \"Root\" of size 2.\n"
              "ERROR: Inst \"Wider\" has size 4 but its root is Inst \"Root\" of size 2.\n");

    profile.SetDefaultCpi(2.5, Utils::AnyInstructSet);
    // Set after the default for any set, so that Quill ends with its own 1.5 while R32, R64 and
    // QXE keep 2.5.
    profile.SetDefaultCpi(1.5, Quill);
    add(profile, R32, {"A", 0xF, 0x1, 4});
    const auto copy = CorePerformanceProfile::CopyWithName(profile, "copy");
    // Added after the copy was taken; the copy still has one root, so the two do not share their
    // trees.
    add(profile, R32, {"B", 0xF, 0x2, 4});
    EXPECT_EQ(copy->name(), "copy");
    EXPECT_EQ(copy->tree(R32).defaultCpi, 2.5);
    EXPECT_EQ(copy->tree(Utils::R64).defaultCpi, 2.5);
    EXPECT_EQ(copy->tree(Utils::QXE).defaultCpi, 2.5);
    EXPECT_EQ(copy->tree(Quill).defaultCpi, 1.5);
    EXPECT_EQ(copy->tree(R32).roots.size(), 1u);
}

// The lookup as a plain scan of every level, to hold the indexed one against.
double scanLookup(const InstructionSetTree& tree, uint32_t opcode, uint32_t size) {
    const std::vector<InstructionClassNode>* level = &tree.roots;
    const InstructionClassNode* found = nullptr;
    for (bool roots = true;; roots = false) {
        const InstructionClassNode* next = nullptr;
        for (const InstructionClassNode& node : *level) {
            // Size is compared at the roots only, because children have the size of their root.
            if ((!roots || node.size == size) && node.Matches(opcode)) {
                next = &node;
                break;
            }
        }
        // The walk ends at the first level without a match, so the last class found is the deepest
        // one on the path.
        if (next == nullptr) {
            return found == nullptr ? tree.defaultCpi : found->cpi;
        }
        found = next;
        level = &next->children;
    }
}

TEST(InstructionClassTree, IndexedLookupAgreesWithAScanOfManyOverlappingClasses) {
    // The fixed seed gives the same classes and opcodes on every run, so a failure can be
    // repeated.
    std::minstd_rand random(7);
    const uint32_t masks[] = {0xF000, 0xFF00, 0xF0F0, 0x00FF, 0xFFF0, 0x0F00, 0xF8000000};
    CorePerformanceProfile profile("p");
    for (int i = 0; i < 600; ++i) {
        const uint32_t mask = masks[random() % std::size(masks)];
        ProhibitedList prohibited;
        if (random() % 4 == 0) {
            // The pair uses only low bits that the class mask leaves free, so it carves out part
            // of the class instead of contradicting its fixed bits.
            const uint32_t free = ~mask & 0xFFFF;
            const uint32_t pmask = free & static_cast<uint32_t>(random());
            prohibited.push_back({pmask, pmask & static_cast<uint32_t>(random())});
        }
        const uint32_t size = (mask & 0xFFFF0000) != 0 ? 4 : 2;
        // ANDing with the mask keeps the value inside it, and the second constant thins the bits
        // so that many classes overlap. The CPI i + 2 is different for each class added and never
        // the default 1, so equal CPIs mean that the same class was found.
        add(profile, Quill,
            {"C", mask, mask & static_cast<uint32_t>(random()) & 0xF8F0F0F3, static_cast<double>(i + 2), size,
             prohibited});
    }
    profile.SortTrees();
    for (int i = 0; i < 20000; ++i) {
        // Even rounds limit the opcode to the bits the class values can use, which makes matches
        // frequent; odd rounds try unrestricted opcodes.
        const uint32_t opcode = static_cast<uint32_t>(random()) & (i % 2 == 0 ? 0xF8F0F0F3 : 0xFFFFFFFF);
        const uint32_t size = Utils::GetInstructionSize(opcode, Quill);
        ASSERT_EQ(profile.LookupCpi(opcode, Quill), scanLookup(profile.tree(Quill), opcode, size)) << opcode;
    }
    // A class added after sorting is found before the next sort too.
    add(profile, Quill, {"Late", 0xFFFF, 0x1234, 99, 2});
    // No SortTrees runs between the add and this lookup, so an index built by the earlier sort
    // must not hide the new class.
    EXPECT_EQ(profile.LookupCpi(0x1234, Quill), 99.0);
}

}  // namespace
