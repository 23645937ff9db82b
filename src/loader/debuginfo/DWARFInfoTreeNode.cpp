/*
 * Turns the attribute values of DWARF debugging entries into fields of tree nodes, answers queries
 * on those fields and prints them to standard output. ReadAttribute gets one attribute with its
 * form and a cursor at the value; the class for the tag takes the attributes it knows and passes
 * the rest to the base class, which skips what it does not keep. References to other entries are
 * only queued in the context, so pointer fields are usable once that queue has been resolved. Many
 * getters search the chain of abstract origins by presence bits, which MarkAttribute sets and
 * reading does not. Names and location expressions are views into section bytes, which must
 * outlive the nodes.
 */
#include "loader/debuginfo/DWARFInfoTreeNode.h"

#include <cinttypes>
#include <cstdio>

#include "loader/debuginfo/DWARFInfoDB.h"
#include "loader/debuginfo/DwarfCodes.h"
#include "loader/debuginfo/DwarfNames.h"
#include "loader/debuginfo/DwarfReader.h"

using namespace dwarf;

namespace DebugInfoDB {

namespace {

// Chains of abstract origins, and arrays of arrays, end after this many links.
constexpr int kMaxLinks = 64;
// Only attribute numbers below this have a presence bit of their own. Larger ones leave no trace
// in HasAttribute, apart from the two linkage name attributes.
constexpr std::uint32_t kPresenceBits = 96;
// The last of the 96 bits stands for both linkage name attributes, whose own DWARF numbers lie
// above the range.
constexpr std::uint32_t kLinkageNameBit = 95;
constexpr std::uint32_t kTagSubrangeType = 0x21;

// Getters hand out references, so the answer "no location" needs an object that lives on after the
// call. A local list would leave the caller with a dangling reference.
const LocationList& emptyLocation() {
    static const LocationList empty;
    return empty;
}

// Forms that ReadLocationValue accepts as a number. It tests sec_offset separately, and
// ReadIntValue takes more forms than these, so the two sets must not be confused.
bool isConstantForm(std::uint32_t form) {
    switch (form) {
    case kFormAddr:
    case kFormData1:
    case kFormData2:
    case kFormData4:
    case kFormData8:
    case kFormFlag:
    case kFormSdata:
    case kFormUdata:
        return true;
    default:
        return false;
    }
}

// Forms made of a length and then that many bytes. Each form listed here needs a case in
// ReadBlockValue, otherwise the cursor would stay in front of the value.
bool isBlockForm(std::uint32_t form) {
    return form == kFormBlock1 || form == kFormBlock2 || form == kFormBlock4 || form == kFormBlock ||
           form == kFormExprloc;
}

// Largest value that fits in size bytes, for example 0xFFFFFFFF for 4. From 8 bytes on the shift
// count would reach 64, which is undefined for a 64-bit type, so that case is split off.
std::uint64_t allOnes(std::uint32_t size) {
    return size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
}

}  // namespace

// Finds the nearest node, starting with this one and going along the abstract origins, that has
// the attribute marked, and applies get to it. An inlined copy of a function thus reports the name
// stored in its abstract entry. The return type is decltype(auto) so that a get which returns a
// reference passes on a reference into the node and not a copy.
template <class Node, class Get>
decltype(auto) DWARFInfoTreeNode::fallBack(const Node* node, std::uint32_t attribute, Get get) {
    const Node* current = node;
    for (int link = 0; link < kMaxLinks; ++link) {
        // The presence bit decides, not the value, so an attribute that is present with value 0
        // ends the search just as well.
        if (current->HasAttribute(attribute)) {
            return get(current);
        }
        // The cast ends the chain at an origin of an unrelated class, because get reads fields
        // that only Node has. It also yields null when there is no origin.
        const Node* origin = dynamic_cast<const Node*>(current->abstractOrigin);
        if (origin == nullptr) {
            // No node so far had the attribute, so the result is whatever the field of the last
            // node holds, which is its default if nothing was read into it.
            return get(current);
        }
        current = origin;
    }
    // Reached only after 64 nodes without a hit, as when origins refer to each other in a circle.
    // The starting node then answers with its own field.
    return get(node);
}

bool DWARFInfoTreeNode::HasAttribute(std::uint32_t attribute) const {
    // Both names are answered from one bit, so a getter may ask for kAtLinkageName and still find
    // a name that was given as the MIPS attribute.
    if (attribute == kAtLinkageName || attribute == kAtMipsLinkageName) {
        return present_.test(kLinkageNameBit);
    }
    // The range check comes first because test() throws for a position outside the bitset.
    return attribute < kPresenceBits && present_.test(attribute);
}

// Counterpart of HasAttribute and bound to the same mapping: a change to one must be made in the
// other. Numbers outside the range are dropped without a message.
void DWARFInfoTreeNode::MarkAttribute(std::uint32_t attribute) {
    if (attribute == kAtLinkageName || attribute == kAtMipsLinkageName) {
        present_.set(kLinkageNameBit);
    } else if (attribute < kPresenceBits) {
        present_.set(attribute);
    }
}

// Children are loaded on the first request when the node is flagged as not loaded, which is why
// this method is not const. The result refers to the live vector, so a later AddChild can
// invalidate iterators taken from it.
const std::vector<DWARFInfoTreeNode*>& DWARFInfoTreeNode::GetChildren() {
    if ((flags & kChildrenNotLoaded) && database != nullptr) {
        database->loadChildren(*this);
    }
    return children_;
}

// Links both directions in one step, so that the child's parent and this list agree. The child is
// not checked for being in the list already, or in that of another parent.
void DWARFInfoTreeNode::AddChild(DWARFInfoTreeNode* child) {
    children_.push_back(child);
    child->parent = this;
}

// ---- value readers

std::pair<const std::uint8_t*, std::uint32_t> DWARFInfoTreeNode::ReadBlockValue(std::uint32_t attribute,
                                                                                std::uint32_t form, DwarfReader& cursor,
                                                                                AttributeContext&) {
    // Stays 0 until the form has told how the length is stored: in 1, 2 or 4 bytes, or as a
    // ULEB128 number.
    std::uint64_t length = 0;
    switch (form) {
    case kFormBlock1:
        length = cursor.u8();
        break;
    case kFormBlock2:
        length = cursor.u16();
        break;
    case kFormBlock4:
        length = cursor.u32();
        break;
    case kFormBlock:
    case kFormExprloc:
        length = cursor.uleb128();
        break;
    default:
        std::fprintf(stderr,
                     "DWARFInfoTreeNode::ReadBlockValue: value for attribute %s of tag %s must be of form block or "
                     "block[124], form %s is not possible\n",
                     DWARFAttributeName(attribute).c_str(), DWARFTagName(tag).c_str(), DWARFFormName(form).c_str());
        // Nothing is consumed here, so the cursor still stands before the value. Both callers test
        // isBlockForm first and therefore do not get here.
        return {cursor.cursor(), 0};
    }
    // A length that runs past the data is cut to what is left: a block that claims 200 bytes with
    // 10 remaining yields 10. This also makes the cast to 32 bits below harmless for lengths read
    // as ULEB128.
    length = std::min<std::uint64_t>(length, cursor.remaining());
    // The pointer is taken before the skip and refers to the section itself; nothing is copied.
    const std::uint8_t* data = cursor.cursor();
    cursor.skip(length);
    return {data, static_cast<std::uint32_t>(length)};
}

// Reads a number of any integer-like form and leaves the cursor behind it. Fixed-size data is not
// sign-extended: the byte 0xFF gives 255 as data1 but -1 as sdata, once the caller casts the
// result to a signed type. On failure the result is 0, which a caller cannot tell from a stored 0.
std::uint64_t DWARFInfoTreeNode::ReadIntValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                              AttributeContext& context) {
    std::size_t size = 0;
    switch (form) {
    case kFormAddr:
        size = addressSize;
        break;
    case kFormData1:
    case kFormFlag:
        size = 1;
        break;
    case kFormData2:
        size = 2;
        break;
    case kFormData4:
    case kFormSecOffset:
        size = 4;
        break;
    case kFormData8:
        size = 8;
        break;
    case kFormSdata:
        return static_cast<std::uint64_t>(cursor.sleb128());
    case kFormUdata:
    case kFormRefUdata:
        return cursor.uleb128();
    case kFormFlagPresent:
        // This form has no bytes in the entry; its mere presence means true, so the cursor must
        // not move.
        return 1;
    default:
        if (isBlockForm(form)) {
            // Some producers store numbers as blocks. With length 2 and the bytes 34 12 in
            // little-endian data the result is 0x1234; the byte order is that of the enclosing
            // cursor.
            auto [data, length] = ReadBlockValue(attribute, form, cursor, context);
            if (length == 1 || length == 2 || length == 4 || length == 8) {
                return DwarfReader(data, data + length, cursor.bigEndian()).sized(length);
            }
            std::fprintf(stderr,
                         "DWARFInfoTreeNode::ReadIntValue: value for attribute %s of tag %s is of from %s but block "
                         "length (%d) is not 1,2,4 or 8\n",
                         DWARFAttributeName(attribute).c_str(), DWARFTagName(tag).c_str(), DWARFFormName(form).c_str(),
                         static_cast<int>(length));
            // ReadBlockValue has already moved past the block, so unlike the case of an unknown
            // form no further skip is needed.
            return 0;
        }
        std::fprintf(stderr,
                     "DWARFInfoTreeNode::ReadIntValue: value for attribute %s of tag %s must be of form data[1248], "
                     "addr, flag or [su]data, or block/block[124] for blocksizes 1,2,4 or 8, form %s is not "
                     "possible\n",
                     DWARFAttributeName(attribute).c_str(), DWARFTagName(tag).c_str(), DWARFFormName(form).c_str());
        // The value is passed over, so that the entries after it are read from their own bytes.
        skipDwarfForm(cursor, form, context.version, static_cast<std::uint8_t>(addressSize));
        return 0;
    }
    // Only the fixed-size forms get here. When their bytes are missing the rest is consumed, so
    // that later reads find the end of the data and not the middle of a value.
    if (cursor.remaining() < size) {
        std::fprintf(stderr,
                     "DWARFInfoTreeNode::ReadIntValue: too few data bytes available for value of attribute %s of tag "
                     "%s for form %s\n",
                     DWARFAttributeName(attribute).c_str(), DWARFTagName(tag).c_str(), DWARFFormName(form).c_str());
        cursor.skip(cursor.remaining());
        return 0;
    }
    std::uint64_t value = cursor.sized(size);
    // A flag may be stored as any non-zero byte and is normalised to 1.
    return form == kFormFlag ? (value != 0 ? 1 : 0) : value;
}

// Returns a view and not a copy: into the entry data for an inline string, into .debug_str for an
// offset, or to a literal for the two error texts. These texts end up as the attribute's value and
// so show up as names in the output.
std::string_view DWARFInfoTreeNode::ReadStringValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                                    AttributeContext& context) {
    if (form == kFormString) {
        std::string_view text = cursor.cstring();
        return text;
    }
    if (form == kFormStrp) {
        // The offset into .debug_str takes 4 bytes here, as in the 32-bit DWARF format.
        if (cursor.remaining() < 4) {
            cursor.skip(cursor.remaining());
            return "(insufficient data in .debug_info for string)";
        }
        const std::uint32_t offset = cursor.u32();
        const std::string& strings = context.database.debugStr();
        // An offset equal to the size is refused too, since no character starts there.
        if (offset >= strings.size()) {
            return "(pointer into .debug_str out of range)";
        }
        DwarfReader in(strings, cursor.bigEndian());
        in.seek(offset);
        return in.cstring();
    }
    std::fprintf(stderr,
                 "DWARFInfoTreeNode::ReadStringValue: value for attribute %s of tag %s must be of form string or "
                 "strp, form %s is not possible\n",
                 DWARFAttributeName(attribute).c_str(), DWARFTagName(tag).c_str(), DWARFFormName(form).c_str());
    skipDwarfForm(cursor, form, context.version, static_cast<std::uint8_t>(addressSize));
    return {};
}

// Works out the target's offset in the section and queues it with the address of the pointer to
// fill, because the target may be an entry that has not been built yet. The place usually lies
// inside this node, so the node must stay at its address until the queue is resolved. On failure
// the pointer keeps its old value.
void DWARFInfoTreeNode::ReadReferenceValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                           AttributeContext& context, DWARFInfoTreeNode** place) {
    std::uint64_t target = 0;
    switch (form) {
    case kFormRef1:
        // The ref forms count from the start of the unit: in a unit at 0x100 a value of 0x2d means
        // the entry at 0x12d. Only ref_addr below is an offset in the whole section.
        target = context.unitOffset + std::uint64_t{cursor.u8()};
        break;
    case kFormRef2:
        target = context.unitOffset + std::uint64_t{cursor.u16()};
        break;
    case kFormRef4:
        target = context.unitOffset + std::uint64_t{cursor.u32()};
        break;
    case kFormRef8:
        target = context.unitOffset + cursor.u64();
        break;
    case kFormRefUdata:
        target = context.unitOffset + cursor.uleb128();
        break;
    case kFormRefAddr:
        // Address-sized only in version 2; from version 3 on, an offset of the 32-bit form.
        target = cursor.sized(context.version <= 2 ? addressSize : 4);
        // Remembered for the node as a whole, not for the single attribute. FormatReference uses
        // it to choose the notation.
        flags |= kUsedRefAddr;
        break;
    default:
        // A type signature is a legitimate form that is not followed here. The database is asked
        // only for this form, and its answer decides whether the message appears; other
        // unsupported forms are reported each time.
        if (form != kFormRefSig8 || context.database.firstSignatureReference()) {
            std::fprintf(stderr,
                         "DWARFInfoTreeNode::ReadReferenceValue: value for attribute %s of tag %s must be of form "
                         "ref[1248], ref_addr or ref_udata, form %s is not possible\n",
                         DWARFAttributeName(attribute).c_str(), DWARFTagName(tag).c_str(), DWARFFormName(form).c_str());
        }
        skipDwarfForm(cursor, form, context.version, static_cast<std::uint8_t>(addressSize));
        return;
    }
    // Offsets are kept in 32 bits. A larger target is dropped and not truncated, because
    // truncation could make it point to an unrelated entry.
    if (!cursor.failed() && target <= 0xFFFFFFFFu) {
        context.pending.push_back({place, static_cast<std::uint32_t>(target)});
    }
}

// Accepts two kinds of value: an expression stored in the entry itself, which becomes a list with
// one item, or an offset of a list in .debug_loc, whose items are read here. An empty result can
// mean a bad form, an offset outside the section, an empty list or a plain member offset.
LocationList DWARFInfoTreeNode::ReadLocationValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                                  AttributeContext& context) {
    LocationList list;
    if (isBlockForm(form)) {
        auto [data, length] = ReadBlockValue(attribute, form, cursor, context);
        // The range from 0 to all ones marks an expression that holds everywhere. PrintLocation
        // recognises exactly this pair, so both places must change together.
        list.push_back({0, ~std::uint64_t{0}, 0, 0, data, length});
        return list;
    }
    if (!isConstantForm(form) && form != kFormSecOffset) {
        std::fprintf(stderr,
                     "DWARFInfoTreeNode::ReadLocationValue: value for attribute %s of tag %s must be a block form or a "
                     "constant form, form %s is not possible\n",
                     DWARFAttributeName(attribute).c_str(), DWARFTagName(tag).c_str(), DWARFFormName(form).c_str());
        skipDwarfForm(cursor, form, context.version, static_cast<std::uint8_t>(addressSize));
        return list;
    }
    const std::uint64_t offset = ReadIntValue(attribute, form, cursor, context);
    // Kept even if no list can be read from it, because PrintLocation shows the offset in that
    // case.
    locationListOffset = static_cast<std::uint32_t>(offset);
    // A member's offset as a plain constant is a byte offset, not a list.
    if (attribute == kAtDataMemberLocation &&
        (form == kFormData1 || form == kFormData2 || form == kFormSdata || form == kFormUdata)) {
        // A member at byte 8 stored as data1 thus leaves an empty list and a locationListOffset of
        // 8. The data4 and data8 forms go on as section offsets, which is what they mean in DWARF
        // 2 and 3.
        return list;
    }
    const std::string& section = context.database.debugLoc();
    if (offset >= section.size()) {
        return list;
    }
    DwarfReader in(section, cursor.bigEndian());
    in.seek(offset);
    // Addresses in the list are relative to the unit's base address until an entry selects another
    // one.
    std::uint64_t base = context.baseAddress;
    std::uint8_t selected = 0;
    // Each round needs a full pair of addresses, so a list without a terminator stops at the end
    // of the section.
    while (in.remaining() >= 2 * std::size_t{addressSize}) {
        const std::uint64_t low = in.sized(addressSize);
        const std::uint64_t high = in.sized(addressSize);
        if (low == 0 && high == 0) {
            break;
        }
        // A low address with all bits set for the address size is no range but sets a new base for
        // the items after it. With 4-byte addresses, the pair 0xFFFFFFFF, 0x2000 followed by 0x10,
        // 0x20 describes 0x2010 to 0x2020.
        if (low == allOnes(addressSize)) {
            base = high;
            selected = 1;
            continue;
        }
        if (in.remaining() < 2) {
            break;
        }
        const std::uint16_t length = in.u16();
        // An expression that is cut short is dropped whole. The database can also end the list by
        // refusing another entry, and the items collected so far are kept.
        if (in.remaining() < length || !context.database.takeListEntry()) {
            break;
        }
        // Low and high are stored as read, with the base beside them; adding them is left to the
        // user of the list. The flag tells whether the base came from the list or from the unit.
        list.push_back({low, high, base, selected, in.cursor(), length});
        in.skip(length);
    }
    return list;
}

// Reads a list from .debug_ranges in the same way as the lists of ReadLocationValue, with the same
// terminator and base selection, but its items carry no expression. The unit's base address must
// therefore be in the context before this is called.
RangeList DWARFInfoTreeNode::ReadRangesValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                             AttributeContext& context) {
    RangeList list;
    const std::uint64_t offset = ReadIntValue(attribute, form, cursor, context);
    rangesOffset = static_cast<std::uint32_t>(offset);
    const std::string& section = context.database.debugRanges();
    if (offset >= section.size()) {
        return list;
    }
    DwarfReader in(section, cursor.bigEndian());
    in.seek(offset);
    std::uint64_t base = context.baseAddress;
    std::uint8_t selected = 0;
    while (in.remaining() >= 2 * std::size_t{addressSize}) {
        const std::uint64_t low = in.sized(addressSize);
        const std::uint64_t high = in.sized(addressSize);
        if (low == 0 && high == 0) {
            break;
        }
        if (low == allOnes(addressSize)) {
            base = high;
            selected = 1;
            continue;
        }
        // Asked only for real ranges; the terminator and base selections are not counted.
        if (!context.database.takeListEntry()) {
            break;
        }
        list.push_back({low, high, base, selected});
    }
    return list;
}

// ---- the base reader

void DWARFInfoTreeNode::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                      AttributeContext& context) {
    switch (attribute) {
    case kAtName:
        name = ReadStringValue(attribute, form, cursor, context);
        return;
    case kAtDeclFile:
        declFile = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtDeclLine:
        declLine = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtDeclColumn:
        declColumn = static_cast<std::uint16_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtVisibility:
        visibility = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtAccessibility:
        accessibility = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtByteSize:
        byteSize = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtStartScope:
        startScope = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtDeclaration:
        declaration = ReadIntValue(attribute, form, cursor, context) != 0;
        return;
    case kAtType:
        // The address of the field is passed, since the pointer is filled in later when the queue
        // is resolved.
        ReadReferenceValue(attribute, form, cursor, context, &type);
        return;
    case kAtAbstractOrigin:
        ReadReferenceValue(attribute, form, cursor, context, &abstractOrigin);
        return;
    case kAtLowPc: {
        const std::uint64_t value = ReadIntValue(attribute, form, cursor, context);
        // The low_pc and high_pc attributes together form one range, so whichever comes first
        // creates the item and the other completes it.
        if (ranges_.empty()) {
            ranges_.push_back({value, value, 0, 0});
        } else {
            ranges_.front().low = value;
        }
        return;
    }
    case kAtHighPc: {
        const std::uint64_t value = ReadIntValue(attribute, form, cursor, context);
        if (ranges_.empty()) {
            ranges_.push_back({value, value, 0, 0});
        } else {
            // As an address the value is the end itself; as any other form it is a length. With
            // low 0x1000, a data4 value of 0x40 gives the end 0x1040. This sum needs low_pc to
            // have been read before.
            ranges_.front().high = form == kFormAddr ? value : ranges_.front().low + value;
        }
        return;
    }
    case kAtRanges:
        // The list replaces whatever an earlier low_pc or high_pc had put there.
        ranges_ = ReadRangesValue(attribute, form, cursor, context);
        return;
    default:
        break;
    }
    // Attributes without a field must still be stepped over, or the next attribute would be read
    // from the middle of this value.
    skipDwarfForm(cursor, form, context.version, static_cast<std::uint8_t>(addressSize));
}

// Classes with nothing of their own to show inherit this. The overriding methods print only their
// own attributes and do not call it.
void DWARFInfoTreeNode::Print(const std::string&) const {}

// ---- accessors

std::uint32_t DWARFInfoTreeNode::GetVisibility() const {
    return fallBack(this, kAtVisibility, [](const DWARFInfoTreeNode* n) { return n->visibility; });
}
std::string_view DWARFInfoTreeNode::GetName() const {
    return fallBack(this, kAtName, [](const DWARFInfoTreeNode* n) { return n->name; });
}
std::uint16_t DWARFInfoTreeNode::GetDeclColumn() const {
    return fallBack(this, kAtDeclColumn, [](const DWARFInfoTreeNode* n) { return n->declColumn; });
}
std::uint32_t DWARFInfoTreeNode::GetDeclFile() const {
    return fallBack(this, kAtDeclFile, [](const DWARFInfoTreeNode* n) { return n->declFile; });
}
std::uint32_t DWARFInfoTreeNode::GetDeclLine() const {
    return fallBack(this, kAtDeclLine, [](const DWARFInfoTreeNode* n) { return n->declLine; });
}
std::uint32_t DWARFInfoTreeNode::GetAccessibility() const {
    return fallBack(this, kAtAccessibility, [](const DWARFInfoTreeNode* n) { return n->accessibility; });
}
bool DWARFInfoTreeNode::IsDeclaration() const {
    return fallBack(this, kAtDeclaration, [](const DWARFInfoTreeNode* n) { return n->declaration; });
}
DWARFInfoTreeNode* DWARFInfoTreeNode::GetAbstractOrigin() const {
    // No fallback here: this pointer is itself the link that the other getters follow.
    return abstractOrigin;
}
DWARFInfoTreeNode* DWARFInfoTreeNode::GetType() const {
    return fallBack(this, kAtType, [](const DWARFInfoTreeNode* n) { return n->type; });
}
std::uint32_t DWARFInfoTreeNode::GetByteSize() const {
    return fallBack(this, kAtByteSize, [](const DWARFInfoTreeNode* n) { return n->byteSize; });
}
// Looks for the first node with a non-empty list instead of asking for a presence bit, because the
// ranges can come from three different attributes. The origin's class does not matter either, as
// the list is a field of the base class.
const RangeList& DWARFInfoTreeNode::GetRanges() const {
    const DWARFInfoTreeNode* current = this;
    for (int link = 0; link < kMaxLinks && current != nullptr; ++link) {
        if (!current->ranges_.empty()) {
            return current->ranges_;
        }
        current = current->abstractOrigin;
    }
    // This node's own list is empty at this point, otherwise the first round would have returned
    // it.
    return ranges_;
}
const RangeList& DWARFInfoTreeNode::GetRanges() {
    // The cast selects the const overload; without it the method would call itself without end.
    return static_cast<const DWARFInfoTreeNode*>(this)->GetRanges();
}
std::uint32_t DWARFInfoTreeNode::GetStartScope() const {
    return fallBack(this, kAtStartScope, [](const DWARFInfoTreeNode* n) { return n->startScope; });
}
// The base class answers all location queries with the shared empty list, so callers may ask any
// node without checking its tag first. Classes that hold such data override the getter concerned.
const LocationList& DWARFInfoTreeNode::GetLocation() const {
    return emptyLocation();
}
const LocationList& DWARFInfoTreeNode::GetOwnLocation() const {
    return emptyLocation();
}
const LocationList& DWARFInfoTreeNode::GetOwnFrameBase() const {
    return emptyLocation();
}
const LocationList& DWARFInfoTreeNode::GetSegment() const {
    return emptyLocation();
}
const LocationList& DWARFInfoTreeNode::GetDataMemberLocation() const {
    return emptyLocation();
}
const LocationList& DWARFInfoTreeNode::GetFrameBase() const {
    return emptyLocation();
}

// Prints a single expression in full, as bytes and as decoded operations, but a list only by its
// offset. An empty list with offset 0 counts as absent and prints nothing. Callers that pass 0 for
// the offset therefore get a line only when there are entries.
void DWARFInfoTreeNode::PrintLocation(const std::string& prefix, const char* word, const LocationList& list,
                                      std::uint32_t listOffset) const {
    // This is the mark that ReadLocationValue gives to an expression stored in the entry. A
    // section list that happens to have one item normally has other bounds and takes the second
    // branch.
    if (list.size() == 1 && list[0].low == 0 && list[0].high == ~std::uint64_t{0}) {
        std::string bytes;
        char hex[8];
        for (std::uint32_t i = 0; i < list[0].length; ++i) {
            std::snprintf(hex, sizeof hex, "%x ", list[0].expression[i]);
            bytes += hex;
        }
        // A node without a database is decoded as little-endian, which matters only for operands
        // of fixed size.
        const bool bigEndian = database != nullptr && database->bigEndian();
        std::printf("%sDW_AT_%-12s: %d byte block: %s\t(%s)\n", prefix.c_str(), word, static_cast<int>(list[0].length),
                    bytes.c_str(),
                    FormatLocationExpression(list[0].expression, list[0].length, bigEndian, addressSize).c_str());
    } else if (!list.empty() || listOffset != 0) {
        std::printf("%sDW_AT_%-12s: %d\t(location list)\n", prefix.c_str(), word, static_cast<int>(listOffset));
    }
}

// Gives the target's offset in hex, for instance <2d>, or <#2d> if the node has read a reference
// of the form ref_addr. A null reference is shown as offset 0.
std::string FormatReference(const DWARFInfoTreeNode& node, const DWARFInfoTreeNode* reference) {
    char text[32];
    std::snprintf(text, sizeof text, (node.flags & DWARFInfoTreeNode::kUsedRefAddr) ? "<#%x>" : "<%x>",
                  reference != nullptr ? reference->offset : 0);
    return text;
}

// Decodes an expression into operation names and their operands. The bytes 91 68 give the name of
// operation 0x91 followed by ": -24", since 0x68 is -24 as signed LEB128. A truncated operand ends
// the text after the name of its operation.
std::string FormatLocationExpression(const std::uint8_t* expression, std::uint32_t length, bool bigEndian,
                                     std::uint32_t addressSize) {
    std::string text;
    // With a null pointer the end equals the start whatever the length says, so the loop does not
    // run.
    DwarfReader in(expression, expression + (expression != nullptr ? length : 0), bigEndian);
    char operand[64];
    while (!in.atEnd()) {
        const std::uint8_t op = in.u8();
        text += DWARFOpName(op);
        std::size_t fixed = 0;
        // The groups sort operations by the size of an operand with fixed width. One that is
        // missing here would have its operand bytes taken for further operations.
        switch (op) {
        case 0x03:
            fixed = addressSize;
            break;
        case 0x08:
        case 0x09:
        case 0x15:
        case 0x94:
        case 0x95:
            fixed = 1;
            break;
        case 0x0a:
        case 0x0b:
        case 0x28:
        case 0x2f:
            fixed = 2;
            break;
        case 0x0c:
        case 0x0d:
            fixed = 4;
            break;
        case 0x0e:
        case 0x0f:
            fixed = 8;
            break;
        default:
            break;
        }
        if (fixed != 0) {
            if (in.remaining() < fixed) {
                // The switch is already closed, so this leaves the loop and not just a case.
                break;
            }
            // Fixed-size operands are printed in hex as stored, without a sign; LEB128 operands
            // below are printed in decimal.
            std::snprintf(operand, sizeof operand, ": %" PRIx64, in.sized(fixed));
            text += operand;
            continue;
        }
        const bool unsignedOperand = op == 0x10 || op == 0x23 || op == 0x90 || op == 0x93;
        // The range covers 32 consecutive operations that differ only in the register they stand
        // for; each is followed by one signed offset.
        const bool signedOperand = op == 0x11 || (op >= 0x70 && op <= 0x8f) || op == 0x91;
        if (unsignedOperand || signedOperand) {
            const std::int64_t value = unsignedOperand ? static_cast<std::int64_t>(in.uleb128()) : in.sleb128();
            if (in.failed()) {
                break;
            }
            std::snprintf(operand, sizeof operand, ": %lld", static_cast<long long>(value));
            text += operand;
        } else if (op == 0x92) {
            // Read in two statements because the order in which function arguments are evaluated
            // is not fixed, and the register comes before the offset in the data.
            const auto reg = static_cast<long long>(in.uleb128());
            const auto offset = static_cast<long long>(in.sleb128());
            if (in.failed()) {
                break;
            }
            std::snprintf(operand, sizeof operand, ": %lld %lld", reg, offset);
            text += operand;
        }
    }
    return text;
}

// ---- the classes

void TreeNode_DW_TAG_array_type::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                               AttributeContext& context) {
    if (attribute == kAtStrideSize) {
        strideSize = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    }
    DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void TreeNode_DW_TAG_array_type::Print(const std::string& prefix) const {
    if (HasAttribute(kAtStrideSize)) {
        std::printf("%sDW_AT_stride_size : %d\n", prefix.c_str(), static_cast<int>(strideSize));
    }
}

// Takes the stored size if there is one. Otherwise it multiplies the size of the innermost element
// by the length of each dimension. An array with upper bound 2 whose elements are arrays with
// upper bound 3 of a 4-byte type gives 4 * 3 * 4 = 48.
std::uint32_t TreeNode_DW_TAG_array_type::GetByteSize() const {
    if (HasAttribute(kAtByteSize)) {
        return byteSize;
    }
    // Arrays of arrays multiply down the chain of element types; a chain that does not end gives element size 1.
    std::vector<const TreeNode_DW_TAG_array_type*> arrays{this};
    std::uint64_t size = 1;
    bool ended = false;
    // The chain of element types is followed in a loop and not by recursion, so that an array type
    // that refers back to itself ends after 64 steps.
    for (int link = 0; link < kMaxLinks && !ended; ++link) {
        const DWARFInfoTreeNode* element = arrays.back()->GetType();
        const auto* inner = dynamic_cast<const TreeNode_DW_TAG_array_type*>(element);
        // An inner array with a stored size ends the chain as any other type does, because its own
        // GetByteSize then returns at once.
        if (inner == nullptr || inner->HasAttribute(kAtByteSize)) {
            // An array without an element type counts elements of one byte.
            size = element != nullptr ? element->GetByteSize() : 1;
            ended = true;
        } else {
            arrays.push_back(inner);
        }
    }
    // Without an end to the chain the inner dimensions mean nothing, so only those of this array
    // are kept.
    if (!ended) {
        arrays.resize(1);
        size = 1;
    }
    for (const TreeNode_DW_TAG_array_type* array : arrays) {
        // GetChildren may have to load the children first and is not const, hence the cast. One
        // array can have several subrange children, one for each dimension.
        for (DWARFInfoTreeNode* child : const_cast<TreeNode_DW_TAG_array_type*>(array)->GetChildren()) {
            if (child->tag == kTagSubrangeType) {
                // Counts from a lower bound of 0, so an upper bound of 9 means 10 elements. An
                // upper bound of all ones wraps to 0 and makes the whole size 0.
                size *= child->GetUpperBound() + 1;
            }
        }
    }
    // The product is built in 64 bits and cut to 32 here; an array of 4 GiB comes out as 0.
    return static_cast<std::uint32_t>(size);
}

std::uint32_t TreeNode_DW_TAG_array_type::GetStrideSize() const {
    return fallBack(this, kAtStrideSize, [](const TreeNode_DW_TAG_array_type* n) { return n->strideSize; });
}

// Handles the attributes special to parameters and leaves names, types and source positions to the
// base class. The other classes below follow the same pattern, and their default branch must stay,
// as the base class also does the skipping.
void TreeNode_DW_TAG_formal_parameter::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                                     AttributeContext& context) {
    switch (attribute) {
    case kAtLocation:
        location = ReadLocationValue(attribute, form, cursor, context);
        return;
    case kAtSegment:
        segment = ReadLocationValue(attribute, form, cursor, context);
        return;
    case kAtArtificial:
        artificial = ReadIntValue(attribute, form, cursor, context) != 0;
        return;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
    }
}

void TreeNode_DW_TAG_formal_parameter::Print(const std::string& prefix) const {
    PrintLocation(prefix, "location", location, locationListOffset);
    PrintLocation(prefix, "segment", segment, 0);
    // The presence bit is asked because a stored 0 should be printed too, while an absent
    // attribute should not.
    if (HasAttribute(kAtArtificial)) {
        std::printf("%sDW_AT_artificial  : %d\n", prefix.c_str(), artificial ? 1 : 0);
    }
}

// The lambda names its return type because it would otherwise return a copy of the list, and this
// getter would hand out a reference to a temporary.
const LocationList& TreeNode_DW_TAG_formal_parameter::GetLocation() const {
    return fallBack(this, kAtLocation,
                    [](const TreeNode_DW_TAG_formal_parameter* n) -> const LocationList& { return n->location; });
}
const LocationList& TreeNode_DW_TAG_formal_parameter::GetSegment() const {
    return fallBack(this, kAtSegment,
                    [](const TreeNode_DW_TAG_formal_parameter* n) -> const LocationList& { return n->segment; });
}
bool TreeNode_DW_TAG_formal_parameter::IsArtificial() const {
    return fallBack(this, kAtArtificial, [](const TreeNode_DW_TAG_formal_parameter* n) { return n->artificial; });
}

void TreeNode_DW_TAG_member::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                           AttributeContext& context) {
    switch (attribute) {
    case kAtDataMemberLocation:
        // May stay empty for a member with a plain byte offset; the number is then found in
        // locationListOffset.
        dataMemberLocation = ReadLocationValue(attribute, form, cursor, context);
        return;
    case kAtBitOffset:
        bitOffset = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtBitSize:
        bitSize = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtArtificial:
        artificial = ReadIntValue(attribute, form, cursor, context) != 0 ? 1 : 0;
        return;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
    }
}

void TreeNode_DW_TAG_member::Print(const std::string& prefix) const {
    // Passing the offset makes members with a constant position show up as well, except for those
    // at offset 0.
    PrintLocation(prefix, "data_member_location", dataMemberLocation, locationListOffset);
    if (HasAttribute(kAtBitOffset)) {
        std::printf("%sDW_AT_bit_offset  : %d\n", prefix.c_str(), static_cast<int>(bitOffset));
    }
    if (HasAttribute(kAtBitSize)) {
        std::printf("%sDW_AT_bit_size    : %d\n", prefix.c_str(), static_cast<int>(bitSize));
    }
    if (HasAttribute(kAtArtificial)) {
        std::printf("%sDW_AT_artificial  : %d\n", prefix.c_str(), artificial);
    }
}

void TreeNode_DW_TAG_compile_unit::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                                 AttributeContext& context) {
    switch (attribute) {
    case kAtCompDir:
        compDir = ReadStringValue(attribute, form, cursor, context);
        return;
    case kAtProducer:
        producer = ReadStringValue(attribute, form, cursor, context);
        return;
    case kAtLanguage:
        language = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtMacroInfo:
        macroInfo = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtStmtList:
        stmtList = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
    }
}

void TreeNode_DW_TAG_compile_unit::Print(const std::string& prefix) const {
    if (!compDir.empty()) {
        // The views need not end in a null character, which %s relies on, so a string is built for
        // the call.
        std::printf("%sDW_AT_comp_dir    : %s\n", prefix.c_str(), std::string(compDir).c_str());
    }
    if (!producer.empty()) {
        std::printf("%sDW_AT_producer    : %s\n", prefix.c_str(), std::string(producer).c_str());
    }
    if (language != 0) {
        std::printf("%sDW_AT_language    : %d\t(%s)\n", prefix.c_str(), static_cast<int>(language),
                    DWARFLanguageName(language).c_str());
    }
    // Offset 0 is valid and refers to the start of the section, so it cannot mean "absent". Values
    // with the top bit set, such as 0xFFFFFFFF, print nothing.
    if (static_cast<std::int32_t>(macroInfo) >= 0) {
        std::printf("%sDW_AT_macro_info  : %d\n", prefix.c_str(), static_cast<int>(macroInfo));
    }
    if (static_cast<std::int32_t>(stmtList) >= 0) {
        std::printf("%sDW_AT_stmt_list   : %d\n", prefix.c_str(), static_cast<int>(stmtList));
    }
}

// Both attributes are references and are only queued here; until they are resolved, Print and the
// getters see the old pointers.
void TreeNode_DW_TAG_structure_type::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                                   AttributeContext& context) {
    switch (attribute) {
    case kAtContainingType:
        ReadReferenceValue(attribute, form, cursor, context, &containingType);
        return;
    case kAtSpecification:
        ReadReferenceValue(attribute, form, cursor, context, &specification);
        return;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
    }
}

void TreeNode_DW_TAG_structure_type::Print(const std::string& prefix) const {
    if (containingType != nullptr) {
        std::printf("%sDW_AT_containing_type: %s\n", prefix.c_str(), FormatReference(*this, containingType).c_str());
    }
    if (specification != nullptr) {
        std::printf("%sDW_AT_specification: %s\n", prefix.c_str(), FormatReference(*this, specification).c_str());
    }
}

DWARFInfoTreeNode* TreeNode_DW_TAG_structure_type::GetContainingType() const {
    return fallBack(this, kAtContainingType, [](const TreeNode_DW_TAG_structure_type* n) { return n->containingType; });
}
DWARFInfoTreeNode* TreeNode_DW_TAG_structure_type::GetSpecification() const {
    return fallBack(this, kAtSpecification, [](const TreeNode_DW_TAG_structure_type* n) { return n->specification; });
}

// Prints the same two references as a structure, but the specification comes first.
void TreeNode_DW_TAG_union_type::Print(const std::string& prefix) const {
    if (specification != nullptr) {
        std::printf("%sDW_AT_specification: %s\n", prefix.c_str(), FormatReference(*this, specification).c_str());
    }
    if (containingType != nullptr) {
        std::printf("%sDW_AT_containing_type: %s\n", prefix.c_str(), FormatReference(*this, containingType).c_str());
    }
}

void TreeNode_DW_TAG_subroutine_type::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                                    AttributeContext& context) {
    if (attribute == kAtPrototyped) {
        prototyped = ReadIntValue(attribute, form, cursor, context) != 0;
        return;
    }
    DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void TreeNode_DW_TAG_subroutine_type::Print(const std::string& prefix) const {
    if (HasAttribute(kAtPrototyped)) {
        std::printf("%sDW_AT_prototyped  : %d\n", prefix.c_str(), prototyped ? 1 : 0);
    }
}

bool TreeNode_DW_TAG_subroutine_type::IsPrototyped() const {
    return fallBack(this, kAtPrototyped, [](const TreeNode_DW_TAG_subroutine_type* n) { return n->prototyped; });
}

void TreeNode_DW_TAG_inheritance::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                                AttributeContext& context) {
    switch (attribute) {
    case kAtDataMemberLocation:
        dataMemberLocation = ReadLocationValue(attribute, form, cursor, context);
        return;
    case kAtVirtuality:
        virtuality = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
    }
}

// The position of the base class part within the derived object is handled like that of a member,
// including the plain offset in locationListOffset.
void TreeNode_DW_TAG_inheritance::Print(const std::string& prefix) const {
    PrintLocation(prefix, "data_member_location", dataMemberLocation, locationListOffset);
    if (HasAttribute(kAtVirtuality)) {
        std::printf("%sDW_AT_virtuality  : %d\t(%s)\n", prefix.c_str(), static_cast<int>(virtuality),
                    DWARFVirtualityName(virtuality).c_str());
    }
}

void TreeNode_DW_TAG_subrange_type::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                                  AttributeContext& context) {
    if (attribute == kAtUpperBound) {
        // Kept in the full 64 bits, since GetByteSize of the array adds 1 and multiplies with it.
        upperBound = ReadIntValue(attribute, form, cursor, context);
        return;
    }
    DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void TreeNode_DW_TAG_subrange_type::Print(const std::string& prefix) const {
    if (HasAttribute(kAtUpperBound)) {
        std::printf("%sDW_AT_upper_bound : %d\n", prefix.c_str(), static_cast<int>(upperBound));
    }
}

std::uint64_t TreeNode_DW_TAG_subrange_type::GetUpperBound() const {
    return fallBack(this, kAtUpperBound, [](const TreeNode_DW_TAG_subrange_type* n) { return n->upperBound; });
}

void TreeNode_DW_TAG_base_type::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                              AttributeContext& context) {
    switch (attribute) {
    case kAtBitSize:
        bitSize = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtBitOffset:
        bitOffset = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtEncoding:
        encoding = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
    }
}

void TreeNode_DW_TAG_base_type::Print(const std::string& prefix) const {
    // Bit offset 0 is meaningful and gets printed, whereas a value with the top bit set is left
    // out. Size and encoding below treat 0 as absent.
    if (static_cast<std::int32_t>(bitOffset) >= 0) {
        std::printf("%sDW_AT_bit_offset  : %d\n", prefix.c_str(), static_cast<int>(bitOffset));
    }
    if (bitSize != 0) {
        std::printf("%sDW_AT_bit_size    : %d\n", prefix.c_str(), static_cast<int>(bitSize));
    }
    if (encoding != 0) {
        std::printf("%sDW_AT_encoding    : %d\t(%s)\n", prefix.c_str(), static_cast<int>(encoding),
                    DWARFEncodingName(encoding).c_str());
    }
}

void TreeNode_DW_TAG_enumerator::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                               AttributeContext& context) {
    if (attribute == kAtConstValue) {
        // The sign survives only with the sdata form or a full 8-byte value: -1 stored as data1
        // arrives as 255.
        constValue = static_cast<std::int64_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    }
    DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
}

void TreeNode_DW_TAG_enumerator::Print(const std::string& prefix) const {
    if (HasAttribute(kAtConstValue)) {
        std::printf("%sDW_AT_const_value : %d\n", prefix.c_str(), static_cast<int>(constValue));
    }
}

void TreeNode_DW_TAG_subprogram::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                               AttributeContext& context) {
    switch (attribute) {
    case kAtFrameBase:
        frameBase = ReadLocationValue(attribute, form, cursor, context);
        return;
    // Both attributes fill one field. If an entry has both, the one read last stays.
    case kAtLinkageName:
    case kAtMipsLinkageName:
        linkageName = ReadStringValue(attribute, form, cursor, context);
        return;
    case kAtInline:
        inlined = static_cast<std::uint16_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtExternal:
        external = ReadIntValue(attribute, form, cursor, context) != 0;
        return;
    case kAtPrototyped:
        prototyped = ReadIntValue(attribute, form, cursor, context) != 0;
        return;
    case kAtArtificial:
        artificial = ReadIntValue(attribute, form, cursor, context) != 0;
        return;
    case kAtVirtuality:
        virtuality = static_cast<std::uint32_t>(ReadIntValue(attribute, form, cursor, context));
        return;
    case kAtVtableElemLocation:
        vtableElementLocation = ReadLocationValue(attribute, form, cursor, context);
        return;
    case kAtContainingType:
        // Filled in later through the queue, like the specification below.
        ReadReferenceValue(attribute, form, cursor, context, &containingType);
        return;
    case kAtSpecification:
        ReadReferenceValue(attribute, form, cursor, context, &specification);
        return;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
    }
}

void TreeNode_DW_TAG_subprogram::Print(const std::string& prefix) const {
    const char* p = prefix.c_str();
    if (specification != nullptr) {
        std::printf("%sDW_AT_specification: %s\n", p, FormatReference(*this, specification).c_str());
    }
    if (containingType != nullptr) {
        std::printf("%sDW_AT_containing_type: %s\n", p, FormatReference(*this, containingType).c_str());
    }
    // One presence bit serves both names, so the same string appears under both labels whichever
    // of them the entry had.
    if (HasAttribute(kAtLinkageName)) {
        std::printf("%sDW_AT_linkage_name: %s\n", p, std::string(linkageName).c_str());
        std::printf("%sDW_AT_MIPS_linkage_name: %s\n", p, std::string(linkageName).c_str());
    }
    PrintLocation(prefix, "frame_base", frameBase, locationListOffset);
    PrintLocation(prefix, "vtable_elem_location", vtableElementLocation, 0);
    if (HasAttribute(kAtExternal)) {
        std::printf("%sDW_AT_external    : %d\n", p, external ? 1 : 0);
    }
    if (HasAttribute(kAtInline)) {
        std::printf("%sDW_AT_inline      : %d\t(%s)\n", p, inlined, DWARFInlineName(inlined).c_str());
    }
    if (HasAttribute(kAtPrototyped)) {
        std::printf("%sDW_AT_prototyped  : %d\n", p, prototyped ? 1 : 0);
    }
    if (HasAttribute(kAtArtificial)) {
        std::printf("%sDW_AT_artificial  : %d\n", p, artificial ? 1 : 0);
    }
    if (HasAttribute(kAtVirtuality)) {
        std::printf("%sDW_AT_virtuality  : %d\t(%s)\n", p, static_cast<int>(virtuality),
                    DWARFVirtualityName(virtuality).c_str());
    }
}

// Returns a reference to a list that may belong to an abstract origin and not to this node.
const LocationList& TreeNode_DW_TAG_subprogram::GetFrameBase() const {
    return fallBack(this, kAtFrameBase,
                    [](const TreeNode_DW_TAG_subprogram* n) -> const LocationList& { return n->frameBase; });
}
std::string_view TreeNode_DW_TAG_subprogram::GetLinkageName() const {
    return fallBack(this, kAtLinkageName, [](const TreeNode_DW_TAG_subprogram* n) { return n->linkageName; });
}
std::uint16_t TreeNode_DW_TAG_subprogram::GetInline() const {
    return fallBack(this, kAtInline, [](const TreeNode_DW_TAG_subprogram* n) { return n->inlined; });
}
bool TreeNode_DW_TAG_subprogram::IsExternal() const {
    return fallBack(this, kAtExternal, [](const TreeNode_DW_TAG_subprogram* n) { return n->external; });
}
bool TreeNode_DW_TAG_subprogram::IsPrototyped() const {
    return fallBack(this, kAtPrototyped, [](const TreeNode_DW_TAG_subprogram* n) { return n->prototyped; });
}
bool TreeNode_DW_TAG_subprogram::IsArtificial() const {
    return fallBack(this, kAtArtificial, [](const TreeNode_DW_TAG_subprogram* n) { return n->artificial; });
}
std::uint32_t TreeNode_DW_TAG_subprogram::GetVirtuality() const {
    return fallBack(this, kAtVirtuality, [](const TreeNode_DW_TAG_subprogram* n) { return n->virtuality; });
}
DWARFInfoTreeNode* TreeNode_DW_TAG_subprogram::GetContainingType() const {
    return fallBack(this, kAtContainingType, [](const TreeNode_DW_TAG_subprogram* n) { return n->containingType; });
}
// The fallback follows abstract origins only, never specifications. For a definition that keeps
// its name in a separate declaration, a caller has to go on from this pointer itself.
DWARFInfoTreeNode* TreeNode_DW_TAG_subprogram::GetSpecification() const {
    return fallBack(this, kAtSpecification, [](const TreeNode_DW_TAG_subprogram* n) { return n->specification; });
}

void TreeNode_DW_TAG_variable::ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                             AttributeContext& context) {
    switch (attribute) {
    case kAtLocation:
        location = ReadLocationValue(attribute, form, cursor, context);
        return;
    case kAtSegment:
        segment = ReadLocationValue(attribute, form, cursor, context);
        return;
    case kAtLinkageName:
    case kAtMipsLinkageName:
        linkageName = ReadStringValue(attribute, form, cursor, context);
        return;
    case kAtConstValue:
        // Only a string stored in the entry is kept as text. Other forms go through ReadIntValue,
        // which reports those it cannot turn into a number and yields 0.
        if (form == kFormString) {
            // Copied into a string of the node's own, so that GetConstValueString can return a
            // null-terminated pointer.
            constValueString.assign(ReadStringValue(attribute, form, cursor, context));
            hasConstValueString = true;
        } else {
            constValue = static_cast<std::int64_t>(ReadIntValue(attribute, form, cursor, context));
        }
        return;
    case kAtExternal:
        external = ReadIntValue(attribute, form, cursor, context) != 0;
        return;
    case kAtArtificial:
        artificial = ReadIntValue(attribute, form, cursor, context) != 0;
        return;
    default:
        DWARFInfoTreeNode::ReadAttribute(attribute, form, cursor, context);
    }
}

void TreeNode_DW_TAG_variable::Print(const std::string& prefix) const {
    const char* p = prefix.c_str();
    if (HasAttribute(kAtConstValue)) {
        std::printf("%sDW_AT_const_value : %lld\n", p, static_cast<long long>(constValue));
    }
    if (HasAttribute(kAtLinkageName)) {
        std::printf("%sDW_AT_linkage_name: %s\n", p, std::string(linkageName).c_str());
        std::printf("%sDW_AT_MIPS_linkage_name: %s\n", p, std::string(linkageName).c_str());
    }
    PrintLocation(prefix, "location", location, locationListOffset);
    PrintLocation(prefix, "segment", segment, 0);
    if (HasAttribute(kAtExternal)) {
        std::printf("%sDW_AT_external    : %d\n", p, external ? 1 : 0);
    }
    if (HasAttribute(kAtArtificial)) {
        std::printf("%sDW_AT_artificial  : %d\n", p, artificial ? 1 : 0);
    }
}

// Variables keep their own location and segment fields, separate from those of parameters, so a
// variable whose origin is a parameter does not find a location there: fallBack stops at the
// change of class unless one class derives from the other.
const LocationList& TreeNode_DW_TAG_variable::GetLocation() const {
    return fallBack(this, kAtLocation,
                    [](const TreeNode_DW_TAG_variable* n) -> const LocationList& { return n->location; });
}
const LocationList& TreeNode_DW_TAG_variable::GetSegment() const {
    return fallBack(this, kAtSegment,
                    [](const TreeNode_DW_TAG_variable* n) -> const LocationList& { return n->segment; });
}
std::string_view TreeNode_DW_TAG_variable::GetLinkageName() const {
    return fallBack(this, kAtLinkageName, [](const TreeNode_DW_TAG_variable* n) { return n->linkageName; });
}
std::int64_t TreeNode_DW_TAG_variable::GetConstValue() const {
    return fallBack(this, kAtConstValue, [](const TreeNode_DW_TAG_variable* n) { return n->constValue; });
}
// Looks at this node only, without the origins. Null means that no string was stored, which
// differs from an empty string, and the pointer is valid only as long as the node and its string
// stay unchanged.
const char* TreeNode_DW_TAG_variable::GetConstValueString() const {
    return hasConstValueString ? constValueString.c_str() : nullptr;
}
bool TreeNode_DW_TAG_variable::IsExternal() const {
    return fallBack(this, kAtExternal, [](const TreeNode_DW_TAG_variable* n) { return n->external; });
}
bool TreeNode_DW_TAG_variable::IsArtificial() const {
    return fallBack(this, kAtArtificial, [](const TreeNode_DW_TAG_variable* n) { return n->artificial; });
}

}  // namespace DebugInfoDB
