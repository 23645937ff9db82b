#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DWARFInfoDB;
class DwarfReader;

namespace DebugInfoDB {

class DWARFInfoTreeNode;

struct RangeEntry {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t base = 0;
    std::uint8_t baseSelected = 0;
};
using RangeList = std::vector<RangeEntry>;

// An entry of a location list; the expression points into a section copy of the database.
struct LocationEntry {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t base = 0;
    std::uint8_t baseSelected = 0;
    const std::uint8_t* expression = nullptr;
    std::uint32_t length = 0;
};
using LocationList = std::vector<LocationEntry>;

// A reference of a node whose target is resolved after its unit is read.
struct PendingReference {
    DWARFInfoTreeNode** place;
    std::uint32_t target;
};

// What the attribute readers of one unit share. Every value reader stays inside the unit.
struct AttributeContext {
    DWARFInfoDB& database;
    std::vector<PendingReference>& pending;
    std::uint32_t unitOffset;
    std::uint64_t baseAddress;
    std::uint16_t version;
};

constexpr std::uint32_t kNoValue = 0xFFFFFFFF;

// One debugging-information entry: what every entry has (tag, offset, name, type, declaration position, ranges,
// children); one subclass per supported tag adds the attributes of its own. The database owns every node; links
// between nodes are borrowed and stay valid until the database is cleared. Accessors that "fall back" answer the
// abstract origin's value when this node lacks the attribute, following at most 64 origins.
class DWARFInfoTreeNode {
public:
    DWARFInfoTreeNode() = default;
    virtual ~DWARFInfoTreeNode() = default;
    DWARFInfoTreeNode(const DWARFInfoTreeNode&) = delete;
    DWARFInfoTreeNode& operator=(const DWARFInfoTreeNode&) = delete;

    virtual void ReadAttribute(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                               AttributeContext& context);
    virtual void Print(const std::string& prefix) const;
    virtual std::uint32_t GetVisibility() const;
    virtual std::string_view GetName() const;
    virtual std::uint16_t GetDeclColumn() const;
    virtual std::uint32_t GetDeclFile() const;
    virtual std::uint32_t GetDeclLine() const;
    virtual std::uint32_t GetAccessibility() const;
    virtual bool IsDeclaration() const;
    virtual DWARFInfoTreeNode* GetAbstractOrigin() const;
    virtual DWARFInfoTreeNode* GetType() const;
    virtual std::uint32_t GetByteSize() const;
    virtual const RangeList& GetRanges() const;
    virtual const RangeList& GetRanges();
    virtual std::uint32_t GetStartScope() const;
    virtual const LocationList& GetLocation() const;
    virtual const LocationList& GetOwnLocation() const;
    virtual const LocationList& GetOwnFrameBase() const;
    virtual const LocationList& GetSegment() const;
    virtual std::int64_t GetConstValue() const { return 0; }
    virtual const char* GetConstValueString() const { return nullptr; }
    virtual bool IsExternal() const { return false; }
    virtual bool IsArtificial() const { return false; }
    virtual std::string_view GetLinkageName() const { return {}; }
    virtual std::uint32_t GetBitOffset() const { return 0; }
    virtual std::uint32_t GetBitSize() const { return 0; }
    virtual std::uint32_t GetStmtList() const { return 0; }
    virtual std::uint32_t GetLanguage() const { return 0; }
    virtual std::string_view GetCompDir() const { return {}; }
    virtual DWARFInfoTreeNode* GetContainingType() const { return nullptr; }
    virtual std::uint64_t GetUpperBound() const { return 0; }
    virtual std::uint32_t GetEncoding() const { return 0; }
    virtual const LocationList& GetDataMemberLocation() const;
    virtual DWARFInfoTreeNode* GetSpecification() const { return nullptr; }
    virtual std::uint16_t GetInline() const { return 0; }
    virtual std::string_view GetProducer() const { return {}; }
    virtual bool IsPrototyped() const { return false; }
    virtual std::uint32_t GetMacroInfo() const { return 0; }
    virtual const LocationList& GetFrameBase() const;
    virtual std::uint32_t GetVirtuality() const { return 0; }
    virtual std::uint32_t GetStrideSize() const { return 0; }
    virtual void SetRanges(RangeList ranges) { ranges_ = std::move(ranges); }
    virtual void SetLocation(LocationList /*list*/) {}

    // The children, read first when this is a unit whose entries are not loaded yet.
    const std::vector<DWARFInfoTreeNode*>& GetChildren();
    void AddChild(DWARFInfoTreeNode* child);
    bool HasAttribute(std::uint32_t attribute) const;
    void MarkAttribute(std::uint32_t attribute);

    // Value readers; each stays inside the unit and reports a form it cannot read on standard error.
    std::pair<const std::uint8_t*, std::uint32_t> ReadBlockValue(std::uint32_t attribute, std::uint32_t form,
                                                                 DwarfReader& cursor, AttributeContext& context);
    std::uint64_t ReadIntValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                               AttributeContext& context);
    std::string_view ReadStringValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                     AttributeContext& context);
    void ReadReferenceValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor, AttributeContext& context,
                            DWARFInfoTreeNode** place);
    LocationList ReadLocationValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                                   AttributeContext& context);
    RangeList ReadRangesValue(std::uint32_t attribute, std::uint32_t form, DwarfReader& cursor,
                              AttributeContext& context);

    // Fields every entry has.
    std::uint32_t tag = 0;
    DWARFInfoTreeNode* parent = nullptr;
    std::uint32_t offset = 0;
    std::uint32_t locationListOffset = 0;
    std::uint32_t flags = 0;  // kUsedRefAddr, kChildrenNotLoaded
    std::uint32_t rangesOffset = 0;
    DWARFInfoDB* database = nullptr;
    std::uint32_t abbreviationCode = 0;
    std::string_view name;
    DWARFInfoTreeNode* type = nullptr;
    std::uint32_t byteSize = 0;
    std::uint8_t synthetic = 0;
    std::uint32_t addressSize = 4;
    std::uint32_t visibility = 0;
    std::uint32_t declFile = kNoValue;
    std::uint32_t declLine = kNoValue;
    std::uint16_t declColumn = 0xFFFF;
    std::uint32_t accessibility = 0;
    bool declaration = false;
    DWARFInfoTreeNode* abstractOrigin = nullptr;
    std::uint32_t startScope = kNoValue;

    static constexpr std::uint32_t kUsedRefAddr = 1;
    static constexpr std::uint32_t kChildrenNotLoaded = 2;

protected:
    // Prints a location list line of a dump.
    void PrintLocation(const std::string& prefix, const char* word, const LocationList& list,
                       std::uint32_t listOffset) const;
    // The value of this node, or of the first origin down the chain that has the attribute.
    template <class Node, class Get>
    static decltype(auto) fallBack(const Node* node, std::uint32_t attribute, Get get);

    RangeList ranges_;

private:
    std::bitset<96> present_;
    std::vector<DWARFInfoTreeNode*> children_;
};

// Prints a reference for a dump: "<#%x>" when the node used DW_FORM_ref_addr, "<%x>" otherwise.
std::string FormatReference(const DWARFInfoTreeNode& node, const DWARFInfoTreeNode* reference);

// One line of a DWARF location expression, the operations and their operands.
std::string FormatLocationExpression(const std::uint8_t* expression, std::uint32_t length, bool bigEndian,
                                     std::uint32_t addressSize);

// An entry whose tag adds no attributes of its own; each tag is a class of its own, so that an abstract origin of
// another tag is never taken for one of the same kind.
template <std::uint32_t Tag>
class PlainTreeNode : public DWARFInfoTreeNode {};

using TreeNode_DW_TAG_class_type = PlainTreeNode<0x02>;
using TreeNode_DW_TAG_enumeration_type = PlainTreeNode<0x04>;
using TreeNode_DW_TAG_label = PlainTreeNode<0x0a>;
using TreeNode_DW_TAG_lexical_block = PlainTreeNode<0x0b>;
using TreeNode_DW_TAG_pointer_type = PlainTreeNode<0x0f>;
using TreeNode_DW_TAG_reference_type = PlainTreeNode<0x10>;
using TreeNode_DW_TAG_typedef = PlainTreeNode<0x16>;
using TreeNode_DW_TAG_unspecified_parameters = PlainTreeNode<0x18>;
using TreeNode_DW_TAG_inlined_subroutine = PlainTreeNode<0x1d>;
using TreeNode_DW_TAG_ptr_to_member_type = PlainTreeNode<0x1f>;
using TreeNode_DW_TAG_const_type = PlainTreeNode<0x26>;
using TreeNode_DW_TAG_template_type_param = PlainTreeNode<0x2f>;
using TreeNode_DW_TAG_volatile_type = PlainTreeNode<0x35>;
using TreeNode_DW_TAG_namespace = PlainTreeNode<0x39>;

// The entries whose tag adds attributes of its own: one class per tag, named after it, holding what ReadAttribute
// found (zero or empty when the entry lacked it).
class TreeNode_DW_TAG_array_type : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    std::uint32_t GetByteSize() const override;
    std::uint32_t GetStrideSize() const override;
    std::uint32_t strideSize = 0;
};

class TreeNode_DW_TAG_formal_parameter : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    const LocationList& GetLocation() const override;
    const LocationList& GetSegment() const override;
    bool IsArtificial() const override;
    LocationList location;
    LocationList segment;
    bool artificial = false;
};

class TreeNode_DW_TAG_member : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    const LocationList& GetDataMemberLocation() const override { return dataMemberLocation; }
    std::uint32_t GetBitOffset() const override { return bitOffset; }
    std::uint32_t GetBitSize() const override { return bitSize; }
    bool IsArtificial() const override { return artificial != 0; }
    LocationList dataMemberLocation;
    std::uint32_t bitOffset = kNoValue;
    std::uint32_t bitSize = 0;
    std::uint8_t artificial = 0;
};

class TreeNode_DW_TAG_compile_unit : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    std::uint32_t GetStmtList() const override { return stmtList; }
    std::uint32_t GetLanguage() const override { return language; }
    std::string_view GetCompDir() const override { return compDir; }
    std::string_view GetProducer() const override { return producer; }
    std::uint32_t GetMacroInfo() const override { return macroInfo; }
    std::string_view compDir;
    std::string_view producer;
    std::uint32_t language = 0;
    std::uint32_t macroInfo = kNoValue;
    std::uint32_t stmtList = kNoValue;
    std::uint32_t unitStart = 0;
    std::uint32_t unitEnd = 0;
};

class TreeNode_DW_TAG_partial_unit : public TreeNode_DW_TAG_compile_unit {};

class TreeNode_DW_TAG_structure_type : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    DWARFInfoTreeNode* GetContainingType() const override;
    DWARFInfoTreeNode* GetSpecification() const override;
    DWARFInfoTreeNode* containingType = nullptr;
    DWARFInfoTreeNode* specification = nullptr;
};

class TreeNode_DW_TAG_union_type : public TreeNode_DW_TAG_structure_type {
public:
    void Print(const std::string& prefix) const override;
};

class TreeNode_DW_TAG_subroutine_type : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    bool IsPrototyped() const override;
    bool prototyped = false;
};

class TreeNode_DW_TAG_inheritance : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    const LocationList& GetDataMemberLocation() const override { return dataMemberLocation; }
    std::uint32_t GetVirtuality() const override { return virtuality; }
    LocationList dataMemberLocation;
    std::uint32_t virtuality = 0;
};

class TreeNode_DW_TAG_subrange_type : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    std::uint64_t GetUpperBound() const override;
    std::uint64_t upperBound = 0;
};

class TreeNode_DW_TAG_base_type : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    std::uint32_t GetBitOffset() const override { return bitOffset; }
    std::uint32_t GetBitSize() const override { return bitSize; }
    std::uint32_t GetEncoding() const override { return encoding; }
    std::uint32_t bitSize = 0;
    std::uint32_t bitOffset = kNoValue;
    std::uint32_t encoding = 0;
};

class TreeNode_DW_TAG_enumerator : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    std::int64_t GetConstValue() const override { return constValue; }
    std::int64_t constValue = 0;
};

class TreeNode_DW_TAG_subprogram : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    const LocationList& GetOwnFrameBase() const override { return frameBase; }
    const LocationList& GetFrameBase() const override;
    std::string_view GetLinkageName() const override;
    std::uint16_t GetInline() const override;
    bool IsExternal() const override;
    bool IsPrototyped() const override;
    bool IsArtificial() const override;
    std::uint32_t GetVirtuality() const override;
    DWARFInfoTreeNode* GetContainingType() const override;
    DWARFInfoTreeNode* GetSpecification() const override;
    LocationList frameBase;
    std::string_view linkageName;
    std::uint16_t inlined = 0;
    bool external = false;
    bool prototyped = false;
    bool artificial = false;
    std::uint32_t virtuality = 0;
    LocationList vtableElementLocation;
    DWARFInfoTreeNode* containingType = nullptr;
    DWARFInfoTreeNode* specification = nullptr;
};

class TreeNode_DW_TAG_variable : public DWARFInfoTreeNode {
public:
    void ReadAttribute(std::uint32_t, std::uint32_t, DwarfReader&, AttributeContext&) override;
    void Print(const std::string& prefix) const override;
    const LocationList& GetLocation() const override;
    const LocationList& GetOwnLocation() const override { return location; }
    const LocationList& GetSegment() const override;
    std::string_view GetLinkageName() const override;
    std::int64_t GetConstValue() const override;
    const char* GetConstValueString() const override;
    bool IsExternal() const override;
    bool IsArtificial() const override;
    void SetLocation(LocationList list) override { location = std::move(list); }
    LocationList location;
    LocationList segment;
    std::string_view linkageName;
    std::int64_t constValue = 0;
    std::string constValueString;
    bool hasConstValueString = false;
    bool external = false;
    bool artificial = false;
};

}  // namespace DebugInfoDB
