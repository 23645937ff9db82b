#include "plugins/builtin/cpi/CpiDatabase.h"

#include <algorithm>
#include <bit>
#include <unordered_set>
#include <utility>

#include "plugins/builtin/cpi/CpiFileContents.h"

namespace CPIPerClass {
namespace {

using Utils::AnyInstructSet;
using Utils::EnumInstructSet;

// Deeper nesting of groups than this is taken for an endless indirection.
constexpr size_t kMaxGroupDepth = 64;
// The witness search gives up after this many candidates of one cluster.
constexpr uint64_t kMaxWitnessCandidates = uint64_t{1} << 20;

// The sets a record applies to: its own, or all four for "any".
std::vector<EnumInstructSet> setsOf(EnumInstructSet iset) {
    if (iset != AnyInstructSet) {
        return {iset};
    }
    return {Utils::R32, Utils::R64, Utils::Quill, Utils::QXE};
}

std::string setAndCpu(EnumInstructSet set, const CorePerformanceProfile& profile) {
    return std::string("Instruction Set is '") + Utils::GetInstructSetName(set) + "' and the CPU Type is '" +
           profile.name() + "'.";
}

void reportNoWitness() {
    reportErrorLine("ERROR: Couldn't find an opcode which could match this instruction.");
}

// Places the low bits of k, lowest first, at the set bits of positions, lowest first.
uint32_t depositBits(uint64_t k, uint32_t positions) {
    uint32_t result = 0;
    for (uint32_t bits = positions; bits != 0 && k != 0; bits &= bits - 1, k >>= 1) {
        if ((k & 1) != 0) {
            result |= bits & (~bits + 1);
        }
    }
    return result;
}

// The index, among the set bits of positions, of the lowest set bit of subset.
int rankOfLowestBit(uint32_t subset, uint32_t positions) {
    const uint32_t lowest = subset & (~subset + 1);
    return countSetBits(positions & (lowest - 1));
}

bool hasOverlappingMasks(const ProhibitedList& pairs) {
    uint32_t seen = 0;
    for (const ProhibitedPair& pair : pairs) {
        if ((seen & pair.mask) != 0) {
            return true;
        }
        seen |= pair.mask;
    }
    return false;
}

// Groups the pairs so that pairs whose masks share a bit, directly or through others, end up together.
std::vector<ProhibitedList> clusterByMask(const ProhibitedList& pairs) {
    std::vector<ProhibitedList> clusters;
    for (const ProhibitedPair& pair : pairs) {
        std::vector<size_t> marked;
        for (size_t i = 0; i < clusters.size(); ++i) {
            const bool touches = std::any_of(clusters[i].begin(), clusters[i].end(),
                                             [&pair](const ProhibitedPair& p) { return (p.mask & pair.mask) != 0; });
            if (touches) {
                marked.push_back(i);
            }
        }
        if (marked.empty()) {
            clusters.push_back({pair});
            continue;
        }
        ProhibitedList& first = clusters[marked.front()];
        for (size_t m = 1; m < marked.size(); ++m) {
            const ProhibitedList& other = clusters[marked[m]];
            first.insert(first.end(), other.begin(), other.end());
        }
        first.push_back(pair);
        for (size_t m = marked.size() - 1; m >= 1; --m) {
            clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(marked[m]));
        }
    }
    return clusters;
}

// The first candidate, in the order of the exhaustive search, that no pair of the cluster excludes. A pair that
// excludes candidate k excludes every k' that agrees with k in the bits that feed its mask, so the search jumps past
// all of them; it still finds the first candidate, and gives up after kMaxWitnessCandidates.
std::optional<uint32_t> findClusterWitness(const ProhibitedList& cluster) {
    uint32_t covered = 0;
    uint32_t coveredTwice = 0;
    for (const ProhibitedPair& pair : cluster) {
        coveredTwice |= covered & pair.mask;
        covered |= pair.mask;
    }
    const uint32_t once = covered & ~coveredTwice;
    uint32_t fixed = 0;
    for (const ProhibitedPair& pair : cluster) {
        fixed |= pair.mask & ~pair.value & once;
    }
    const uint32_t varyingBits = coveredTwice;
    const uint64_t total = uint64_t{1} << countSetBits(varyingBits);
    uint64_t tried = 0;
    for (uint64_t k = 0; k < total;) {
        if (++tried > kMaxWitnessCandidates) {
            return std::nullopt;
        }
        const uint32_t candidate = fixed | depositBits(k, varyingBits);
        uint64_t next = k + 1;
        bool excluded = false;
        for (const ProhibitedPair& pair : cluster) {
            if ((candidate & pair.mask) != pair.value) {
                continue;
            }
            excluded = true;
            const uint32_t varying = pair.mask & varyingBits;
            if (varying == 0) {
                return std::nullopt;  // this pair excludes every candidate
            }
            const int rank = rankOfLowestBit(varying, varyingBits);
            next = std::max(next, ((k >> rank) + 1) << rank);
        }
        if (!excluded) {
            return candidate;
        }
        k = next;
    }
    return std::nullopt;
}

}  // namespace

int countSetBits(uint32_t word) {
    return std::popcount(word);
}

struct CpiDatabase::Expansion {
    EnumInstructSet set;
    const std::string& cpuType;
    const CpiFileContents& contents;
    std::vector<std::string>& classes;
    std::vector<std::string> chain;            // the groups being expanded, outermost first
    std::unordered_set<std::string> expanded;  // groups whose members are already in classes
};

CpiDatabase::CpiDatabase() : defaultProfile_(std::make_unique<CorePerformanceProfile>(kDefaultProfileName)) {}

CpiDatabase::~CpiDatabase() = default;

CorePerformanceProfile& CpiDatabase::FindOrCreateProfile(const std::string& name) {
    for (const auto& profile : profiles_) {
        if (profile->name() == name) {
            return *profile;
        }
    }
    profiles_.push_back(CorePerformanceProfile::CopyWithName(*defaultProfile_, name));
    return *profiles_.back();
}

template <class Apply>
bool CpiDatabase::forEachProfileOf(const std::string& cpuType, Apply apply) {
    if (cpuType != Utils::kAnyCpuType) {
        return apply(FindOrCreateProfile(cpuType));
    }
    if (!apply(*defaultProfile_)) {
        return false;
    }
    for (const auto& profile : profiles_) {
        if (!apply(*profile)) {
            return false;
        }
    }
    return true;
}

bool CpiDatabase::Build(const CpiFileContents& contents) {
    for (const DefaultCpiRecord& record : contents.defaults()) {
        forEachProfileOf(record.cpuType, [&record](CorePerformanceProfile& profile) {
            profile.SetDefaultCpi(record.cpi, record.iset);
            return true;
        });
    }

    std::vector<const ClassCpiRecord*> classRecords;
    std::vector<const ClassCpiRecord*> groupRecords;
    for (const ClassCpiRecord& record : contents.classCpis()) {
        InstructionGroupRecord group;
        const bool namesGroup = contents.FindGroup(record.className, record.iset, record.cpuType, group);
        (namesGroup ? groupRecords : classRecords).push_back(&record);
    }
    for (const ClassCpiRecord* record : classRecords) {
        const bool applied = forEachProfileOf(record->cpuType, [&](CorePerformanceProfile& profile) {
            return ApplyClassCpi(profile, *record, contents);
        });
        if (!applied) {
            return false;
        }
    }
    for (const ClassCpiRecord* record : groupRecords) {
        const bool applied = forEachProfileOf(record->cpuType, [&](CorePerformanceProfile& profile) {
            return ApplyGroupCpi(profile, *record, contents);
        });
        if (!applied) {
            return false;
        }
    }

    std::vector<CorePerformanceProfile*> all{defaultProfile_.get()};
    for (const auto& profile : profiles_) {
        all.push_back(profile.get());
    }
    for (CorePerformanceProfile* profile : all) {
        profile->SortTrees();
    }
    bool sized = true;
    for (const CorePerformanceProfile* profile : all) {
        sized = profile->CheckSizes() && sized;
    }
    if (!sized) {
        return false;
    }
    bool verified = true;
    for (const CorePerformanceProfile* profile : all) {
        verified = VerifyClasses(*profile, contents) && verified;
    }
    if (!verified) {
        return false;
    }
    for (const CpuMappingRecord& mapping : contents.cpuMappings()) {
        cpuMappings_.push_back({mapping.instance, mapping.cpuType});
    }
    return true;
}

bool CpiDatabase::ApplyClassCpi(CorePerformanceProfile& profile, const ClassCpiRecord& record,
                                const CpiFileContents& contents) {
    for (EnumInstructSet set : setsOf(record.iset)) {
        InstructionClassRecord found;
        if (!contents.FindClass(record.className, set, profile.name(), found)) {
            reportErrorLine("ERROR: Instruction Class or Group '" + record.className + "' has no definition, when " +
                            setAndCpu(set, profile));
            return false;
        }
        profile.AddClassNode(set, found.mask, found.value, found.prohibited, record.cpi, found.name, found.size);
    }
    return true;
}

bool CpiDatabase::ApplyGroupCpi(CorePerformanceProfile& profile, const ClassCpiRecord& record,
                                const CpiFileContents& contents) {
    for (EnumInstructSet set : setsOf(record.iset)) {
        std::vector<std::string> classes;
        if (!ExpandGroup(record.className, set, profile.name(), contents, classes)) {
            reportErrorLine("ERROR: Instruction Group '" + record.className + "' could not be expanded, " +
                            setAndCpu(set, profile));
            return false;
        }
        for (const std::string& name : classes) {
            InstructionClassRecord found;
            if (!contents.FindClass(name, set, profile.name(), found)) {
                reportErrorLine("ERROR: Instruction Class '" + name + "' has no definition, when " +
                                setAndCpu(set, profile));
                return false;
            }
            // A class's own CPI, and a group CPI applied before, win over this one.
            if (!profile.ContainsClass(set, found)) {
                profile.AddClassNode(set, found.mask, found.value, found.prohibited, record.cpi, found.name,
                                     found.size);
            }
        }
    }
    return true;
}

bool CpiDatabase::ExpandGroup(const std::string& name, EnumInstructSet set, const std::string& cpuType,
                              const CpiFileContents& contents, std::vector<std::string>& classes) const {
    InstructionGroupRecord group;
    if (!contents.FindGroup(name, set, cpuType, group)) {
        reportErrorLine("ERROR: Couldn't find definition for group named:" + name);
        return false;
    }
    Expansion expansion{set, cpuType, contents, classes, {name}, {}};
    return ExpandMembers(group.classes, 0, expansion);
}

bool CpiDatabase::ExpandMembers(const std::vector<std::string>& members, size_t depth, Expansion& expansion) const {
    if (depth > kMaxGroupDepth) {
        std::string text = "ERROR: Aparently endless group indirection detected: ";
        for (size_t i = 0; i < expansion.chain.size(); ++i) {
            text += (i == 0 ? "" : " contains ") + expansion.chain[i];
        }
        reportErrorLine(text);
        return false;
    }
    for (const std::string& member : members) {
        InstructionGroupRecord group;
        if (!expansion.contents.FindGroup(member, expansion.set, expansion.cpuType, group)) {
            expansion.classes.push_back(member);
            continue;
        }
        if (std::find(expansion.chain.begin(), expansion.chain.end(), member) != expansion.chain.end()) {
            std::string text = "ERROR: Circular dependency detected: ";
            for (const std::string& name : expansion.chain) {
                text += name + " contains ";
            }
            reportErrorLine(text + member);
            return false;
        }
        // A group met again adds only names that are already there; expanding it once keeps shared
        // sub-groups from multiplying.
        if (expansion.expanded.count(member) != 0) {
            continue;
        }
        expansion.chain.push_back(member);
        const bool expanded = ExpandMembers(group.classes, depth + 1, expansion);
        expansion.chain.pop_back();
        if (!expanded) {
            return false;
        }
        expansion.expanded.insert(member);
    }
    return true;
}

bool CpiDatabase::VerifyClasses(const CorePerformanceProfile& profile, const CpiFileContents& contents) const {
    bool verified = true;
    for (const InstructionClassRecord& record : contents.classes()) {
        if (!hasOverlappingMasks(record.prohibited)) {
            // Break each prohibited pattern in every bit that it requires to be 0.
            uint32_t witness = record.value;
            for (const ProhibitedPair& pair : record.prohibited) {
                witness |= pair.mask & ~pair.value;
            }
            verified = profile.CheckOpcode(witness, record.iset) && verified;
        } else {
            verified = FindWitnessOpcode(profile, record) && verified;
        }
    }
    return verified;
}

bool CpiDatabase::FindWitnessOpcode(const CorePerformanceProfile& profile, const InstructionClassRecord& record) const {
    uint32_t witness = record.value;
    for (const ProhibitedList& cluster : clusterByMask(record.prohibited)) {
        const std::optional<uint32_t> candidate = findClusterWitness(cluster);
        if (!candidate) {
            reportNoWitness();
            return false;
        }
        witness |= *candidate;
    }
    return profile.CheckOpcode(witness, record.iset);
}

std::optional<std::string> CpiDatabase::FindCpuMapping(std::string_view instanceName) const {
    for (const CpuMapping& mapping : cpuMappings_) {
        if (MatchesWildcard(mapping.pattern, instanceName)) {
            reportInfoLine("CPIPerClassPlugin:" + std::string(instanceName) + " matched " + mapping.pattern +
                           " (mapped to " + mapping.cpuType + ")");
            return mapping.cpuType;
        }
    }
    return std::nullopt;
}

const CorePerformanceProfile& CpiDatabase::SelectProfile(std::string_view cpuType) const {
    for (const auto& profile : profiles_) {
        if (profile->name() == cpuType) {
            return *profile;
        }
    }
    return *defaultProfile_;
}

bool CpiDatabase::MatchesWildcard(std::string_view pattern, std::string_view name) {
    size_t star = pattern.find('*');
    if (star == std::string_view::npos) {
        return pattern == name;
    }
    const std::string_view prefix = pattern.substr(0, star);
    if (name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    size_t position = prefix.size();
    std::string_view rest = pattern.substr(star + 1);
    for (star = rest.find('*'); star != std::string_view::npos; star = rest.find('*')) {
        const std::string_view piece = rest.substr(0, star);
        const size_t found = name.find(piece, position);
        if (found == std::string_view::npos) {
            return false;
        }
        position = found + piece.size();
        rest = rest.substr(star + 1);
    }
    // The text after the last '*' must end the name, and may not reach back before the position.
    return name.size() >= position + rest.size() && name.substr(name.size() - rest.size()) == rest;
}

}  // namespace CPIPerClass
