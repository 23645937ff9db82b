/*
 * Keeps instruction classes in refinement trees, one per instruction set, and finds the CPI of an
 * opcode by walking from a matching root to its deepest matching child. Insertion places a class
 * under the first sibling that can hold it and pulls siblings that it can hold beneath it. Sorting
 * then orders each level and records runs of equal masks, which lookups use for binary search;
 * another insertion drops them back to a linear scan until the next sort. Separate checks walk the
 * same trees to report nodes of the wrong size and opcodes claimed by more than one class.
 */
#include "plugins/builtin/cpi/InstructionClassTree.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "plugins/builtin/cpi/CpiFileContents.h"

namespace CPIPerClass {
namespace {

// Name, CPI and size take no part: two records with the same encoding are the same class, which is
// what lets a later one update the CPI of an earlier one.
bool Equal(const InstructionClassNode& a, const InstructionClassNode& b) {
    return a.mask == b.mask && a.value == b.value && Utils::ProhibitedSetsEqual(a.prohibited, b.prohibited);
}

// Whether every region that the outer class prohibits is also kept out of the inner class.
bool ProhibitedCompatible(const ProhibitedList& outer, const ProhibitedList& inner, uint32_t innerMask,
                          uint32_t innerValue) {
    for (const ProhibitedPair& o : outer) {
        const bool covered = std::any_of(inner.begin(), inner.end(), [&o](const ProhibitedPair& i) {
            // Nested regions count as covered in either direction. An inner pair with mask 0xFF
            // and value 0x12 lies within an outer pair with mask 0xF0 and value 0x10, and the
            // reverse pairing is the containing case.
            const bool within = (i.mask & o.mask) == o.mask && (i.value & o.mask) == o.value;
            const bool containing = (i.mask & o.mask) == i.mask && (i.mask & o.value) == i.value;
            return within || containing;
        });
        if (covered) {
            continue;
        }
        // An outer region without a nested partner must be disjoint from the inner class, which
        // takes a differing bit that both fix. With a pair of mask 0xF0 and value 0xF0, an inner
        // class of mask 0xF0 and value 0xE0 passes; one of mask 0x0F shares no fixed bit, compares
        // 0 with 0 and is refused.
        if ((o.value & o.mask & innerMask) == (o.mask & innerMask & innerValue)) {
            return false;
        }
    }
    return true;
}

bool CanHold(const InstructionClassNode& outer, const InstructionClassNode& inner) {
    // The inner class must fix at least the outer's bits, to the same values: mask 0xFF000000 with
    // value 0xE2000000 can hold mask 0xFFF00000 with value 0xE2800000. Excluding equal classes
    // sends duplicates to the update in InsertClassNode. Requiring equal sizes keeps a tree at its
    // root's size, so LookupCpi can compare the size at the root alone.
    return (outer.mask & inner.mask) == outer.mask && (outer.mask & inner.value) == outer.value &&
           ProhibitedCompatible(outer.prohibited, inner.prohibited, inner.mask, inner.value) && !Equal(outer, inner) &&
           outer.size == inner.size;
}

bool ProhibitedSetLess(const ProhibitedList& a, const ProhibitedList& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.mask != y.mask ? x.mask < y.mask : x.value < y.value;
    });
}

bool SiblingLess(const InstructionClassNode& a, const InstructionClassNode& b) {
    // The mask comes first so that siblings sharing one lie together as a run, and the value
    // second so that a run can be searched by halving. The prohibited pairs settle ties, since
    // std::sort does not preserve the order of elements that compare equal.
    if (a.mask != b.mask) {
        return a.mask < b.mask;
    }
    if (a.value != b.value) {
        return a.value < b.value;
    }
    return ProhibitedSetLess(a.prohibited, b.prohibited);
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

void ReportAmbiguousOpcode(uint32_t opcode, Utils::EnumInstructSet set, const std::vector<std::string>& names) {
    std::string text = "ERROR: Instruction with opcode:0x" + hex(opcode) +
                       " maps to multiple instruction classes in instruction set \"" + Utils::GetInstructSetName(set) +
                       "\" (";
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "\"" : ",\"") + names[i] + "\"";
    }
    text += ')';
    reportErrorLine(text);
}

// The first sibling in list order that the opcode matches (and, for roots, whose size is wanted; 0 takes any).
const InstructionClassNode* firstMatch(const std::vector<InstructionClassNode>& siblings,
                                       const std::vector<MaskRun>& runs, uint32_t opcode, uint32_t size) {
    for (const MaskRun& run : runs) {
        const uint32_t fixedBits = opcode & run.mask;
        const auto last = siblings.begin() + run.end;
        // Siblings in a run may share a value and differ in prohibited pairs or size, so the
        // search finds the first of them and the loop tries the rest. With mask 0xF0 and values
        // 0x10, 0x20, 0x20, 0x30, opcode 0x2A gives 0x20, tries both of those and stops at 0x30.
        auto candidate = std::lower_bound(siblings.begin() + run.begin, last, fixedBits,
                                          [](const InstructionClassNode& node, uint32_t v) { return node.value < v; });
        for (; candidate != last && candidate->value == fixedBits; ++candidate) {
            if ((size == 0 || candidate->size == size) && candidate->Matches(opcode)) {
                return &*candidate;
            }
        }
    }
    return nullptr;
}

// As firstMatch, for siblings that have not been sorted since they last changed.
const InstructionClassNode* firstMatchByScan(const std::vector<InstructionClassNode>& siblings, uint32_t opcode,
                                             uint32_t size) {
    for (const InstructionClassNode& node : siblings) {
        if ((size == 0 || node.size == size) && node.Matches(opcode)) {
            return &node;
        }
    }
    return nullptr;
}

}  // namespace

void InsertClassNode(std::vector<InstructionClassNode>& siblings, InstructionClassNode node) {
    // Descend level by level, so that deep refinements cost no stack.
    std::vector<InstructionClassNode>* level = &siblings;
    for (;;) {
        std::vector<InstructionClassNode>* deeper = nullptr;
        for (InstructionClassNode& existing : *level) {
            // The first sibling able to hold the node decides the path, even if another further on
            // could hold it too or equals it.
            if (CanHold(existing, node)) {
                deeper = &existing.children;
                break;
            }
            if (Equal(existing, node)) {
                // The last insertion wins for the CPI; the existing node keeps its name and
                // children.
                existing.cpi = node.cpi;
                return;
            }
        }
        if (deeper == nullptr) {
            break;
        }
        level = deeper;
    }
    // The level is rebuilt because the new node may take over some of its siblings. Each one moves
    // with its whole subtree and is inserted among the new node's children, so the nesting rules
    // hold there as well.
    std::vector<InstructionClassNode> rebuilt;
    std::vector<InstructionClassNode> others;
    for (InstructionClassNode& existing : *level) {
        if (CanHold(node, existing)) {
            InsertClassNode(node.children, std::move(existing));
        } else {
            others.push_back(std::move(existing));
        }
    }
    rebuilt.reserve(others.size() + 1);
    // The new node goes to the front, so until the next sort the newest of several overlapping
    // siblings is met first by scans and by later insertions.
    rebuilt.push_back(std::move(node));
    std::move(others.begin(), others.end(), std::back_inserter(rebuilt));
    *level = std::move(rebuilt);
}

// Follows the first holder at each level, as InsertClassNode does, and does not turn back. The
// answer therefore depends on the current sibling order, and an equal node under a different
// holder is not found.
bool FindClassNode(const std::vector<InstructionClassNode>& siblings, const InstructionClassNode& node) {
    const std::vector<InstructionClassNode>* level = &siblings;
    for (;;) {
        const std::vector<InstructionClassNode>* deeper = nullptr;
        for (const InstructionClassNode& existing : *level) {
            if (Equal(existing, node)) {
                return true;
            }
            if (CanHold(existing, node)) {
                deeper = &existing.children;
                break;
            }
        }
        if (deeper == nullptr) {
            return false;
        }
        level = deeper;
    }
}

void SortClassNodes(std::vector<InstructionClassNode>& siblings, std::vector<MaskRun>& runs) {
    std::sort(siblings.begin(), siblings.end(), SiblingLess);
    runs.clear();
    // Runs are half-open index ranges. Sorted masks 0xF0, 0xF0, 0xFF give the runs 0 to 2 and 2 to
    // 3. Since they are positions in the vector, an insertion makes them stale.
    for (uint32_t i = 0; i < siblings.size(); ++i) {
        if (runs.empty() || runs.back().mask != siblings[i].mask) {
            runs.push_back({siblings[i].mask, i, i});
        }
        runs.back().end = i + 1;
    }
    for (InstructionClassNode& node : siblings) {
        SortClassNodes(node.children, node.childRuns);
    }
}

bool CheckNodeSize(const InstructionClassNode& node, uint32_t rootSize, const std::string& rootName) {
    // A node of the wrong size ends its own branch: the nodes below it are not visited.
    if (node.size != rootSize) {
        reportErrorLine("ERROR: Inst \"" + node.name + "\" has size " + std::to_string(node.size) +
                        " but its root is Inst \"" + rootName + "\" of size " + std::to_string(rootSize) + ".");
        return false;
    }
    bool passed = true;
    for (const InstructionClassNode& child : node.children) {
        // The call stands before the && so that it runs even after an earlier failure and each
        // branch gets its messages; swapping the operands would stop at the first. CheckSizes and
        // CheckOpcode rely on the same order.
        passed = CheckNodeSize(child, rootSize, rootName) && passed;
    }
    return passed;
}

int CollectDeepestMatches(const InstructionClassNode& node, uint32_t opcode, std::vector<std::string>& names) {
    if (!node.Matches(opcode)) {
        return 0;
    }
    int count = 0;
    for (const InstructionClassNode& child : node.children) {
        count += CollectDeepestMatches(child, opcode, names);
    }
    // A node counts itself when no child matched. If two children match, the result is 2 and this
    // node's name is left out, so a class and its own refinement do not look like a conflict.
    if (count == 0) {
        names.push_back(node.name);
        return 1;
    }
    return count;
}

CorePerformanceProfile::CorePerformanceProfile(std::string name) : name_(std::move(name)) {}

std::unique_ptr<CorePerformanceProfile> CorePerformanceProfile::CopyWithName(const CorePerformanceProfile& source,
                                                                             std::string name) {
    auto copy = std::make_unique<CorePerformanceProfile>(std::move(name));
    // Nodes are held by value and runs by index, so the copied runs and sorted flags stay valid
    // for the copy, and later changes to either profile leave the other alone.
    copy->trees_ = source.trees_;
    return copy;
}

void CorePerformanceProfile::SetDefaultCpi(double cpi, Utils::EnumInstructSet set) {
    if (set == Utils::AnyInstructSet) {
        for (InstructionSetTree& setTree : trees_) {
            setTree.defaultCpi = cpi;
        }
        return;
    }
    // at() throws std::out_of_range for InvalidInstructSet, whose value 4 lies just past the four
    // trees.
    trees_.at(set).defaultCpi = cpi;
}

void CorePerformanceProfile::AddClassNode(Utils::EnumInstructSet set, uint32_t mask, uint32_t value,
                                          const ProhibitedList& prohibited, double cpi, const std::string& name,
                                          uint32_t size) {
    InstructionSetTree& setTree = trees_.at(set);
    InsertClassNode(setTree.roots, InstructionClassNode{mask, value, prohibited, cpi, name, {}, size, {}});
    // Lookups must stop using the runs now, because the insertion may have shifted or replaced the
    // siblings that they index.
    setTree.sorted = false;
}

bool CorePerformanceProfile::ContainsClass(Utils::EnumInstructSet set, const InstructionClassRecord& record) const {
    // The CPI of 0.0 is a filler that no comparison reads. The size does matter, since CanHold
    // uses it to choose the path.
    const InstructionClassNode node{record.mask, record.value, record.prohibited, 0.0,
                                    record.name, {},           record.size,       {}};
    return FindClassNode(trees_.at(set).roots, node);
}

void CorePerformanceProfile::SortTrees() {
    for (InstructionSetTree& setTree : trees_) {
        SortClassNodes(setTree.roots, setTree.rootRuns);
        setTree.sorted = true;
    }
}

double CorePerformanceProfile::LookupCpi(uint32_t opcode, Utils::EnumInstructSet set) const {
    // The index is not checked on this path, so the caller must pass a set from 0 to 3.
    const InstructionSetTree& setTree = trees_[set];
    const uint32_t size = Utils::GetInstructionSize(opcode, set);
    const auto next = [&setTree, opcode](const std::vector<InstructionClassNode>& siblings,
                                         const std::vector<MaskRun>& runs, uint32_t wanted) {
        return setTree.sorted ? firstMatch(siblings, runs, opcode, wanted) : firstMatchByScan(siblings, opcode, wanted);
    };
    // The first matching root is final. If none of its children match, its own CPI is the result,
    // and other roots are not tried.
    const InstructionClassNode* node = next(setTree.roots, setTree.rootRuns, size);
    if (node == nullptr) {
        return setTree.defaultCpi;
    }
    // Children's sizes are not compared again.
    for (const InstructionClassNode* child = next(node->children, node->childRuns, 0); child != nullptr;
         child = next(node->children, node->childRuns, 0)) {
        node = child;
    }
    return node->cpi;
}

bool CorePerformanceProfile::CheckSizes() const {
    bool passed = true;
    for (const InstructionSetTree& setTree : trees_) {
        for (const InstructionClassNode& root : setTree.roots) {
            // Each root is measured against its own size, so 2-byte and 4-byte roots may stand
            // side by side in a Quill or QXE tree.
            passed = CheckNodeSize(root, root.size, root.name) && passed;
        }
    }
    return passed;
}

bool CorePerformanceProfile::IsUnambiguous(const InstructionSetTree& setTree, uint32_t opcode,
                                           Utils::EnumInstructSet set) const {
    const uint32_t size = Utils::GetInstructionSize(opcode, set);
    std::vector<std::string> names;
    // Names from all matching roots go into one list, so two overlapping roots are reported just
    // like two overlapping children of one root.
    for (const InstructionClassNode& root : setTree.roots) {
        if (root.size == size && root.Matches(opcode)) {
            CollectDeepestMatches(root, opcode, names);
        }
    }
    if (names.size() >= 2) {
        ReportAmbiguousOpcode(opcode, set, names);
        return false;
    }
    return true;
}

bool CorePerformanceProfile::CheckOpcode(uint32_t opcode, Utils::EnumInstructSet set) const {
    if (set != Utils::AnyInstructSet) {
        return IsUnambiguous(trees_.at(set), opcode, set);
    }
    bool passed = true;
    for (int index = 0; index < Utils::kInstructSetCount; ++index) {
        const auto each = static_cast<Utils::EnumInstructSet>(index);
        // The size is worked out anew for each set, as one opcode word can be 4 bytes long in R32
        // and 2 in Quill.
        passed = IsUnambiguous(trees_[index], opcode, each) && passed;
    }
    return passed;
}

}  // namespace CPIPerClass
