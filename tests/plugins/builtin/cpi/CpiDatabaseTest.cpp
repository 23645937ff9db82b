#include "plugins/builtin/cpi/CpiDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <filesystem>

#include "CpiScratch.h"
#include "host/DecimalCommaLocale.h"
#include "os/Environment.h"
#include "plugins/builtin/cpi/CpiParser.h"
#include "support/util/Environment.h"

namespace {

using namespace CPIPerClass;
using cpi_test::ScratchFiles;
using Utils::Quill;
using Utils::R32;

struct Built {
    bool parsed = false;
    bool built = false;
    std::string errors;
    std::string output;
    std::unique_ptr<CpiDatabase> database = std::make_unique<CpiDatabase>();
};

Built build(const std::string& path) {
    Built result;
    ::testing::internal::CaptureStderr();
    CPIPerClassParser parser;
    result.parsed = parser.ParseFile(path.c_str(), nullptr) == 0;
    result.built = result.parsed && result.database->Build(parser.contents());
    result.errors = ::testing::internal::GetCapturedStderr();
    return result;
}

Built buildText(const ScratchFiles& files, const std::string& text) {
    return build(files.write("test.cpi", text));
}

// A top file beside two of its includes, one include found only from the working folder and one only below
// KTLIB_HOME, which includes a file beside itself.
void writeProject(const ScratchFiles& files) {
    files.write("work/add.cpi", "DefineClass Add Mask=0x0000F000 Value=0x00001000 ISet=R32\n", true);
    files.write("top/sub.cpi", "DefineClass Sub Mask=0x0000F000 Value=0x00002000 ISet=R32\n", true);
    files.write("lib/quill/push.cpi",
                "Include FilePath=load.cpi\n"
                "DefineClass Push Mask=0xFE00 Value=0xB400 ISet=Q32\n"
                "DefineCpi Push ISet=Quill Cpi=0.5\n",
                true);
    files.write("lib/quill/load.cpi", "DefineClass Load Mask=0x0000F000 Value=0x00003000 ISet=R32\n", true);
    files.write("top/top.cpi",
                "# CPI figures of the test cores\n"
                "DefineCpuType FastCore ISets=R32,Quill\n"
                "Include FilePath=add.cpi\n"
                "Include FilePath=sub.cpi\n"
                "Include FilePath=quill\\push.cpi\n"
                "Defaults ISet=* Cpi=1.5\n"
                "Defaults ISet=R32 Cpi=2 CpuType=FastCore\n"
                "DefineMixIn Wide Mask=0x00010000 Value=0x00010000 Suffix=w\n"
                "DefineGroup Alu ISet=R32 Classes=Add,Sub Mix=Wide\n"
                "DefineCpi Alu ISet=R32 Cpi=3\n"
                "DefineCpi Alu_w ISet=R32 Cpi=4.25\n"
                "DefineCpi Load ISet=R32 Cpi=6 CpuType=FastCore\n"
                "MapCpu top.core* ToCpuType=FastCore\n",
                true);
}

void expectProjectCpis(const CpiDatabase& database) {
    ::testing::internal::CaptureStdout();
    const std::optional<std::string> mapped = database.FindCpuMapping("top.core0");
    EXPECT_FALSE(database.FindCpuMapping("other.core0"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "CPIPerClassPlugin:top.core0 matched top.core* (mapped to FastCore)\n");
    ASSERT_EQ(mapped, "FastCore");
    const CorePerformanceProfile& fast = database.SelectProfile(*mapped);
    EXPECT_EQ(fast.name(), "FastCore");
    EXPECT_EQ(fast.LookupCpi(0x00001234, R32), 3.0);
    EXPECT_EQ(fast.LookupCpi(0x00011234, R32), 4.25);
    EXPECT_EQ(fast.LookupCpi(0x00012000, R32), 4.25);
    EXPECT_EQ(fast.LookupCpi(0x00003000, R32), 6.0);
    EXPECT_EQ(fast.LookupCpi(0x00004000, R32), 2.0);
    EXPECT_EQ(fast.LookupCpi(0x0000B401, Quill), 0.5);
    EXPECT_EQ(fast.LookupCpi(0x00004770, Quill), 1.5);
    EXPECT_EQ(fast.LookupCpi(0x00004770, Utils::R64), 1.5);

    const CorePerformanceProfile& other = database.SelectProfile("Zyn_Pellon-Kesh");
    EXPECT_EQ(other.name(), CpiDatabase::kDefaultProfileName);
    EXPECT_EQ(other.LookupCpi(0x00003000, R32), 1.5);
    EXPECT_EQ(other.LookupCpi(0x00002000, R32), 3.0);
    EXPECT_EQ(other.LookupCpi(0x0000B5FF, Quill), 0.5);
}

TEST(CpiDatabase, RealFilesGiveTheirCpisInAnyLocale) {
    const ScratchFiles files;
    writeProject(files);
    std::filesystem::current_path(files.root() / "work");
    ASSERT_TRUE(hx::setEnVar("KTLIB_HOME", (files.root() / "lib").string().c_str()));

    const std::string top = (files.root() / "top" / "top.cpi").string();
    Built built = build(top);
    ASSERT_TRUE(built.built) << built.errors;
    EXPECT_EQ(built.errors, "");
    expectProjectCpis(*built.database);

    dovtest::DecimalCommaLocale locale(files.root());
    if (!locale.active()) {
        GTEST_SKIP() << dovtest::kNoDecimalCommaLocale;
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    built = build(top);
    locale.leave();
    ASSERT_TRUE(os::unsetEnvironment("KTLIB_HOME"));
    ASSERT_TRUE(built.built) << built.errors;
    expectProjectCpis(*built.database);
}

TEST(CpiDatabase, DefaultsApplyFromGeneralToSpecific) {
    const ScratchFiles files;
    Built built = buildText(files, "Defaults ISet=* Cpi=2\n");
    ASSERT_TRUE(built.built) << built.errors;
    EXPECT_TRUE(built.database->profiles().empty());
    for (int set = 0; set < Utils::kInstructSetCount; ++set) {
        EXPECT_EQ(built.database->defaultProfile().tree(static_cast<Utils::EnumInstructSet>(set)).defaultCpi, 2.0);
    }

    built = buildText(files, "DefineCpuType X ISets=*\n"
                             "Defaults ISet=R32 Cpi=4 CpuType=X\n"
                             "Defaults ISet=R32 Cpi=3\n"
                             "Defaults ISet=* Cpi=5 CpuType=X\n"
                             "Defaults ISet=R32 Cpi=4 CpuType=X\n");
    ASSERT_TRUE(built.built) << built.errors;
    const CorePerformanceProfile& x = built.database->SelectProfile("X");
    EXPECT_EQ(x.tree(R32).defaultCpi, 4.0);
    EXPECT_EQ(x.tree(Quill).defaultCpi, 5.0);
    EXPECT_EQ(built.database->defaultProfile().tree(R32).defaultCpi, 3.0);
    EXPECT_EQ(built.database->defaultProfile().tree(Quill).defaultCpi, 1.0);
}

TEST(CpiDatabase, ClassCpisWinOverGroupCpis) {
    const ScratchFiles files;
    const Built built = buildText(files, "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32\n"
                                         "DefineClass Sub Mask=0xF0 Value=0x20 ISet=R32\n"
                                         "DefineGroup Alu ISet=R32 Classes=Add,Sub\n"
                                         "DefineCpi Alu ISet=R32 Cpi=2\n"
                                         "DefineCpi Add ISet=R32 Cpi=7\n"
                                         "DefineCpi Add ISet=R32 Cpi=8\n"
                                         "DefineCpuType Y ISets=*\n"
                                         "DefineCpi Sub ISet=R32 Cpi=9 CpuType=Y\n");
    ASSERT_TRUE(built.built) << built.errors;
    const CorePerformanceProfile& any = built.database->defaultProfile();
    EXPECT_EQ(any.LookupCpi(0x10, R32), 8.0);
    EXPECT_EQ(any.LookupCpi(0x20, R32), 2.0);
    const CorePerformanceProfile& y = built.database->SelectProfile("Y");
    EXPECT_EQ(y.LookupCpi(0x10, R32), 8.0);  // copied from the default when the Y record created it
    EXPECT_EQ(y.LookupCpi(0x20, R32), 9.0);
}

// Files that parse but do not build; each fails with exactly these lines and at once.
struct BadBuild {
    const char* name;
    const char* text;
    const char* errors;
};

const BadBuild kBadBuilds[] = {
    {"undefined_class", "DefineCpi Nothing ISet=R32 Cpi=2\n",
     "ERROR: Instruction Class or Group 'Nothing' has no definition, when Instruction Set is 'R32' and the CPU Type "
     "is 'Default Zyn Core'.\n"},
    {"class_of_another_set", "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32\nDefineCpi Add ISet=* Cpi=2\n",
     "ERROR: Instruction Class or Group 'Add' has no definition, when Instruction Set is 'R64' and the CPU Type "
     "is 'Default Zyn Core'.\n"},
    {"group_member_undefined", "DefineGroup Alu ISet=R32 Classes=Add\nDefineCpi Alu ISet=R32 Cpi=2\n",
     "ERROR: Instruction Class 'Add' has no definition, when Instruction Set is 'R32' and the CPU Type is "
     "'Default Zyn Core'.\n"},
    {"cyclic_groups",
     "DefineGroup A ISet=R32 Classes=B\nDefineGroup B ISet=R32 Classes=A\nDefineCpi A ISet=R32 Cpi=2\n",
     "ERROR: Circular dependency detected: A contains B contains A\n"
     "ERROR: Instruction Group 'A' could not be expanded, Instruction Set is 'R32' and the CPU Type is 'Default Zyn "
     "Core'.\n"},
    {"witness_of_disjoint_prohibitions",
     "DefineClass K Mask=0xF000 Value=0x1000 ISet=R32 ProhibitedMask=0xF0 ProhibitedValue=0x10 "
     "ProhibitedMask=0x0F ProhibitedValue=0x01\n"
     "DefineClass O Mask=0x00FF Value=0x00EE ISet=R32\n"
     "DefineCpi K ISet=R32 Cpi=2\nDefineCpi O ISet=R32 Cpi=3\n",
     "ERROR: Instruction with opcode:0x10ee maps to multiple instruction classes in instruction set \"R32\" "
     "(\"O\",\"K\")\n"},
    {"witness_of_overlapping_prohibitions",
     "DefineClass K Mask=0xF00 Value=0x100 ISet=R32 ProhibitedMask=0x3 ProhibitedValue=0x1 "
     "ProhibitedMask=0x6 ProhibitedValue=0x2\n"
     "DefineClass O Mask=0x7 Value=0x4 ISet=R32\n"
     "DefineCpi K ISet=R32 Cpi=2\nDefineCpi O ISet=R32 Cpi=3\n",
     "ERROR: Instruction with opcode:0x104 maps to multiple instruction classes in instruction set \"R32\" "
     "(\"O\",\"K\")\n"},
    {"class_without_witness",
     "DefineClass Never Mask=0 Value=0 ISet=R32 ProhibitedMask=0xFFFFFFFF ProhibitedValue=5 "
     "ProhibitedMask=0xFFFFFFFF ProhibitedValue=6 ProhibitedMask=1 ProhibitedValue=0 ProhibitedMask=1 "
     "ProhibitedValue=1\n",
     "ERROR: Couldn't find an opcode which could match this instruction.\n"},
    {"class_excluding_itself",
     "DefineClass Never Mask=0xF000 Value=0x1000 ISet=R32 ProhibitedMask=3 ProhibitedValue=0 ProhibitedMask=3 "
     "ProhibitedValue=1 ProhibitedMask=3 ProhibitedValue=2 ProhibitedMask=3 ProhibitedValue=3\n",
     "ERROR: Couldn't find an opcode which could match this instruction.\n"},
};

class CpiDatabaseBadBuilds : public ::testing::TestWithParam<BadBuild> {};

TEST_P(CpiDatabaseBadBuilds, PrintExactlyTheirErrors) {
    const ScratchFiles files;
    const BadBuild& bad = GetParam();
    const auto start = std::chrono::steady_clock::now();
    const Built built = buildText(files, bad.text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(built.parsed) << built.errors;
    EXPECT_FALSE(built.built);
    EXPECT_EQ(built.errors, bad.errors);
}

INSTANTIATE_TEST_SUITE_P(Table, CpiDatabaseBadBuilds, ::testing::ValuesIn(kBadBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CpiDatabase, DoublingGroupsExpandAndMixAtOnce) {
    const ScratchFiles files;
    std::string text = "DefineClass C Mask=0xFF Value=0x01 ISet=R32\n"
                       "DefineClass D Mask=0xFF Value=0x02 ISet=R32\n"
                       "DefineMixIn M Mask=0x100 Value=0x100 Suffix=m\n"
                       "DefineGroup G0 ISet=R32 Classes=C,D,C\n";
    constexpr int kGroups = 60;
    for (int i = 1; i < kGroups; ++i) {
        text += "DefineGroup G" + std::to_string(i) + " ISet=R32 Classes=G" + std::to_string(i - 1) + ",G" +
                std::to_string(i - 1) + (i == kGroups - 1 ? " Mix=M" : "") + "\n";
    }
    text += "DefineCpi G59 ISet=R32 Cpi=3\nDefineCpi G59_m ISet=R32 Cpi=5\n";
    const auto start = std::chrono::steady_clock::now();
    const Built built = buildText(files, text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(built.built) << built.errors;
    const CorePerformanceProfile& profile = built.database->defaultProfile();
    EXPECT_EQ(profile.LookupCpi(0x01, R32), 3.0);
    EXPECT_EQ(profile.LookupCpi(0x02, R32), 3.0);
    EXPECT_EQ(profile.LookupCpi(0x101, R32), 5.0);
    EXPECT_EQ(profile.LookupCpi(0x03, R32), 1.0);
}

TEST(CpiDatabase, EndlessGroupNestingIsCut) {
    const ScratchFiles files;
    std::string text = "DefineClass C Mask=0xFF Value=0x01 ISet=R32\nDefineGroup G0 ISet=R32 Classes=C\n";
    for (int i = 1; i <= 70; ++i) {
        text += "DefineGroup G" + std::to_string(i) + " ISet=R32 Classes=G" + std::to_string(i - 1) + "\n";
    }
    text += "DefineCpi G70 ISet=R32 Cpi=3\n";
    const Built built = buildText(files, text);
    EXPECT_FALSE(built.built);
    std::string chain = "G70";
    for (int i = 69; i >= 5; --i) {
        chain += " contains G" + std::to_string(i);
    }
    EXPECT_EQ(built.errors,
              "ERROR: Aparently endless group indirection detected: " + chain +
                  "\nERROR: Instruction Group 'G70' could not be expanded, Instruction Set is 'R32' and the CPU Type "
                  "is 'Default Zyn Core'.\n");
}

TEST(CpiDatabase, WildcardsMatchRunsOfAnyLength) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"cpu*", "cpu0", true},
        {"cpu*", "cpu", true},
        {"*core", "big.core", true},
        {"*core", "core0", false},
        {"a*b*c", "axbyc", true},
        {"a*b*c", "axbycd", false},
        {"*0", "cluster0.cpu0", true},
        {"a*bc", "abc", true},
        {"ab*bc", "abc", false},
        {"core", "core", true},
        {"core", "core0", false},
        {"", "", true},
        {"", "x", false},
        {"*", "", true},
        {"**", "anything", true},
        {"*.cpu*", "top.cluster.cpu3", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CpiDatabase::MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

}  // namespace
