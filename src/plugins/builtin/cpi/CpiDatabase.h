#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/builtin/cpi/InstructionClassTree.h"

namespace CPIPerClass {

class CpiFileContents;
struct ClassCpiRecord;
struct InstructionClassRecord;

// The performance profiles that CPI files gave values for, one per CPU type, a default profile for every other CPU
// type, and the mapping of instance names to CPU types. Profiles never move once created, so handlers may keep
// pointers to them for the database's lifetime. Built on one thread; afterwards only read.
class CpiDatabase {
public:
    static constexpr const char* kDefaultProfileName = "Default Zyn Core";

    CpiDatabase();
    ~CpiDatabase();
    CpiDatabase(const CpiDatabase&) = delete;
    CpiDatabase& operator=(const CpiDatabase&) = delete;

    // Adds a parsed file's defaults, CPIs and mappings to what is there, then sorts and verifies every profile.
    // False after the reason has been printed; what was done before the failure stays.
    bool Build(const CpiFileContents& contents);

    CorePerformanceProfile& FindOrCreateProfile(const std::string& name);
    // The CPU type of the first mapping whose pattern matches the instance name; prints the match.
    std::optional<std::string> FindCpuMapping(std::string_view instanceName) const;
    // The profile of that exact name, else the default profile.
    const CorePerformanceProfile& SelectProfile(std::string_view cpuType) const;

    // '*' stands for any run of characters, including none.
    static bool MatchesWildcard(std::string_view pattern, std::string_view name);

    const CorePerformanceProfile& defaultProfile() const { return *defaultProfile_; }
    const std::vector<std::unique_ptr<CorePerformanceProfile>>& profiles() const { return profiles_; }

    bool loaded() const { return loaded_; }
    void setLoaded(bool loaded) { loaded_ = loaded; }

private:
    struct Expansion;

    template <class Apply>
    bool forEachProfileOf(const std::string& cpuType, Apply apply);
    bool ApplyClassCpi(CorePerformanceProfile& profile, const ClassCpiRecord& record, const CpiFileContents& contents);
    bool ApplyGroupCpi(CorePerformanceProfile& profile, const ClassCpiRecord& record, const CpiFileContents& contents);
    bool ExpandGroup(const std::string& name, Utils::EnumInstructSet set, const std::string& cpuType,
                     const CpiFileContents& contents, std::vector<std::string>& classes) const;
    bool ExpandMembers(const std::vector<std::string>& members, size_t depth, Expansion& expansion) const;
    bool VerifyClasses(const CorePerformanceProfile& profile, const CpiFileContents& contents) const;
    bool FindWitnessOpcode(const CorePerformanceProfile& profile, const InstructionClassRecord& record) const;

    std::vector<std::unique_ptr<CorePerformanceProfile>> profiles_;
    std::unique_ptr<CorePerformanceProfile> defaultProfile_;
    struct CpuMapping {
        std::string pattern;
        std::string cpuType;
    };
    std::vector<CpuMapping> cpuMappings_;
    bool loaded_ = false;
};

// The number of set bits of a word.
int countSetBits(uint32_t word);

}  // namespace CPIPerClass
