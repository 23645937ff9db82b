/*
 * Copies the debug sections of one image and builds a tree of DWARF entries from them in two
 * passes. The first pass walks the unit headers in order and makes a node for each usable unit
 * entry; the second reads a unit in full when its children are wanted or a reference leads into
 * it. Both passes run through LoadCompileUnit, told apart by scanOnly and joined by the unit node
 * that CreateNode hands out again for the same offset. References met on the way collect in
 * pending_ and are filled in after a unit's entries have been read, since their targets may not
 * exist earlier.
 */
#include "loader/debuginfo/DWARFInfoDB.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "loader/debuginfo/DwarfCodes.h"
#include "loader/debuginfo/DwarfReader.h"

using namespace dwarf;

namespace {

// The header holds a 4-byte length, 2-byte version, 4-byte abbreviation offset and 1-byte address
// size, 11 bytes in all. The length field does not count itself, which leaves the 7 below.
constexpr std::size_t kUnitHeaderSize = 11;
constexpr std::uint32_t kUnitHeaderAfterLength = 7;
// As a unit length this value announces the 64-bit form, whose real length follows in 8 more
// bytes.
constexpr std::uint32_t kLength64 = 0xFFFFFFFF;

constexpr std::uint32_t kTagCompileUnit = 0x11;
constexpr std::uint32_t kTagPartialUnit = 0x3c;
constexpr std::uint32_t kTagSubprogram = 0x2e;
constexpr std::uint32_t kTagVariable = 0x34;
// Floor for codeLimit_, so that a small abbreviation section may still use codes up to 0xFFFF.
constexpr std::uint64_t kMinimumCodeLimit = 0x10000;
// With sections capped at 1 GiB, offsets and sums such as unit start + 4 + length fit in 32 bits.
constexpr std::uint32_t kMaxSectionSize = std::uint32_t{1} << 30;
// Marks a node that has no place in .debug_info. Real offsets stay below kMaxSectionSize and
// cannot collide with it.
constexpr std::uint32_t kSyntheticOffset = 0xFFFFFFFF;

// Chains of DW_FORM_indirect end here.
constexpr int kMaxIndirection = 8;

// Nodes with either tag are cast to TreeNode_DW_TAG_compile_unit in this code, so a tag added here
// needs a node class derived from that one.
bool isUnitTag(std::uint32_t tag) {
    return tag == kTagCompileUnit || tag == kTagPartialUnit;
}

// Ranges are half open: for low 0x100 and high 0x200, address 0x1FF is held and 0x200 is not. An
// empty list holds nothing.
bool rangesHold(const DebugInfoDB::RangeList& ranges, std::uint64_t address) {
    for (const DebugInfoDB::RangeEntry& range : ranges) {
        if (range.low <= address && address < range.high) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The cursor must end exactly behind the value, because the next attribute starts there with no
// marker between them. The loop runs again only for an indirect form, whose real form is read from
// the data.
void skipDwarfForm(DwarfReader& in, std::uint32_t form, std::uint16_t version, std::uint8_t addressSize) {
    for (int depth = 0; depth < kMaxIndirection; ++depth) {
        switch (form) {
        case kFormAddr:
            in.skip(addressSize);
            return;
        case kFormBlock2:
            // The length is read first, which moves the cursor past it, and then that many bytes
            // are skipped. A 2-byte length of 3 therefore consumes 5 bytes in total.
            in.skip(in.u16());
            return;
        case kFormBlock4:
            in.skip(in.u32());
            return;
        case kFormData2:
        case kFormRef2:
            in.skip(2);
            return;
        case kFormData4:
        case kFormRef4:
        case kFormStrp:
        case kFormSecOffset:
            in.skip(4);
            return;
        case kFormData8:
        case kFormRef8:
        case kFormRefSig8:
            in.skip(8);
            return;
        case kFormString:
            in.cstring();
            return;
        case kFormBlock:
        case kFormExprloc:
            in.skip(in.uleb128());
            return;
        case kFormBlock1:
            in.skip(in.u8());
            return;
        case kFormData1:
        case kFormFlag:
        case kFormRef1:
            in.skip(1);
            return;
        case kFormSdata:
            in.sleb128();
            return;
        case kFormUdata:
        case kFormRefUdata:
            in.uleb128();
            return;
        case kFormRefAddr:
            // DWARF 2 stores this reference with the size of an address; later versions use the
            // size of a section offset, 4 bytes in the 32-bit form.
            in.skip(version <= 2 ? addressSize : 4);
            return;
        // The form itself says that the flag is set, so there are no bytes to pass.
        case kFormFlagPresent:
            return;
        case kFormIndirect:
            form = static_cast<std::uint32_t>(in.uleb128());
            continue;
        default:
            in.skip(1);
            return;
        }
    }
}

using namespace DebugInfoDB;

DWARFInfoDB::DWARFInfoDB() : root_(std::make_unique<DWARFInfoTreeNode>()) {
    root_->database = this;
}

DWARFInfoDB::~DWARFInfoDB() {
    Clear();
}

// After this, node pointers, stored texts and stored expressions handed out earlier are dangling.
// The verbose and quiet settings, byte order and address size are kept.
void DWARFInfoDB::Clear() {
    // Nodes hold borrowed links only, so they go one by one, however deep the tree.
    root_ = std::make_unique<DWARFInfoTreeNode>();
    root_->database = this;
    nodes_.clear();
    producers_.clear();
    producersText_.clear();
    units_.clear();
    scannedUnits_.clear();
    byOffset_.clear();
    pending_.clear();
    info_.clear();
    abbrev_.clear();
    str_.clear();
    loc_.clear();
    ranges_.clear();
    abbreviationTables_.clear();
    loadedCount_ = scannedCount_ = nodeCount_ = relocatedCount_ = 0;
    listEntriesLeft_ = 0;
    signatureReported_ = false;
    storedTexts_.clear();
    storedBytes_.clear();
}

// Each text sits in its own heap string. Were the strings held directly in the vector, growth
// could move a short one and leave earlier views dangling.
std::string_view DWARFInfoDB::storeText(std::string text) {
    storedTexts_.push_back(std::make_unique<std::string>(std::move(text)));
    return *storedTexts_.back();
}

// The returned pointer stays valid while the outer vector grows, because the inner vector object
// is never copied or moved again. For empty input it may be null and must not be read.
const std::uint8_t* DWARFInfoDB::storeBytes(std::vector<std::uint8_t> bytes) {
    storedBytes_.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(bytes)));
    return storedBytes_.back()->data();
}

// Takes one from a budget that all units share and LoadDWARF sets. With sections of 100, 20 and 8
// bytes, 128 calls succeed and later ones return false; before any load the budget is zero.
bool DWARFInfoDB::takeListEntry() {
    if (listEntriesLeft_ == 0) {
        return false;
    }
    --listEntriesLeft_;
    return true;
}

bool DWARFInfoDB::firstSignatureReference() {
    bool first = !signatureReported_;
    signatureReported_ = true;
    return first;
}

// Clear comes first, so nothing from an earlier image survives, and the sections are copied before
// the walk, because the readers work on the copies. The caller's buffers are not needed after the
// return.
void DWARFInfoDB::LoadDWARF(const std::uint8_t* info, std::uint32_t infoSize, const std::uint8_t* abbrev,
                            std::uint32_t abbrevSize, const std::uint8_t* loc, std::uint32_t locSize,
                            const std::uint8_t* str, std::uint32_t strSize, const std::uint8_t* ranges,
                            std::uint32_t rangesSize, bool bigEndian, std::uint32_t addressSize) {
    const std::clock_t started = std::clock();
    Clear();
    bigEndian_ = bigEndian;
    addressSize_ = addressSize;
    // A null section becomes an empty one. The length is passed explicitly because the bytes are
    // binary and may contain zeros.
    auto copy = [](const char* name, const std::uint8_t* data, std::uint32_t size) {
        if (data == nullptr) {
            return std::string();
        }
        if (size > kMaxSectionSize) {
            std::printf(
                "WARNING: DWARFInfoDB: truncating ridiculously long %s section (size was %u, truncated to %u)\n", name,
                size, kMaxSectionSize);
            size = kMaxSectionSize;
        }
        return std::string(reinterpret_cast<const char*>(data), size);
    };
    info_ = copy(".debug_info", info, infoSize);
    abbrev_ = copy(".debug_abbrev", abbrev, abbrevSize);
    str_ = copy(".debug_str", str, strSize);
    loc_ = copy(".debug_loc", loc, locSize);
    ranges_ = copy(".debug_ranges", ranges, rangesSize);
    // A declaration takes at least 5 bytes: code, tag, children flag and the two zeros that end
    // its attributes. A section of 1,000,000 bytes can thus hold no more than 200,000
    // declarations, while 40,000 bytes would give 8,000 and are raised to the minimum.
    codeLimit_ = std::max<std::uint64_t>(abbrev_.size() / 5, kMinimumCodeLimit);
    listEntriesLeft_ = info_.size() + loc_.size() + ranges_.size();

    std::uint64_t offset = 0;
    while (offset < info_.size()) {
        // This check also keeps the subtraction of 4 in the length test below from wrapping.
        if (info_.size() - offset < kUnitHeaderSize) {
            std::fprintf(stderr, "DWARFInfoDB::LoadDWARF: insufficient data for compilation unit header\n");
            break;
        }
        DwarfReader in(info_, bigEndian_);
        in.seek(offset);
        const std::uint32_t length = in.u32();
        // The 64-bit form is not read; a unit that reaches past the section ends the walk.
        if (length == kLength64 || length > info_.size() - offset - 4) {
            break;
        }
        LoadCompileUnit(static_cast<std::uint32_t>(offset), true);
        // The step depends on the length alone, so a unit that LoadCompileUnit rejected is passed
        // over and the next one is still read. Even a length of 0 advances by 4, so the loop ends.
        offset += std::uint64_t{4} + length;
    }
    if (verbose_) {
        std::printf(
            "DWARFInfoDB::LoadDWARF: done  (%.2f seconds, %d MB allocated, %d tree-nodes (each of at least size %d), "
            "%d compilation units total)\n",
            static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC, 0, static_cast<int>(nodeCount_), 192,
            static_cast<int>(scannedCount_));
    }
    // The set has already sorted the names and dropped duplicates. Full reads of units add no
    // producers, so this text stays complete once the scan is over.
    for (const std::string& producer : producers_) {
        producersText_ += "Producer: " + producer + "\n";
    }
    if (verbose_) {
        std::printf("DWARFInfoDB::LoadDWARF: GetHRInfo='%s'\n", GetHRInfo().c_str());
    }
}

// Units with the same abbreviation offset share one table, parsed on first use. The returned
// reference must outlive later insertions, since reading one unit can cause another to be loaded;
// std::map keeps its elements in place, so it does.
const DWARFInfoDB::AbbreviationTable& DWARFInfoDB::abbreviations(std::uint32_t offset) {
    auto [found, added] = abbreviationTables_.try_emplace(offset);
    AbbreviationTable& table = found->second;
    if (!added) {
        return table;
    }
    if (verbose_ && !quiet_) {
        std::printf("DWARFInfoDB::LoadCompileUnit: building abbreviation table for offset %d\n",
                    static_cast<int>(offset));
    }
    DwarfReader in(abbrev_, bigEndian_);
    in.seek(offset);
    while (!in.atEnd()) {
        const std::uint64_t code = in.uleb128();
        // Code 0 ends the table. Declarations read before the end, or before damaged data, remain
        // usable.
        if (code == 0 || in.failed()) {
            break;
        }
        if (code >= codeLimit_) {
            if (!quiet_) {
                std::fprintf(stderr, "DWARFInfoDB::LoadCompileUnit: DWARF abbreviation code too high (%d, limit=%d)\n",
                             static_cast<int>(code), static_cast<int>(codeLimit_));
            }
            break;
        }
        Abbreviation declaration;
        declaration.tag = static_cast<std::uint32_t>(in.uleb128());
        declaration.hasChildren = in.u8() != 0;
        for (;;) {
            // Attribute and form are both read before the test, so that the closing pair of zeros
            // is consumed whole and the next code starts at the right byte.
            const auto attribute = static_cast<std::uint32_t>(in.uleb128());
            const auto form = static_cast<std::uint32_t>(in.uleb128());
            if (attribute == 0 || in.failed()) {
                break;
            }
            declaration.attributes.emplace_back(attribute, form);
        }
        // If a code is declared twice in one table, the later declaration replaces the earlier.
        table[code] = std::move(declaration);
    }
    return table;
}

DWARFInfoTreeNode* DWARFInfoDB::CreateNode(std::uint32_t tag, std::uint32_t offset) {
    // The full read of a unit meets the same entry as the scan did. Returning the existing node
    // keeps pointers to it valid and hangs the children below the node that is already in the
    // tree.
    if (isUnitTag(tag) && offset != kSyntheticOffset) {
        auto found = units_.find(offset);
        if (found != units_.end()) {
            return found->second;
        }
    }
    std::unique_ptr<DWARFInfoTreeNode> node;
    switch (tag) {
    case 0x01:
        node = std::make_unique<TreeNode_DW_TAG_array_type>();
        break;
    case 0x02:
        node = std::make_unique<TreeNode_DW_TAG_class_type>();
        break;
    case 0x04:
        node = std::make_unique<TreeNode_DW_TAG_enumeration_type>();
        break;
    case 0x05:
        node = std::make_unique<TreeNode_DW_TAG_formal_parameter>();
        break;
    case 0x0a:
        node = std::make_unique<TreeNode_DW_TAG_label>();
        break;
    case 0x0b:
        node = std::make_unique<TreeNode_DW_TAG_lexical_block>();
        break;
    case 0x0d:
        node = std::make_unique<TreeNode_DW_TAG_member>();
        break;
    case 0x0f:
        node = std::make_unique<TreeNode_DW_TAG_pointer_type>();
        break;
    case 0x10:
        node = std::make_unique<TreeNode_DW_TAG_reference_type>();
        break;
    case 0x11:
        node = std::make_unique<TreeNode_DW_TAG_compile_unit>();
        break;
    case 0x13:
        node = std::make_unique<TreeNode_DW_TAG_structure_type>();
        break;
    case 0x15:
        node = std::make_unique<TreeNode_DW_TAG_subroutine_type>();
        break;
    case 0x16:
        node = std::make_unique<TreeNode_DW_TAG_typedef>();
        break;
    case 0x17:
        node = std::make_unique<TreeNode_DW_TAG_union_type>();
        break;
    case 0x18:
        node = std::make_unique<TreeNode_DW_TAG_unspecified_parameters>();
        break;
    case 0x1c:
        node = std::make_unique<TreeNode_DW_TAG_inheritance>();
        break;
    case 0x1d:
        node = std::make_unique<TreeNode_DW_TAG_inlined_subroutine>();
        break;
    case 0x1f:
        node = std::make_unique<TreeNode_DW_TAG_ptr_to_member_type>();
        break;
    case 0x21:
        node = std::make_unique<TreeNode_DW_TAG_subrange_type>();
        break;
    case 0x24:
        node = std::make_unique<TreeNode_DW_TAG_base_type>();
        break;
    case 0x26:
        node = std::make_unique<TreeNode_DW_TAG_const_type>();
        break;
    case 0x28:
        node = std::make_unique<TreeNode_DW_TAG_enumerator>();
        break;
    case 0x2e:
        node = std::make_unique<TreeNode_DW_TAG_subprogram>();
        break;
    case 0x2f:
        node = std::make_unique<TreeNode_DW_TAG_template_type_param>();
        break;
    case 0x34:
        node = std::make_unique<TreeNode_DW_TAG_variable>();
        break;
    case 0x35:
        node = std::make_unique<TreeNode_DW_TAG_volatile_type>();
        break;
    case 0x39:
        node = std::make_unique<TreeNode_DW_TAG_namespace>();
        break;
    case 0x3c:
        node = std::make_unique<TreeNode_DW_TAG_partial_unit>();
        break;
    // An entry with a tag not listed above still gets a plain node, so that its children keep
    // their level and references to it resolve.
    default:
        node = std::make_unique<DWARFInfoTreeNode>();
        break;
    }
    node->tag = tag;
    node->offset = offset;
    node->database = this;
    DWARFInfoTreeNode* made = node.get();
    // Ownership moves to nodes_, but the node stays at its address, so the raw pointer remains
    // good.
    nodes_.push_back(std::move(node));
    // Synthetic nodes are owned like the others but not indexed, because they would all share one
    // key.
    if (offset != kSyntheticOffset) {
        byOffset_[offset] = made;
        if (isUnitTag(tag)) {
            units_[offset] = static_cast<TreeNode_DW_TAG_compile_unit*>(made);
        }
    }
    return made;
}

// Checks the header, then reads entries one after another, with parent tracking the current depth.
// A rejected header leaves the tree untouched; an error among the entries keeps the nodes made up
// to that point.
void DWARFInfoDB::LoadCompileUnit(std::uint32_t unitOffset, bool scanOnly) {
    auto complain = [this](const char* text) {
        if (!quiet_) {
            std::fputs(text, stderr);
        }
    };
    DwarfReader in(info_, bigEndian_);
    in.seek(unitOffset);
    if (in.remaining() < kUnitHeaderSize) {
        complain("DWARFInfoDB::LoadCompileUnit: insufficient data for compilation unit header\n");
        return;
    }
    const std::uint32_t length = in.u32();
    const std::uint16_t version = in.u16();
    const std::uint32_t abbrevOffset = in.u32();
    const std::uint8_t unitAddressSize = in.u8();
    if (version < 2 || version > 4) {
        if (!quiet_) {
            std::fprintf(stderr,
                         "DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version %d not supported (only versions 2 "
                         "and 3 are supported)\n",
                         version);
        }
        return;
    }
    if (version == 2 && unitAddressSize != addressSize_) {
        if (!quiet_) {
            std::fprintf(stderr,
                         "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header says address size is %d but "
                         "ELF header says address size is %d\n",
                         unitAddressSize, static_cast<int>(addressSize_));
        }
        return;
    }
    // The length must cover the 7 header bytes that follow it, tested first so that the
    // subtraction cannot wrap. A length of exactly 7 is a unit without entries.
    if (length < kUnitHeaderAfterLength || length - kUnitHeaderAfterLength > in.remaining()) {
        complain("DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt length field\n");
        return;
    }
    if (abbrevOffset >= abbrev_.size()) {
        complain("DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt offset into .debug_abbrev\n");
        return;
    }
    // Each unit holds its own table and version, so that a unit loaded in the middle of another changes neither.
    const AbbreviationTable& table = abbreviations(abbrevOffset);
    // Recorded only once the header has passed its checks; a later full read uses this to leave
    // the root's children alone.
    if (scanOnly) {
        scannedUnits_.insert(unitOffset);
    }
    const std::uint32_t entriesOffset = unitOffset + static_cast<std::uint32_t>(kUnitHeaderSize);
    // The reader is limited to this unit's entries, so a damaged entry cannot run on into the next
    // unit.
    DwarfReader entries = in.sub(length - kUnitHeaderAfterLength);
    AttributeContext context{*this, pending_, unitOffset, 0, version};
    DWARFInfoTreeNode* parent = root_.get();
    bool relocation = false;
    while (!entries.atEnd()) {
        // Taken before the code is read, because references name the first byte of an entry. For a
        // unit at 0x40 the first entry is at 0x4B.
        const std::uint32_t nodeOffset = entriesOffset + static_cast<std::uint32_t>(entries.offset());
        const std::uint64_t code = entries.uleb128();
        // A zero code closes the current list of children. The root has no parent, so surplus
        // zeros leave the position there.
        if (code == 0) {
            if (parent->parent != nullptr) {
                parent = parent->parent;
            }
            continue;
        }
        auto declared = table.find(code);
        if (code >= codeLimit_ || declared == table.end()) {
            if (!quiet_) {
                std::fprintf(stderr,
                             "DWARFInfoDB::LoadCompileUnit: undeclared abbreviation code 0x%02X, ignoring rest of this "
                             "compilation unit\n",
                             static_cast<unsigned>(code));
            }
            break;
        }
        const Abbreviation& declaration = declared->second;
        DWARFInfoTreeNode* node = CreateNode(declaration.tag, nodeOffset);
        ++nodeCount_;
        node->abbreviationCode = static_cast<std::uint32_t>(code);
        node->addressSize = unitAddressSize;
        const bool isUnit = isUnitTag(declaration.tag);
        if (isUnit) {
            // Marked before its entries are read, so that nothing read on the way loads it a second time.
            node->flags = scanOnly ? node->flags | DWARFInfoTreeNode::kChildrenNotLoaded
                                   : node->flags & ~DWARFInfoTreeNode::kChildrenNotLoaded;
        }
        // The pair is copied, so replacing an indirect form with the one found in the data does
        // not alter the shared abbreviation table.
        for (auto [attribute, form] : declaration.attributes) {
            for (int depth = 0; form == kFormIndirect && depth < kMaxIndirection; ++depth) {
                form = static_cast<std::uint32_t>(entries.uleb128());
            }
            const std::size_t before = entries.offset();
            node->ReadAttribute(attribute, form, entries, context);
            // An unmoved cursor is taken to mean that the node's class did not handle the
            // attribute, and the base class then reads it. A form without bytes, such as
            // DW_FORM_flag_present, leaves the cursor unmoved as well and also gets there.
            if (entries.offset() == before) {
                node->DWARFInfoTreeNode::ReadAttribute(attribute, form, entries, context);
            }
            node->MarkAttribute(attribute);
        }
        if (isUnit) {
            auto* unit = static_cast<TreeNode_DW_TAG_compile_unit*>(node);
            unit->unitStart = unitOffset;
            // The end is exclusive and counts the length field too: a unit at 0x40 with length
            // 0x60 ends at 0xA4.
            unit->unitEnd = unitOffset + 4 + length;
            std::uint64_t base = 0;
            // Without this flag the minimum would start from 0 and stay there. Ranges starting at
            // 0x2000 and 0x1000 give base 0x1000; a unit without ranges gives 0. The base applies
            // to the entries after this one.
            bool first = true;
            for (const RangeEntry& range : unit->GetRanges()) {
                base = first ? range.low : std::min(base, range.low);
                first = false;
            }
            context.baseAddress = base;
            relocation = unit->producer.substr(0, 5) == "ETPUC";
            if (scanOnly) {
                if (!unit->producer.empty()) {
                    producers_.emplace(unit->producer);
                }
                ++scannedCount_;
            } else {
                ++loadedCount_;
            }
        }
        // Kept apart from parent, so that moving one variable does not move the siblings that
        // follow it.
        DWARFInfoTreeNode* chosen = parent;
        // Must run after the attributes are read, which supply the ranges, and before AddChild,
        // which fixes the place in the tree.
        if (relocation && declaration.tag == kTagVariable && parent->tag == kTagSubprogram) {
            relocate(*node, chosen);
        }
        // A node is attached once: a unit node read again keeps its place. A scanned unit's top level is settled,
        // so that reading it in full adds entries below it only and the root's children stay as they are while
        // somebody walks them; an entry that would land at the top then (one the scan read before the unit entry,
        // or one after the unit's entries ended) is read but not attached.
        const bool topLevelSettled = !scanOnly && scannedUnits_.count(unitOffset) != 0;
        if (node->parent == nullptr && !(chosen == root_.get() && topLevelSettled)) {
            chosen->AddChild(node);
        }
        if (isUnit && scanOnly) {
            break;  // the rest of the unit is read when its children are asked for
        }
        // A unit takes the following entries as its children even if its declaration says it has
        // none.
        if (declaration.hasChildren || isUnit) {
            parent = node;
        }
    }
    // By now this unit's nodes are indexed, so references forward within the unit can be found.
    resolvePending();
}

// Changes parent only when the variable's first range starts outside the current function and
// another function holds that address. With a parent at 0x100 to 0x180 and a variable at 0x200,
// the function around 0x200 becomes the parent. The search may load other units.
void DWARFInfoDB::relocate(DWARFInfoTreeNode& variable, DWARFInfoTreeNode*& parent) {
    const RangeList& ranges = variable.GetRanges();
    if (ranges.empty() || rangesHold(parent->GetRanges(), ranges.front().low)) {
        return;
    }
    if (DWARFInfoTreeNode* function = FindSubprogram(ranges.front().low); function != nullptr) {
        if (verbose_ && !quiet_) {
            std::printf(
                "DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: moving local variable '%s' "
                "from function '%s' to function '%s'\n",
                std::string(variable.GetName()).c_str(), std::string(parent->GetName()).c_str(),
                std::string(function->GetName()).c_str());
        }
        parent = function;
    } else if (!quiet_) {
        std::fprintf(stderr,
                     "DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: could not find "
                     "enclosing function for local variable '%s'\n",
                     std::string(variable.GetName()).c_str());
    }
    ++relocatedCount_;
}

// Units are keyed by the offset of their unit entry, not of their header. With entries at 0x0B and
// 0x6F, offset 0x50 finds 0x6F as the next key and steps back to 0x0B. The end check then rejects
// offsets in a gap or in the following header.
TreeNode_DW_TAG_compile_unit* DWARFInfoDB::unitContaining(std::uint32_t offset) {
    auto after = units_.upper_bound(offset);
    if (after == units_.begin()) {
        return nullptr;
    }
    TreeNode_DW_TAG_compile_unit* unit = std::prev(after)->second;
    return offset < unit->unitEnd ? unit : nullptr;
}

// Does nothing for a unit already read or being read, since LoadCompileUnit clears the flag on
// reaching the unit entry.
void DWARFInfoDB::loadChildren(DWARFInfoTreeNode& unit) {
    if (!(unit.flags & DWARFInfoTreeNode::kChildrenNotLoaded) || !isUnitTag(unit.tag)) {
        return;
    }
    LoadCompileUnit(static_cast<TreeNode_DW_TAG_compile_unit&>(unit).unitStart, false);
}

void DWARFInfoDB::resolvePending() {
    // One work list for all units: a reference into another unit loads that unit, whose own references join the
    // list instead of a deeper call.
    if (resolving_) {
        return;
    }
    resolving_ = true;
    // If unit A refers into B and B into C, the first batch loads B, which queues its reference to
    // C; the second batch loads C, and the loop ends when no load adds more.
    while (!pending_.empty()) {
        std::vector<PendingReference> batch;
        // The lookups below can append to pending_, which would invalidate an iteration over it,
        // so the batch is moved out first.
        batch.swap(pending_);
        // Sorting by target puts references into the same unit side by side, so the cache searches
        // for each unit once per batch.
        std::stable_sort(batch.begin(), batch.end(),
                         [](const PendingReference& a, const PendingReference& b) { return a.target < b.target; });
        Offset2NodeCache cache(*this);
        for (const PendingReference& reference : batch) {
            DWARFInfoTreeNode* target = cache.Lookup(reference.target);
            if (target != nullptr) {
                *reference.place = target;
            } else if (!quiet_) {
                std::fprintf(stderr,
                             "DWARFInfoDB::LoadCompileUnit: unable to resolve reference to tree node at offset 0x%08x, "
                             "no tree node found at this offset\n",
                             reference.target);
            }
        }
    }
    resolving_ = false;
}

// Returns null when the offset lies in no unit or does not match the start of an entry. Staying
// inside the remembered unit avoids the search through units_.
DWARFInfoTreeNode* DWARFInfoDB::Offset2NodeCache::Lookup(std::uint32_t offset) {
    if (unit_ == nullptr || offset < unit_->unitStart || offset >= unit_->unitEnd) {
        unit_ = database_.unitContaining(offset);
        if (unit_ == nullptr) {
            std::printf("DWARFInfoDB::Offset2NodeCache::Lookup(%#x): no (partial) compilation unit found for this "
                        "offset\n",
                        offset);
            return nullptr;
        }
        // Has to precede the search in byOffset_, because entries below the unit are indexed only
        // when they are read.
        database_.loadChildren(*unit_);
    }
    auto found = database_.byOffset_.find(offset);
    return found != database_.byOffset_.end() ? found->second : nullptr;
}

// Walks depth first with its own stack, so a deep tree does not deepen the call stack.
DWARFInfoTreeNode* DWARFInfoDB::FindSubprogram(std::uint64_t address, DWARFInfoTreeNode* start) {
    std::vector<DWARFInfoTreeNode*> work{start != nullptr ? start : root_.get()};
    while (!work.empty()) {
        DWARFInfoTreeNode* node = work.back();
        work.pop_back();
        // Skipping a unit by its ranges avoids loading its children. Synthetic units are searched
        // whatever their ranges say.
        if (isUnitTag(node->tag) && !node->synthetic && !rangesHold(node->GetRanges(), address)) {
            continue;
        }
        if (node->tag == kTagSubprogram && !node->IsDeclaration()) {
            if (rangesHold(node->GetRanges(), address)) {
                return node;
            }
            // A defined function that does not hold the address is not searched further, so
            // functions nested in it are not found. Declarations fall through to their children.
            continue;
        }
        const auto& children = node->GetChildren();
        // Pushed in reverse, so that the first child is popped first and the earliest match in
        // tree order wins.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            work.push_back(*child);
        }
    }
    return nullptr;
}

// The loaded count grows as units are read on demand, so two calls can give different texts. The
// producer lines stay empty until LoadDWARF has finished its scan.
std::string DWARFInfoDB::GetHRInfo() const {
    std::string text = "Number of compilation units total: " + std::to_string(scannedCount_) + "\n" +
                       "Number of compilation units loaded: " + std::to_string(loadedCount_) + "\n" + producersText_;
    if (relocatedCount_ != 0) {
        text += "Number of erroneous local variables relocated: " + std::to_string(relocatedCount_) + "\n";
    }
    return text;
}
