#include "plugins/builtin/cpi/CpiFileContents.h"

#include <algorithm>
#include <utility>

namespace CPIPerClass {
namespace {

using Utils::AnyInstructSet;
using Utils::CpuTypeMatches;
using Utils::InvalidInstructSet;
using Utils::SetsOverlap;

uint64_t encodingKey(uint32_t mask, uint32_t value) {
    return (static_cast<uint64_t>(mask) << 32) | value;
}

std::string quoted(std::string_view text) {
    std::string result = "\"";
    result += text;
    result += '"';
    return result;
}

void reportNameTaken(std::string_view name) {
    reportErrorLine("ERROR: The same name " + quoted(name) + " is used within the same instruction set and CPU type.");
}

// 0 for the most general record, 3 for one that names both a set and a CPU type.
int specificity(EnumInstructSet iset, const std::string& cpuType) {
    return (iset == AnyInstructSet ? 0 : 2) + (cpuType == Utils::kAnyCpuType ? 0 : 1);
}

template <class Record>
void sortByGenerality(std::vector<Record>& records) {
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return specificity(a.iset, a.cpuType) < specificity(b.iset, b.cpuType);
    });
}

bool isAnySetForNamedCpu(EnumInstructSet iset, const std::string& cpuType) {
    return iset == AnyInstructSet && cpuType != Utils::kAnyCpuType;
}

bool isNamedSetForAnyCpu(EnumInstructSet iset, const std::string& cpuType) {
    return iset != AnyInstructSet && cpuType == Utils::kAnyCpuType;
}

}  // namespace

bool CpiFileContents::IsKnownCpuType(std::string_view name) const {
    if (name == Utils::kAnyCpuType || Utils::IsBuiltInCpuType(name) || definedCpuTypes_.count(std::string(name)) != 0) {
        return true;
    }
    reportErrorLine("Unknown Cpu Type: '" + std::string(name) +
                    "' (Any user defined CPU Types must be defined before use)");
    return false;
}

bool CpiFileContents::IsNameFree(const NameRecord& candidate) const {
    const auto found = namesByName_.find(candidate.name);
    if (found == namesByName_.end()) {
        return true;
    }
    return std::none_of(found->second.begin(), found->second.end(), [&](size_t index) {
        const NameRecord& taken = names_[index];
        return SetsOverlap(taken.iset, candidate.iset) && CpuTypeMatches(taken.cpuType, candidate.cpuType);
    });
}

void CpiFileContents::addName(NameRecord name) {
    namesByName_[name.name].push_back(names_.size());
    names_.push_back(std::move(name));
}

bool CpiFileContents::AddClass(const InstructionClassRecord& record) {
    if (!IsKnownCpuType(record.cpuType)) {
        return false;
    }
    if ((record.mask & record.value) != record.value) {
        reportErrorLine("ERROR: The Value isn't masked by the Mask");
        return false;
    }
    for (const ProhibitedPair& pair : record.prohibited) {
        if ((pair.mask & pair.value) != pair.value) {
            reportErrorLine("ERROR: The prohibited value isn't masked by the prohibited mask");
            return false;
        }
        if ((record.mask & pair.mask) != 0) {
            reportErrorLine("ERROR: The Value Mask and Prohibited Mask have bits in common.");
            return false;
        }
    }
    if (!IsNameFree({record.name, record.iset, record.cpuType})) {
        reportNameTaken(record.name);
        return false;
    }
    const uint64_t key = encodingKey(record.mask, record.value);
    if (const auto sameEncoding = classesByEncoding_.find(key); sameEncoding != classesByEncoding_.end()) {
        for (size_t index : sameEncoding->second) {
            const InstructionClassRecord& existing = classes_[index];
            if (SetsOverlap(existing.iset, record.iset) && CpuTypeMatches(existing.cpuType, record.cpuType) &&
                Utils::ProhibitedSetsEqual(existing.prohibited, record.prohibited)) {
                reportErrorLine("Error: Instruction class " + quoted(record.name) + " has the same encoding as " +
                                quoted(existing.name) + " for the same instruction set and cpu type.");
                return false;
            }
        }
    }
    classesByEncoding_[key].push_back(classes_.size());
    classesByName_[record.name].push_back(classes_.size());
    classes_.push_back(record);
    addName({record.name, record.iset, record.cpuType});
    return true;
}

bool CpiFileContents::AddClass(std::string name, uint32_t mask, uint32_t value, ProhibitedList prohibited,
                               std::string_view setName, std::string cpuType, bool defined, uint32_t size) {
    const EnumInstructSet set = Utils::GetInstructSet(setName);
    if (set == InvalidInstructSet) {
        return false;
    }
    return AddClass(InstructionClassRecord{std::move(name), mask, value, std::move(prohibited), set, std::move(cpuType),
                                           defined, size});
}

bool CpiFileContents::AddGroup(const InstructionGroupRecord& record) {
    if (!IsKnownCpuType(record.cpuType)) {
        return false;
    }
    if (!IsNameFree({record.name, record.iset, record.cpuType})) {
        reportNameTaken(record.name);
        return false;
    }
    groupsByName_[record.name].push_back(groups_.size());
    groups_.push_back(record);
    addName({record.name, record.iset, record.cpuType});
    return true;
}

bool CpiFileContents::AddGroup(std::string name, std::vector<std::string> classes, std::string_view setName,
                               std::string cpuType, std::vector<std::string> mix) {
    const EnumInstructSet set = Utils::GetInstructSet(setName);
    if (set == InvalidInstructSet) {
        return false;
    }
    return AddGroup(
        InstructionGroupRecord{std::move(name), std::move(classes), std::move(mix), set, std::move(cpuType)});
}

bool CpiFileContents::AddMixIn(const MixInRecord& record) {
    if (!IsNameFree({record.name, AnyInstructSet, Utils::kAnyCpuType})) {
        reportErrorLine("ERROR: The same name " + quoted(record.name) + " is used for a Mix-In as already exists.");
        return false;
    }
    if ((record.mask & record.value) != record.value) {
        reportErrorLine("ERROR: The Value isn't masked by the Mask");
        return false;
    }
    mixIns_.push_back(record);
    addName({record.name, AnyInstructSet, Utils::kAnyCpuType});
    return true;
}

bool CpiFileContents::AddMixIn(std::string name, uint32_t mask, uint32_t value, std::string suffix) {
    return AddMixIn(MixInRecord{std::move(name), std::move(suffix), mask, value});
}

bool CpiFileContents::AddCpuType(std::string name, const std::vector<std::string>& setNames) {
    CpuTypeRecord record{std::move(name), {}};
    for (const std::string& setName : setNames) {
        const EnumInstructSet set = Utils::GetInstructSet(setName);
        if (set == InvalidInstructSet) {
            return false;
        }
        record.isets.push_back(set);
    }
    definedCpuTypes_.insert(record.name);
    cpuTypes_.push_back(std::move(record));
    return true;
}

bool CpiFileContents::AddCpuMapping(std::string instance, std::string cpuType) {
    if (!IsKnownCpuType(cpuType)) {
        return false;
    }
    if (cpuType == Utils::kAnyCpuType) {
        reportErrorLine("ERROR: Nonsense to MapCPU to * (any) CPU");
        return false;
    }
    cpuMappings_.push_back({std::move(instance), std::move(cpuType)});
    return true;
}

bool CpiFileContents::AddClassCpi(std::string className, std::string_view setName, std::string cpuType, double cpi) {
    const EnumInstructSet set = Utils::GetInstructSet(setName);
    if (set == InvalidInstructSet || !IsKnownCpuType(cpuType)) {
        return false;
    }
    classCpis_.push_back({std::move(className), set, std::move(cpuType), cpi});
    return true;
}

bool CpiFileContents::AddDefaultCpi(std::string_view setName, std::string cpuType, double cpi) {
    const EnumInstructSet set = Utils::GetInstructSet(setName);
    if (set == InvalidInstructSet || !IsKnownCpuType(cpuType)) {
        return false;
    }
    defaults_.push_back({set, std::move(cpuType), cpi});
    return true;
}

bool CpiFileContents::FindClass(std::string_view name, EnumInstructSet set, std::string_view cpuType,
                                InstructionClassRecord& out) const {
    const auto found = classesByName_.find(std::string(name));
    if (found == classesByName_.end()) {
        return false;
    }
    for (size_t index : found->second) {
        const InstructionClassRecord& record = classes_[index];
        if (SetsOverlap(record.iset, set) && CpuTypeMatches(record.cpuType, cpuType)) {
            out = record;
            return true;
        }
    }
    return false;
}

bool CpiFileContents::FindGroup(std::string_view name, EnumInstructSet set, std::string_view cpuType,
                                InstructionGroupRecord& out) const {
    const auto found = groupsByName_.find(std::string(name));
    if (found == groupsByName_.end()) {
        return false;
    }
    for (size_t index : found->second) {
        const InstructionGroupRecord& record = groups_[index];
        if (SetsOverlap(record.iset, set) && CpuTypeMatches(record.cpuType, cpuType)) {
            out = record;
            return true;
        }
    }
    return false;
}

bool CpiFileContents::MergeIncluded(const CpiFileContents& other) {
    for (const CpuTypeRecord& type : other.cpuTypes_) {
        definedCpuTypes_.insert(type.name);
        cpuTypes_.push_back(type);
    }
    defaults_.insert(defaults_.end(), other.defaults_.begin(), other.defaults_.end());
    for (const InstructionClassRecord& record : other.classes_) {
        if (!AddClass(record)) {
            return false;
        }
    }
    for (const InstructionGroupRecord& record : other.groups_) {
        if (!AddGroup(record)) {
            return false;
        }
    }
    for (const MixInRecord& record : other.mixIns_) {
        if (!AddMixIn(record)) {
            return false;
        }
    }
    classCpis_.insert(classCpis_.end(), other.classCpis_.begin(), other.classCpis_.end());
    cpuMappings_.insert(cpuMappings_.end(), other.cpuMappings_.begin(), other.cpuMappings_.end());
    return true;
}

bool CpiFileContents::SortAndCheckAmbiguity() {
    sortByGenerality(defaults_);
    sortByGenerality(classCpis_);

    const DefaultCpiRecord* firstAny = nullptr;
    for (const DefaultCpiRecord& record : defaults_) {
        if (record.iset != AnyInstructSet || record.cpuType != Utils::kAnyCpuType) {
            continue;
        }
        if (firstAny == nullptr) {
            firstAny = &record;
        } else if (!(record.cpi == firstAny->cpi)) {
            reportErrorLine("Error: More than one default CPI matching any ISet with any CPU Typename.");
            return false;
        }
    }

    const bool defaultsClear = checkDefaultConflicts();
    const bool classCpisClear = checkClassCpiConflicts();
    if (!defaultsClear || !classCpisClear) {
        reportErrorLine("ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above.");
        return false;
    }
    return true;
}

// A value for all sets of CPU X and one for set S of all CPU types both claim (S, X) unless (S, X) has its own.
bool CpiFileContents::checkDefaultConflicts() const {
    bool clear = true;
    for (const DefaultCpiRecord& general : defaults_) {
        if (!isAnySetForNamedCpu(general.iset, general.cpuType)) {
            continue;
        }
        for (const DefaultCpiRecord& perSet : defaults_) {
            if (!isNamedSetForAnyCpu(perSet.iset, perSet.cpuType)) {
                continue;
            }
            const bool settled = std::any_of(defaults_.begin(), defaults_.end(), [&](const DefaultCpiRecord& r) {
                return r.iset == perSet.iset && r.cpuType == general.cpuType;
            });
            if (!settled) {
                reportErrorLine("ERROR: Two defaults for CPI that could apply for CPU " + quoted(general.cpuType) +
                                " with the instruction set as " + Utils::GetInstructSetName(perSet.iset));
                clear = false;
            }
        }
    }
    return clear;
}

bool CpiFileContents::checkClassCpiConflicts() const {
    std::unordered_map<std::string, std::vector<const ClassCpiRecord*>> byName;
    for (const ClassCpiRecord& record : classCpis_) {
        byName[record.className].push_back(&record);
    }
    bool clear = true;
    for (const ClassCpiRecord& general : classCpis_) {
        if (!isAnySetForNamedCpu(general.iset, general.cpuType)) {
            continue;
        }
        const std::vector<const ClassCpiRecord*>& sameName = byName[general.className];
        for (const ClassCpiRecord* perSet : sameName) {
            if (!isNamedSetForAnyCpu(perSet->iset, perSet->cpuType)) {
                continue;
            }
            const bool settled = std::any_of(sameName.begin(), sameName.end(), [&](const ClassCpiRecord* r) {
                return r->iset == perSet->iset && r->cpuType == general.cpuType;
            });
            if (!settled) {
                reportErrorLine("ERROR: Two CPI values for Class " + quoted(general.className) +
                                " that could apply for CPU " + quoted(general.cpuType) +
                                " with the instruction set as " + quoted(Utils::GetInstructSetName(perSet->iset)));
                clear = false;
            }
        }
    }
    return clear;
}

}  // namespace CPIPerClass
