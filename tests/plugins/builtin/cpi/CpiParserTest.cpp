/*
 * Feeds small CPI files to the parser and checks the returned status, the parsed contents and the
 * text it prints. Faulty inputs sit in a table that drives one parameterised test; separate tests
 * cover unreadable paths, line endings, nested includes, the reach of CPU types, and mix-ins. A
 * test writes its files through a ScratchFiles, hands the returned path to parseFile, and gets
 * back a Parsed holding the status, both captured streams and the parser. Contents are read
 * through that parser, so a test that expects success asserts status 0 before it looks at them.
 */
#include "plugins/builtin/cpi/CpiParser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "CpiScratch.h"
#include "os/Environment.h"
#include "support/util/Environment.h"

namespace {

using cpi_test::parseFile;
using cpi_test::ScratchFiles;
using cpi_test::substitute;

// Each bad file fails with exactly these lines on standard error; "{f}" stands for the file's path and "{d}" for
// its folder.
struct BadFile {
    // Serves as both the file stem and the GoogleTest parameter name, so it must be unique in the
    // table and use only letters, digits and underscores. The row include_itself also spells its
    // own file name inside its text, so renaming it means changing both.
    const char* name;
    // Only "{d}" is filled in here, before the file is written. Line ends go to disk exactly as
    // typed, which is how cpi_without_attributes gets its single "\r\n".
    const char* text;
    // Compared as one whole string, so the order and number of messages matter as much as their
    // words. "{/}" may appear here too.
    const char* errors;
};

const BadFile kBadFiles[] = {
    {"comment_after_statement", "Defaults ISet=* Cpi=2 # note\nDefaults ISet=* Cpi=3\n",
     "ERROR [{f}, Line:1] Syntax Error: Unexpected token\n"
     "ERROR [{f}, Line:1] \"Defaults ISet=* Cpi=2 # note\" Should have attributes ISet and Cpi with optional "
     "attribute CpuType.\n"
     "ERROR [{f}, Line:1] \"Defaults ISet=* Cpi=2 # note\" Line Contains Errors\n"},
    {"unknown_keyword", "# fine\n\n  \t\nDefaults ISet=* Cpi=2\n  Frobnicate x=1\n",
     "ERROR [{f}, Line:5] \"  Frobnicate x=1\" Line Contains Errors\n"},
    {"cpi_without_name", "DefineCpi\n",
     "ERROR [{f}, Line:1] Missing Instruction Class Name property\n"
     "ERROR [{f}, Line:1] \"DefineCpi\" Line Contains Errors\n"},
    {"cpi_without_attributes", "DefineCpi Add\r\n",
     "ERROR [{f}, Line:1] \"DefineCpi Add\" Should have attributes ISet and Cpi with optional attribute CpuType.\n"
     "ERROR [{f}, Line:1] \"DefineCpi Add\" Line Contains Errors\n"},
    {"cpi_not_positive", "DefineCpi Add ISet=R32 Cpi=abc\n",
     "ERROR [{f}, Line:1] \"DefineCpi Add ISet=R32 Cpi=abc\" Cpi needs to be a positive non-zero number\n"
     "ERROR [{f}, Line:1] \"DefineCpi Add ISet=R32 Cpi=abc\" Line Contains Errors\n"},
    {"cpi_third_attribute", "DefineCpi Add ISet=R32 Cpi=2 Cpu=X\n",
     "ERROR [{f}, Line:1] \"DefineCpi Add ISet=R32 Cpi=2 Cpu=X\" Unknown attribute present. Accepts ISet, Cpi and "
     "CpuType\n"
     "ERROR [{f}, Line:1] \"DefineCpi Add ISet=R32 Cpi=2 Cpu=X\" Line Contains Errors\n"},
    {"class_bad_name", "DefineClass Add! Mask=1 Value=1 ISet=R32\n",
     "ERROR [{f}, Line:1] Invalid Instruction class name. Alphanumerical values only with '_ 'and '-' characters.\n"
     "ERROR [{f}, Line:1] \"DefineClass Add! Mask=1 Value=1 ISet=R32\" Line Contains Errors\n"},
    {"class_quoted_zero_mask", "DefineClass Add Mask=\"0\" Value=0 ISet=R32\n",
     "ERROR [{f}, Line:1] Missing Mask attribute\n"
     "ERROR [{f}, Line:1] \"DefineClass Add Mask=\"0\" Value=0 ISet=R32\" Line Contains Errors\n"},
    {"class_unpaired_prohibition", "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32 ProhibitedMask=0xF\n",
     "ERROR [{f}, Line:1] \"DefineClass Add Mask=0xF0 Value=0x10 ISet=R32 ProhibitedMask=0xF\" ProhibitedMask and "
     "ProhibitedValue attributes must be present as matched pairs if either are present.\n"
     "ERROR [{f}, Line:1] \"DefineClass Add Mask=0xF0 Value=0x10 ISet=R32 ProhibitedMask=0xF\" Line Contains "
     "Errors\n"},
    {"class_unknown_set", "DefineClass Add Mask=0xF0 Value=0x10 ISet=Arm\n",
     "Unknown Instruction Set : 'Arm'\n"
     "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:Arm\n"
     "Unknown Instruction Set : 'Arm'\n"
     "ERROR [{f}, Line:1] \"DefineClass Add Mask=0xF0 Value=0x10 ISet=Arm\" Line Contains Errors\n"},
    {"class_extra_attribute", "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32 Size=4\n",
     "ERROR [{f}, Line:1] \"DefineClass Add Mask=0xF0 Value=0x10 ISet=R32 Size=4\" Unknown attribute present. "
     "Accepts Mask, Value, ISet and optionally CpuType, ProhibitedMask and ProhibitedValue\n"
     "ERROR [{f}, Line:1] \"DefineClass Add Mask=0xF0 Value=0x10 ISet=R32 Size=4\" Line Contains Errors\n"},
    {"class_unknown_cpu", "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32 CpuType=Fast\nDefineCpuType Fast ISets=*\n",
     "Unknown Cpu Type: 'Fast' (Any user defined CPU Types must be defined before use)\n"
     "ERROR [{f}, Line:1] \"DefineClass Add Mask=0xF0 Value=0x10 ISet=R32 CpuType=Fast\" Line Contains Errors\n"},
    {"group_dangling_comma", "DefineGroup Alu ISet=R32 Classes=Add,\n",
     "ERROR [{f}] Ill Formed Comma-separated list\n"
     "ERROR [{f}, Line:1] Missing Classes attribute\n"
     "ERROR [{f}, Line:1] \"DefineGroup Alu ISet=R32 Classes=Add,\" Line Contains Errors\n"},
    {"group_too_few_attributes", "DefineGroup Alu Classes=Add\n",
     "ERROR [{f}, Line:1] \"DefineGroup Alu Classes=Add\" Should have attributes ISet and Classes with optional "
     "attributes CpuType and Mix\n"
     "ERROR [{f}, Line:1] \"DefineGroup Alu Classes=Add\" Line Contains Errors\n"},
    {"map_to_any", "MapCpu core* ToCpuType=*\n",
     "ERROR: Nonsense to MapCPU to * (any) CPU\n"
     "ERROR [{f}, Line:1] \"MapCpu core* ToCpuType=*\" Line Contains Errors\n"},
    {"cpu_type_bad_set", "DefineCpuType Fast ISets=R32,Arm\n",
     "Unknown Instruction Set : 'Arm'\n"
     "ERROR [{f}, Line:1] \"DefineCpuType Fast ISets=R32,Arm\" Line Contains Errors\n"},
    {"mixin_bad_suffix", "DefineMixIn Wide Mask=1 Value=1 Suffix=w.1\n",
     "ERROR [{f}, Line:1] Invalid Mix-In Suffix. Alphanumerical values only with '_ 'and '-' characters.\n"
     "ERROR [{f}, Line:1] \"DefineMixIn Wide Mask=1 Value=1 Suffix=w.1\" Line Contains Errors\n"},
    {"include_two_attributes", "Include FilePath=a.cpi Other=1\n",
     "ERROR [{f}, Line:1] \"Include FilePath=a.cpi Other=1\" Should have a single attribute FilePath\n"
     "ERROR [{f}, Line:1] \"Include FilePath=a.cpi Other=1\" Line Contains Errors\n"},
    {"include_missing", "Include FilePath=nowhere\\missing.cpi\n",
     "ERROR [{f}, Line:1] The File \"nowhere\\missing.cpi\" included in \"{f}\" could not be read.\n"
     "\tINFO: Tried to read \"nowhere{/}missing.cpi\"\n"
     "\tINFO: Tried to read \"{d}{/}nowhere{/}missing.cpi\"\n\n"
     "ERROR [{f}, Line:1] KTLIB_HOME enviroment variable not defined. Is the Include file path relative to it?\n"
     "ERROR [{f}, Line:1] \"Include FilePath=nowhere\\missing.cpi\" Line Contains Errors\n"},
    {"include_directory", "Include FilePath={d}\n",
     "ERROR [{f}, Line:1] The File \"{d}\" included in \"{f}\" could not be read.\n"
     "\tINFO: Tried to read \"{d}\"\n"
     "\tINFO: Tried to read \"{d}{/}{d}\"\n\n"
     "ERROR [{f}, Line:1] KTLIB_HOME enviroment variable not defined. Is the Include file path relative to it?\n"
     "ERROR [{f}, Line:1] \"Include FilePath={d}\" Line Contains Errors\n"},
    {"include_itself", "Defaults ISet=* Cpi=2\nInclude FilePath={d}/./include_itself.cpi\n",
     "ERROR [{f}, Line:2] Circular dependency detected: {f} includes {d}/./include_itself.cpi\n"
     "ERROR [{f}, Line:2] \"Include FilePath={d}/./include_itself.cpi\" Line Contains Errors\n"},
    {"mix_unknown", "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32\nDefineGroup Alu ISet=R32 Classes=Add Mix=Wide\n",
     "ERROR: Unable to find a definition for the Mix type:Wide\n"},
    {"mix_overlapping_mask",
     "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32\nDefineMixIn Wide Mask=0x100 Value=0x100 Suffix=w\n"
     "DefineMixIn Low Mask=0x10 Value=0 Suffix=l\nDefineGroup Alu ISet=R32 Classes=Add Mix=Wide,Low\n",
     "Unable to Mix \"Low\" with the Class \"Add\" as their Mask|Value conflicit.\n"},
    {"mix_member_missing",
     "DefineMixIn Wide Mask=0x100 Value=0x100 Suffix=w\nDefineGroup Alu ISet=R32 Classes=Nothing Mix=Wide\n",
     "No definition for the group named:\"Nothing\"\n"},
    {"mix_cyclic_group",
     "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32\nDefineMixIn Wide Mask=0x100 Value=0x100 Suffix=w\n"
     "DefineGroup G1 ISet=R32 Classes=Add,G2 Mix=Wide\nDefineGroup G2 ISet=R32 Classes=G3\n"
     "DefineGroup G3 ISet=R32 Classes=G1\n",
     "ERROR: Circular dependency detected: G1 contains G2 contains G3 contains G1\n"},
    {"mix_taken_name",
     "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32\nDefineClass Add_w Mask=0xF0 Value=0x20 ISet=R32\n"
     "DefineMixIn Wide Mask=0x100 Value=0x100 Suffix=w\nDefineGroup Alu ISet=R32 Classes=Add Mix=Wide\n",
     "There already exists an Instruction Class \"Add_w\" which conflicts with the Mixed Class formed from "
     "Instruction Class \"Add\" and MixInType \"Wide\"\n"},
    {"ambiguous_defaults",
     "DefineCpuType Fast ISets=*\nDefaults ISet=* Cpi=1 CpuType=Fast\nDefaults ISet=Quill Cpi=2\n",
     "ERROR: Two defaults for CPI that could apply for CPU \"Fast\" with the instruction set as Quill\n"
     "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above.\n"
     "Failed to sort or deal with ambiguity\n"},
};

// Needs no members: it only carries the BadFile parameter, and each test body builds its own
// files.
class CpiParserBadFiles : public ::testing::TestWithParam<BadFile> {};

// Writes one row's file, parses it, and compares everything printed after filling the row's
// placeholders with this run's paths.
TEST_P(CpiParserBadFiles, PrintExactlyTheirErrors) {
    // The include rows expect the message that this variable is not defined, so a value inherited
    // from the developer's shell would change their output. It is not put back afterwards.
    ASSERT_TRUE(os::unsetEnvironment("KTLIB_HOME"));
    const ScratchFiles files;
    const BadFile& bad = GetParam();
    const std::string folder = files.root().string();
    // The folder has to be expanded before writing, because include_directory and include_itself
    // name it inside the file. The file's own path is known only once write returns, so "{f}" can
    // be used in the expected errors but not in the text.
    const std::string path = files.write(std::string(bad.name) + ".cpi", substitute(bad.text, "d", folder));
    const cpi_test::Parsed parsed = parseFile(path);
    // The same status covers a fault in a single line and one that shows only when definitions are
    // combined, as in the mix rows.
    EXPECT_EQ(parsed.status, -1);
    // {/} is the separator that the platform writes, and the one that an include path's '\\' becomes.
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    // The plain "/./" in include_itself is not a placeholder and stays as typed. The message
    // therefore quotes the include path as the file spells it, while the parser must still see
    // that it leads back to the same file.
    EXPECT_EQ(parsed.errors, substitute(substitute(substitute(bad.errors, "f", path), "d", folder), "/", separator));
    // Diagnostics belong on standard error alone; a message that strays to standard output fails
    // here.
    EXPECT_EQ(parsed.output, "");
}

// Without the name generator the cases would be numbered, and a failure would not tell which row
// broke. The instantiated names contain slashes, which ScratchFiles replaces when it builds its
// folder name.
INSTANTIATE_TEST_SUITE_P(Table, CpiParserBadFiles, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder and a missing file give the same message. It has no line number, since the failure
// comes before a line is read.
TEST(CpiParser, UnreadableFilesAreNotOpened) {
    const ScratchFiles files;
    const std::string folder = files.root().string();
    // The scratch folder exists, so this covers a path that is present but is not a regular file.
    cpi_test::Parsed parsed = parseFile(folder);
    EXPECT_EQ(parsed.status, -1);
    EXPECT_EQ(parsed.errors, "ERROR [" + folder + "] File could not be opened\n");
    const std::string missing = folder + "/missing.cpi";
    parsed = parseFile(missing);
    EXPECT_EQ(parsed.errors, "ERROR [" + missing + "] File could not be opened\n");
}

// Parses the same text with both kinds of line end and expects identical contents, with nothing
// printed.
TEST(CpiParser, CarriageReturnsAndCommentsChangeNothing) {
    const ScratchFiles files;
    // Gathers the spellings the parser tolerates: a tab before the keyword, a line of blanks,
    // attributes in free order, spaces around a list comma, a name joined to DefineCpi, and a
    // number with a trailing letter.
    const std::string text =
        "# classes\n"
        "\t DefineClass Add Mask=0xF000 Value=0x1000 ISet=R32 ProhibitedMask=0x0F ProhibitedValue=0x0F\n"
        "   \n"
        "DefineClass Sub ProhibitedValue=2 Value=0x2000 ProhibitedMask=0x3 ISet=R32 Mask=0xF000 "
        "ProhibitedMask=0xC0 ProhibitedValue=0x40\n"
        "DefineGroup Alu ISet=R32 Classes=Add , Sub\n"
        "DefineCpiAlu ISet=R32 Cpi=1.5x\n"
        "Defaults ISet=* Cpi=2";  // no line end after the last line
    const cpi_test::Parsed unix = parseFile(files.write("unix.cpi", text));
    // The last line has no "\n", so it gets no "\r" either. This copy therefore also ends on a
    // line without a terminator.
    const cpi_test::Parsed dos = parseFile(files.write("dos.cpi", text, true));
    for (const cpi_test::Parsed* parsed : {&unix, &dos}) {
        // Has to be an ASSERT, because the checks below index into vectors that a failed parse
        // might leave short.
        ASSERT_EQ(parsed->status, 0) << parsed->errors;
        EXPECT_EQ(parsed->errors, "");
        const CPIPerClass::CpiFileContents& contents = parsed->parser->contents();
        ASSERT_EQ(contents.classes().size(), 2u);
        const auto& sub = contents.classes()[1];
        ASSERT_EQ(sub.prohibited.size(), 2u);
        // Masks and values pair up by their order among their own kind, not by which stands next
        // to which. Sub lists the values 2 and 0x40 and the masks 0x3 and 0xC0, giving {0x3, 2}
        // and {0xC0, 0x40}, although the first value comes before its mask.
        EXPECT_EQ(sub.prohibited[0], (CPIPerClass::ProhibitedPair{0x3, 2}));
        EXPECT_EQ(sub.prohibited[1], (CPIPerClass::ProhibitedPair{0xC0, 0x40}));
        ASSERT_EQ(contents.groups().size(), 1u);
        EXPECT_EQ(contents.groups()[0].classes, (std::vector<std::string>{"Add", "Sub"}));
        ASSERT_EQ(contents.classCpis().size(), 1u);
        // "DefineCpiAlu" has no space, so the keyword is matched as a prefix and the rest of the
        // word becomes the name.
        EXPECT_EQ(contents.classCpis()[0].className, "Alu");
        // "1.5x" is read up to the first character that cannot belong to the number. With no
        // leading number, as in the row cpi_not_positive, the line is refused.
        EXPECT_EQ(contents.classCpis()[0].cpi, 1.5);
        ASSERT_EQ(contents.defaults().size(), 1u);
        EXPECT_EQ(contents.defaults()[0].cpi, 2.0);
    }
}

// Separates a repeated include, which is allowed, from a circular one, which is refused.
TEST(CpiParser, IncludesNestAndRepeatWithoutACycle) {
    const ScratchFiles files;
    files.write("types.cpi", "DefineCpuType Fast ISets=R32\n");
    files.write("defaults.cpi", "Defaults ISet=R32 Cpi=2\n");
    // The first line ends in "\r\n" and the second in "\n"; a carriage return left on the path
    // would make the first include fail to find its file.
    const std::string repeated =
        files.write("repeated.cpi", "Include FilePath=defaults.cpi\r\nInclude FilePath=defaults.cpi\n");
    cpi_test::Parsed parsed = parseFile(repeated);
    ASSERT_EQ(parsed.status, 0) << parsed.errors;
    // Each include adds its defaults again. Two equal defaults are both kept and do not count as
    // ambiguous.
    EXPECT_EQ(parsed.parser->contents().defaults().size(), 2u);

    // The class may use Fast because the include above it brings that CPU type in, so definitions
    // travel from an included file up to its includer.
    files.write("inner.cpi", "Include FilePath=types.cpi\nDefineClass Add Mask=0xF Value=1 ISet=R32 CpuType=Fast\n");
    // inner.cpi twice in a row is no cycle, but its names clash on the second merge.
    const std::string twice = files.write("twice.cpi", "Include FilePath=inner.cpi\nInclude FilePath=inner.cpi\n");
    parsed = parseFile(twice);
    EXPECT_EQ(parsed.status, -1);
    EXPECT_EQ(parsed.errors, "ERROR: The same name \"Add\" is used within the same instruction set and CPU type.\n"
                             "ERROR [" +
                                 twice + ", Line:2] \"Include FilePath=inner.cpi\" Line Contains Errors\n");

    // A cycle through another file names the whole chain; the inner file's report comes first.
    const std::string a = files.write("a.cpi", "Include FilePath=b.cpi\n");
    // The doubled slash makes this path differ as text from the one the parse starts with, so the
    // cycle can be found only by comparing files, not strings.
    const std::string b = files.write("b.cpi", "Include FilePath=" + files.root().string() + "//a.cpi\n");
    // a.cpi names b.cpi without a folder. The file is found beside the including file, and the
    // messages then show its full path.
    parsed = parseFile(a);
    EXPECT_EQ(parsed.status, -1);
    const std::string again = files.root().string() + "//a.cpi";
    // The chain runs from the outermost file to the repeated one, each spelled as it was reached.
    // The failure then passes upward: b.cpi reports its include line, and a.cpi reports the line
    // that included b.cpi.
    EXPECT_EQ(parsed.errors, "ERROR [" + b + ", Line:1] Circular dependency detected: " + a + " includes " + b +
                                 " includes " + again +
                                 "\n"
                                 "ERROR [" +
                                 b + ", Line:1] \"Include FilePath=" + again +
                                 "\" Line Contains Errors\n"
                                 "ERROR [" +
                                 a + ", Line:1] \"Include FilePath=b.cpi\" Line Contains Errors\n");
}

// CPU types do not travel downward: top.cpi defines Fast before the include, yet uses.cpi cannot
// see it. An included file has to define or include the types it uses.
TEST(CpiParser, IncludedFilesKeepTheirOwnCpuTypes) {
    const ScratchFiles files;
    files.write("uses.cpi", "Defaults ISet=R32 Cpi=2 CpuType=Fast\n");
    const std::string top = files.write("top.cpi", "DefineCpuType Fast ISets=R32\nInclude FilePath=uses.cpi\n");
    const cpi_test::Parsed parsed = parseFile(top);
    EXPECT_EQ(parsed.status, -1);
    // Looks only for the cause, leaving the reports that surround it open.
    EXPECT_NE(parsed.errors.find("Unknown Cpu Type: 'Fast'"), std::string::npos) << parsed.errors;
}

// The group in mix.cpi names Add and Logic, which only the including file defines. Its mix
// therefore cannot be settled while mix.cpi stands alone and has to wait for the merged contents.
TEST(CpiParser, MixInsReachClassesAndGroupsOfTheIncludingFile) {
    const ScratchFiles files;
    files.write("mix.cpi", "DefineMixIn Wide Mask=0x100 Value=0x100 Suffix=w\n"
                           "DefineGroup Alu ISet=R32 Classes=Add,Logic Mix=Wide\n");
    // Add's prohibited pair reaches into bit 0x100, which Wide later fixes, so that the test can
    // follow what mixing does to the pair.
    const std::string top = files.write("top.cpi", "DefineClass Add Mask=0xF0 Value=0x10 ISet=R32 ProhibitedMask=0x10F "
                                                   "ProhibitedValue=0x101\n"
                                                   "DefineClass And Mask=0xF0 Value=0x20 ISet=R32\n"
                                                   "DefineGroup Logic ISet=R32 Classes=And\n"
                                                   "Include FilePath=mix.cpi\n"
                                                   "DefineGroup Again ISet=R32 Classes=Alu Mix=Wide\n");
    const cpi_test::Parsed parsed = parseFile(top);
    ASSERT_EQ(parsed.status, 0) << parsed.errors;
    const CPIPerClass::CpiFileContents& contents = parsed.parser->contents();
    CPIPerClass::InstructionClassRecord mixed;
    ASSERT_TRUE(contents.FindClass("Add_w", CPIPerClass::Utils::R32, "*", mixed));
    // Masks and values are joined bit by bit: 0xF0 | 0x100 is 0x1F0, and 0x10 | 0x100 is 0x110.
    EXPECT_EQ(mixed.mask, 0x1F0u);
    EXPECT_EQ(mixed.value, 0x110u);
    // Add_w was formed by mixing rather than by a DefineClass line, and the flag keeps the two
    // apart.
    EXPECT_FALSE(mixed.defined);
    ASSERT_EQ(mixed.prohibited.size(), 1u);
    // Add forbids 0x101 under 0x10F. Wide already sets bit 0x100, so that part of the condition is
    // met by every Add_w opcode and drops out, leaving 0x01 under 0x0F.
    EXPECT_EQ(mixed.prohibited[0], (CPIPerClass::ProhibitedPair{0x0F, 0x01}));
    // Alu does not list And itself; its twin is made because mixing descends through the nested
    // group Logic.
    ASSERT_TRUE(contents.FindClass("And_w", CPIPerClass::Utils::R32, "*", mixed));
    CPIPerClass::InstructionGroupRecord group;
    ASSERT_TRUE(contents.FindGroup("Logic_w", CPIPerClass::Utils::R32, "*", group));
    EXPECT_EQ(group.classes, (std::vector<std::string>{"And_w"}));
    ASSERT_TRUE(contents.FindGroup("Alu_w", CPIPerClass::Utils::R32, "*", group));
    // Direct members are renamed in their original order, and a nested group stays a group instead
    // of being flattened into its classes.
    EXPECT_EQ(group.classes, (std::vector<std::string>{"Add_w", "Logic_w"}));
    ASSERT_TRUE(contents.FindGroup("Again_w", CPIPerClass::Utils::R32, "*", group));
    EXPECT_EQ(group.classes, (std::vector<std::string>{"Alu_w"}));
    // Mixing Alu again in the including file found the twins from the included one.
    EXPECT_EQ(contents.classes().size(), 4u);
}

}  // namespace
