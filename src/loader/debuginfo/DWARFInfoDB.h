#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "loader/debuginfo/DWARFInfoTreeNode.h"

class DwarfReader;

// The DWARF tree of one image's .debug_info (versions 2 to 4, 32-bit form). Loading scans the unit entries only; a
// unit's other entries are read when its children are first asked for, and references into other units load those
// as well. The root's children are the top-level entries that loading found; reading a unit later adds entries below
// it only, so that a walk of the root's children may load each unit on its way. Damaged units are skipped and
// unresolvable references stay empty; nothing throws. The database owns every node and every text or expression a
// node points to, until Clear. Single-threaded.
class DWARFInfoDB {
public:
    DWARFInfoDB();
    ~DWARFInfoDB();
    DWARFInfoDB(const DWARFInfoDB&) = delete;
    DWARFInfoDB& operator=(const DWARFInfoDB&) = delete;

    void Clear();
    void SetVerbose(bool verbose) { verbose_ = verbose; }
    void LoadDWARF(const std::uint8_t* info, std::uint32_t infoSize, const std::uint8_t* abbrev,
                   std::uint32_t abbrevSize, const std::uint8_t* loc, std::uint32_t locSize, const std::uint8_t* str,
                   std::uint32_t strSize, const std::uint8_t* ranges, std::uint32_t rangesSize, bool bigEndian,
                   std::uint32_t addressSize);
    // Reads one unit: its unit entry alone when scanOnly, else all its entries.
    void LoadCompileUnit(std::uint32_t unitOffset, bool scanOnly);
    // A new node of the class for tag, or the unit node already made for that offset.
    DebugInfoDB::DWARFInfoTreeNode* CreateNode(std::uint32_t tag, std::uint32_t offset);
    // The subprogram whose ranges hold the address, searched below start (the root when null).
    DebugInfoDB::DWARFInfoTreeNode* FindSubprogram(std::uint64_t address,
                                                   DebugInfoDB::DWARFInfoTreeNode* start = nullptr);
    std::string GetHRInfo() const;

    // Finds nodes by their .debug_info offset, one unit at a time.
    class Offset2NodeCache {
    public:
        explicit Offset2NodeCache(DWARFInfoDB& database) : database_(database) {}
        // The node that starts at offset, or null.
        DebugInfoDB::DWARFInfoTreeNode* Lookup(std::uint32_t offset);

    private:
        DWARFInfoDB& database_;
        DebugInfoDB::TreeNode_DW_TAG_compile_unit* unit_ = nullptr;
    };

    DebugInfoDB::DWARFInfoTreeNode& root() { return *root_; }
    bool bigEndian() const { return bigEndian_; }
    std::uint32_t addressSize() const { return addressSize_; }
    bool quiet() const { return quiet_; }
    const std::string& debugStr() const { return str_; }
    const std::string& debugLoc() const { return loc_; }
    const std::string& debugRanges() const { return ranges_; }
    // False once the lists hold one entry for each byte of the input sections.
    bool takeListEntry();
    // Reports a reference of type signature form once for the database.
    bool firstSignatureReference();

    // Keeps a text or an expression for nodes built outside .debug_info, until Clear.
    std::string_view storeText(std::string text);
    const std::uint8_t* storeBytes(std::vector<std::uint8_t> bytes);

    // Reads the entries of a unit whose children are not loaded, and resolves what they refer to.
    void loadChildren(DebugInfoDB::DWARFInfoTreeNode& unit);

private:
    struct Abbreviation {
        std::uint32_t tag = 0;
        bool hasChildren = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> attributes;  // (attribute, form)
    };
    using AbbreviationTable = std::unordered_map<std::uint64_t, Abbreviation>;

    const AbbreviationTable& abbreviations(std::uint32_t offset);
    DebugInfoDB::TreeNode_DW_TAG_compile_unit* unitContaining(std::uint32_t offset);
    void resolvePending();
    void relocate(DebugInfoDB::DWARFInfoTreeNode& variable, DebugInfoDB::DWARFInfoTreeNode*& parent);

    std::unique_ptr<DebugInfoDB::DWARFInfoTreeNode> root_;
    std::vector<std::unique_ptr<DebugInfoDB::DWARFInfoTreeNode>> nodes_;
    std::uint32_t addressSize_ = 4;
    bool bigEndian_ = false;
    bool verbose_ = false;
    bool quiet_ = true;
    std::string producersText_;
    std::string info_;
    std::string abbrev_;
    std::string str_;
    std::string loc_;
    std::string ranges_;
    std::uint64_t codeLimit_ = 0;
    std::map<std::uint32_t, AbbreviationTable> abbreviationTables_;
    std::uint32_t relocatedCount_ = 0;
    std::set<std::string> producers_;
    std::uint32_t loadedCount_ = 0;
    std::uint32_t scannedCount_ = 0;
    std::uint32_t nodeCount_ = 0;
    std::map<std::uint32_t, DebugInfoDB::TreeNode_DW_TAG_compile_unit*> units_;
    std::set<std::uint32_t> scannedUnits_;  // header offsets
    std::unordered_map<std::uint32_t, DebugInfoDB::DWARFInfoTreeNode*> byOffset_;
    std::vector<DebugInfoDB::PendingReference> pending_;
    bool resolving_ = false;
    std::uint64_t listEntriesLeft_ = 0;
    bool signatureReported_ = false;
    std::vector<std::unique_ptr<std::string>> storedTexts_;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> storedBytes_;
};

// Skips one attribute value of the given form; version and address size are those of its unit. An unknown form is
// skipped as one byte.
void skipDwarfForm(DwarfReader& in, std::uint32_t form, std::uint16_t version, std::uint8_t addressSize);
