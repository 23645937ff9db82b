#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/builtin/cpi/CpiUtils.h"

namespace CPIPerClass {

struct InstructionClassRecord;

// Siblings that share a mask and, once sorted, lie together in order of their values; lets a lookup find the
// first matching sibling by one binary search per distinct mask.
struct MaskRun {
    uint32_t mask = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
};

// One instruction class in a tree; its children are the classes that refine it.
struct InstructionClassNode {
    uint32_t mask = 0;
    uint32_t value = 0;
    ProhibitedList prohibited;
    double cpi = 0.0;
    std::string name;
    std::vector<InstructionClassNode> children;
    uint32_t size = 4;
    std::vector<MaskRun> childRuns;  // set by SortClassNodes, valid while the tree is sorted

    // Whether the opcode is in the class: its fixed bits agree and no prohibited pair excludes it.
    bool Matches(uint32_t opcode) const {
        if ((opcode & mask) != value) {
            return false;
        }
        for (const ProhibitedPair& pair : prohibited) {
            if ((opcode & pair.mask) == pair.value) {
                return false;
            }
        }
        return true;
    }
};

struct InstructionSetTree {
    std::vector<InstructionClassNode> roots;
    double defaultCpi = 1.0;
    std::vector<MaskRun> rootRuns;
    bool sorted = false;  // cleared by every insertion, set by sorting; lookups use the runs only when set
};

// Places a node below the first sibling that can hold it, updates the CPI of an equal one, or makes it a new first
// sibling that takes over the siblings it can hold.
void InsertClassNode(std::vector<InstructionClassNode>& siblings, InstructionClassNode node);
// Whether a node equal to this one lies on the path on which InsertClassNode would place it.
bool FindClassNode(const std::vector<InstructionClassNode>& siblings, const InstructionClassNode& node);
// Orders siblings by mask, value and prohibited pairs, at every level, and records each level's mask runs.
void SortClassNodes(std::vector<InstructionClassNode>& siblings, std::vector<MaskRun>& runs);
// Whether the node and all below it have the root's size; prints each node that has not.
bool CheckNodeSize(const InstructionClassNode& node, uint32_t rootSize, const std::string& rootName);
// The number of deepest classes below (and including) the node that the opcode matches; their names are appended.
int CollectDeepestMatches(const InstructionClassNode& node, uint32_t opcode, std::vector<std::string>& names);

// The CPIs of one CPU type: a tree of classes per instruction set. Built once at load time, then only read.
class CorePerformanceProfile {
public:
    explicit CorePerformanceProfile(std::string name);

    // A deep copy of source under another name.
    static std::unique_ptr<CorePerformanceProfile> CopyWithName(const CorePerformanceProfile& source, std::string name);

    const std::string& name() const { return name_; }
    const InstructionSetTree& tree(Utils::EnumInstructSet set) const { return trees_.at(set); }

    // Set 0 to 3 sets that tree's default; AnyInstructSet sets all four.
    void SetDefaultCpi(double cpi, Utils::EnumInstructSet set);
    void AddClassNode(Utils::EnumInstructSet set, uint32_t mask, uint32_t value, const ProhibitedList& prohibited,
                      double cpi, const std::string& name, uint32_t size);
    bool ContainsClass(Utils::EnumInstructSet set, const InstructionClassRecord& record) const;
    void SortTrees();
    bool CheckSizes() const;
    // Whether no two classes claim the opcode in the set (or in each of the four for AnyInstructSet); prints each
    // ambiguous set.
    bool CheckOpcode(uint32_t opcode, Utils::EnumInstructSet set) const;

    // The CPI of the deepest class on the first matching path, or the set's default. Allocates nothing; set is 0
    // to 3. Its cost grows with the number of distinct masks among siblings, not with the number of classes.
    double LookupCpi(uint32_t opcode, Utils::EnumInstructSet set) const;

private:
    bool IsUnambiguous(const InstructionSetTree& tree, uint32_t opcode, Utils::EnumInstructSet set) const;

    std::array<InstructionSetTree, Utils::kInstructSetCount> trees_;
    std::string name_;
};

}  // namespace CPIPerClass
