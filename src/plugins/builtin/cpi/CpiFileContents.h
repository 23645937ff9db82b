#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plugins/builtin/cpi/CpiUtils.h"

namespace CPIPerClass {

using Utils::EnumInstructSet;

// The default CPI of an instruction set (or all of them) for a CPU type (or all of them).
struct DefaultCpiRecord {
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
    double cpi = 0.0;
};

// The CPI of a class or group, by name.
struct ClassCpiRecord {
    std::string className;
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
    double cpi = 0.0;
};

// An instruction class: the opcodes with (opcode & mask) == value that no prohibited pair excludes.
struct InstructionClassRecord {
    std::string name;
    uint32_t mask = 0;
    uint32_t value = 0;
    ProhibitedList prohibited;
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
    bool defined = true;  // false for a class that a mix-in produced
    uint32_t size = 4;
};

struct InstructionGroupRecord {
    std::string name;
    std::vector<std::string> classes;  // member classes and groups
    std::vector<std::string> mix;      // mix-ins to apply to the group
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
};

struct MixInRecord {
    std::string name;
    std::string suffix;
    uint32_t mask = 0;
    uint32_t value = 0;
};

// Maps instances whose name matches a pattern to a CPU type.
struct CpuMappingRecord {
    std::string instance;
    std::string cpuType;
};

struct CpuTypeRecord {
    std::string name;
    std::vector<EnumInstructSet> isets;
};

// A name taken by a class, group or mix-in within a set and CPU type.
struct NameRecord {
    std::string name;
    EnumInstructSet iset = Utils::AnyInstructSet;
    std::string cpuType;
};

// What one CPI file (with the files it includes) defines. The lists only grow, through add operations that validate
// each record against what is stored and print the reason for a rejection; SortAndCheckAmbiguity reorders the
// defaults and the class CPIs once a file has been read. Lookups by name and encoding are indexed, so that files with
// many thousands of classes load in linear time.
class CpiFileContents {
public:
    bool AddClass(const InstructionClassRecord& record);
    bool AddClass(std::string name, uint32_t mask, uint32_t value, ProhibitedList prohibited, std::string_view setName,
                  std::string cpuType, bool defined, uint32_t size);
    bool AddGroup(const InstructionGroupRecord& record);
    bool AddGroup(std::string name, std::vector<std::string> classes, std::string_view setName, std::string cpuType,
                  std::vector<std::string> mix);
    bool AddMixIn(const MixInRecord& record);
    bool AddMixIn(std::string name, uint32_t mask, uint32_t value, std::string suffix);
    bool AddCpuType(std::string name, const std::vector<std::string>& setNames);
    bool AddCpuMapping(std::string instance, std::string cpuType);
    bool AddClassCpi(std::string className, std::string_view setName, std::string cpuType, double cpi);
    bool AddDefaultCpi(std::string_view setName, std::string cpuType, double cpi);

    // Whether the CPU type is "*", built in or defined here; prints the reason when it is not.
    bool IsKnownCpuType(std::string_view name) const;
    // Whether no stored name clashes with this one (same name, overlapping sets, matching CPU types).
    bool IsNameFree(const NameRecord& name) const;

    // The first class (group) in list order with that name, an overlapping set and a matching CPU type is copied
    // into out; out is left alone when there is none.
    bool FindClass(std::string_view name, EnumInstructSet set, std::string_view cpuType,
                   InstructionClassRecord& out) const;
    bool FindGroup(std::string_view name, EnumInstructSet set, std::string_view cpuType,
                   InstructionGroupRecord& out) const;

    // Adds an included file's records; the first rejected class, group or mix-in ends the merge, keeping what was
    // merged before it.
    bool MergeIncluded(const CpiFileContents& other);

    // Orders defaults and class CPIs from general to specific and reports values that could apply ambiguously.
    bool SortAndCheckAmbiguity();

    const std::vector<DefaultCpiRecord>& defaults() const { return defaults_; }
    const std::vector<ClassCpiRecord>& classCpis() const { return classCpis_; }
    const std::vector<InstructionClassRecord>& classes() const { return classes_; }
    const std::vector<InstructionGroupRecord>& groups() const { return groups_; }
    const std::vector<MixInRecord>& mixIns() const { return mixIns_; }
    const std::vector<CpuMappingRecord>& cpuMappings() const { return cpuMappings_; }
    const std::vector<CpuTypeRecord>& cpuTypes() const { return cpuTypes_; }
    const std::vector<NameRecord>& names() const { return names_; }

private:
    using NameIndex = std::unordered_map<std::string, std::vector<size_t>>;

    void addName(NameRecord name);
    bool checkDefaultConflicts() const;
    bool checkClassCpiConflicts() const;

    std::vector<DefaultCpiRecord> defaults_;
    std::vector<ClassCpiRecord> classCpis_;
    std::vector<InstructionClassRecord> classes_;
    std::vector<InstructionGroupRecord> groups_;
    std::vector<MixInRecord> mixIns_;
    std::vector<CpuMappingRecord> cpuMappings_;
    std::vector<CpuTypeRecord> cpuTypes_;
    std::vector<NameRecord> names_;

    // Positions in the lists above, in list order, so that every search still finds the first match.
    NameIndex classesByName_;
    NameIndex groupsByName_;
    NameIndex namesByName_;
    std::unordered_set<std::string> definedCpuTypes_;
    std::unordered_map<uint64_t, std::vector<size_t>> classesByEncoding_;
};

}  // namespace CPIPerClass
