// Feeds arbitrary bytes to the debug-information readers directly, split into sections by the first bytes: loads,
// sorts, walks the root's units, visits every node and calls every accessor and dump. Nothing may throw, crash or hang.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "loader/debuginfo/COFFDebugSymbolsDB.h"
#include "loader/debuginfo/DWARFCallFrameInfoDB.h"
#include "loader/debuginfo/DWARFInfoDB.h"
#include "loader/debuginfo/DWARFInfoTreeNode.h"
#include "loader/debuginfo/LineInfoDB.h"

namespace {

constexpr std::size_t kSections = 6;  // info, abbrev, line, str, loc, ranges; frames and COFF reuse them

// Two walks over one database. The first goes only two levels down, before anything else has
// touched the tree, so children are asked for on nodes no accessor has prepared. The second
// reaches every node.
void visit(DWARFInfoDB& db) {
    // The walk a caller writes first: the root's units, each loaded on the way.
    for (auto* unit : db.root().GetChildren()) {
        for (auto* child : unit->GetChildren()) {
            (void)child->GetName();
        }
    }
    // An explicit stack keeps a deeply nested tree from exhausting the call stack. The loop ends
    // only if no child list leads back to an ancestor, so a cycle in the tree shows up as a
    // timeout.
    std::vector<DebugInfoDB::DWARFInfoTreeNode*> work{&db.root()};
    while (!work.empty()) {
        DebugInfoDB::DWARFInfoTreeNode* node = work.back();
        work.pop_back();
        (void)node->GetVisibility(), (void)node->GetName(), (void)node->GetDeclColumn(), (void)node->GetDeclFile();
        (void)node->GetDeclLine(), (void)node->GetAccessibility(), (void)node->IsDeclaration();
        (void)node->GetAbstractOrigin(), (void)node->GetType(), (void)node->GetByteSize(), (void)node->GetRanges();
        (void)node->GetStartScope(), (void)node->GetLocation(), (void)node->GetOwnLocation();
        (void)node->GetOwnFrameBase(), (void)node->GetSegment(), (void)node->GetConstValue();
        (void)node->GetConstValueString(), (void)node->IsExternal(), (void)node->IsArtificial();
        (void)node->GetLinkageName(), (void)node->GetBitOffset(), (void)node->GetBitSize(), (void)node->GetStmtList();
        (void)node->GetLanguage(), (void)node->GetCompDir(), (void)node->GetContainingType();
        (void)node->GetUpperBound(), (void)node->GetEncoding(), (void)node->GetDataMemberLocation();
        (void)node->GetSpecification(), (void)node->GetInline(), (void)node->GetProducer(), (void)node->IsPrototyped();
        (void)node->GetMacroInfo(), (void)node->GetFrameBase(), (void)node->GetVirtuality();
        (void)node->GetStrideSize();
        node->Print("");
        for (auto* child : node->GetChildren()) {
            work.push_back(child);
        }
    }
    (void)db.FindSubprogram(0);
    (void)db.GetHRInfo();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSections + 1) {
        return 0;
    }
    // Applies to the whole process. Standard error stays open, which is where libFuzzer reports.
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    // Bit 0 picks the byte order and bit 1 the address size: a first byte of 3 means big-endian
    // with 8-byte addresses.
    const bool bigEndian = data[0] & 1;
    const std::uint32_t addressSize = (data[0] & 2) ? 8 : 4;
    // Each of the first bytes gives its section's share of the rest.
    std::vector<std::string> sections;
    std::size_t position = kSections + 1;
    for (std::size_t i = 0; i < kSections; ++i) {
        const std::size_t left = size - position;
        // A share is a fraction of what is left, not of the whole, so take never exceeds left and
        // position never passes size. With 100 bytes left, a share of 51 takes 100 * 51 / 255 =
        // 20; a following 255 takes the other 80 and leaves the later sections empty. The last
        // section takes the remainder whatever its byte says.
        const std::size_t take = i + 1 == kSections ? left : left * data[i + 1] / 255;
        sections.emplace_back(reinterpret_cast<const char*>(data + position), take);
        position += take;
    }
    // Call this only once the vector is complete: growing it may move the strings and leave
    // earlier pointers dangling. The sections are declared before the databases and so outlive
    // them.
    auto bytes = [&](std::size_t i) { return reinterpret_cast<const std::uint8_t*>(sections[i].data()); };
    auto length = [&](std::size_t i) { return static_cast<std::uint32_t>(sections[i].size()); };

    DWARFInfoDB dwarf;
    // The order is info, abbrev, loc, str, ranges, which is not the order of the indices.
    dwarf.LoadDWARF(bytes(0), length(0), bytes(1), length(1), bytes(4), length(4), bytes(3), length(3), bytes(5),
                    length(5), bigEndian, addressSize);
    visit(dwarf);

    LineInfoDB lines;
    lines.LoadDWARF(bytes(2), length(2), bytes(0), length(0), bytes(1), length(1), bytes(4), length(4), bytes(3),
                    length(3), bytes(5), length(5), bigEndian, addressSize);
    // Goes into the object that has just taken the DWARF lines, so both formats meet in one table.
    lines.LoadCOFF(bytes(3), length(3), bigEndian);
    COFFDebugSymbolsDB coff;
    coff.SetSymbols(bytes(4), length(4));
    coff.SetStrings(bytes(5), length(5));
    std::string fileName;
    DWARFInfoDB converted;
    // Needs the symbols and strings set above, and must precede LoadCOFFLine, which is handed the
    // same fileName and the source files of coff.
    coff.BuildDWARFInfo(bigEndian, fileName, &converted);
    visit(converted);
    lines.LoadCOFFLine(bytes(2), length(2), bytes(4), length(4), bigEndian, fileName, coff.sourceFiles());
    lines.Sort();
    for (const LineInfoRecord& record : lines.records()) {
        (void)lines.GetSourceFileName(record.file);
    }

    DWARFCallFrameInfoDB frames;
    frames.LoadDWARF(bytes(2), length(2), bigEndian, addressSize);
    return 0;
}
