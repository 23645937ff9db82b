#include "plugins/builtin/cpi/CpiMixIns.h"

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/builtin/cpi/CpiFileContents.h"

namespace CPIPerClass {
namespace {

// Deeper nesting of groups than this is taken for an endless indirection.
constexpr size_t kMaxGroupDepth = 64;

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string MixedName(const std::string& name, const MixInRecord& mixIn) {
    return name + "_" + mixIn.suffix;
}

class Mixer {
public:
    Mixer(CpiFileContents& contents, const CpiFileContents* context) : contents_(contents), context_(context) {}

    bool MixGroup(const InstructionGroupRecord& group, const MixInRecord& mixIn) {
        const std::string mixedName = MixedName(group.name, mixIn);
        InstructionGroupRecord existing;
        if (contents_.FindGroup(mixedName, group.iset, group.cpuType, existing)) {
            return true;
        }
        if (chain_.size() > kMaxGroupDepth) {
            std::string text = "ERROR: Aparently endless group indirection detected: ";
            for (size_t i = 0; i < chain_.size(); ++i) {
                text += (i == 0 ? "" : " contains ") + chain_[i];
            }
            reportErrorLine(text);
            return false;
        }
        if (std::find(chain_.begin(), chain_.end(), group.name) != chain_.end()) {
            std::string text = "ERROR: Circular dependency detected: ";
            for (const std::string& name : chain_) {
                text += name + " contains ";
            }
            reportErrorLine(text + group.name);
            return false;
        }
        chain_.push_back(group.name);
        const bool mixed = mixMembers(group, mixIn, mixedName);
        chain_.pop_back();
        return mixed;
    }

private:
    bool mixMembers(const InstructionGroupRecord& group, const MixInRecord& mixIn, const std::string& mixedName) {
        std::vector<std::string> members;
        for (const std::string& member : group.classes) {
            InstructionClassRecord memberClass;
            InstructionGroupRecord memberGroup;
            if (find(member, group, memberClass)) {
                if (!MixClass(memberClass, mixIn)) {
                    return false;
                }
                members.push_back(MixedName(member, mixIn));
            } else if (find(member, group, memberGroup)) {
                if (!MixGroup(memberGroup, mixIn)) {
                    return false;
                }
                members.push_back(MixedName(memberGroup.name, mixIn));
            } else {
                reportErrorLine("No definition for the group named:" + quoted(member));
                return false;
            }
        }
        if (!contents_.AddGroup(InstructionGroupRecord{mixedName, std::move(members), {}, group.iset, group.cpuType})) {
            reportErrorLine("Unable to Mix " + quoted(mixIn.name) + " with the Group " + quoted(group.name) +
                            " (See above in the error log)");
            return false;
        }
        return true;
    }

    bool find(const std::string& name, const InstructionGroupRecord& group, InstructionClassRecord& out) const {
        return contents_.FindClass(name, group.iset, group.cpuType, out) ||
               (context_ != nullptr && context_->FindClass(name, group.iset, group.cpuType, out));
    }

    bool find(const std::string& name, const InstructionGroupRecord& group, InstructionGroupRecord& out) const {
        return contents_.FindGroup(name, group.iset, group.cpuType, out) ||
               (context_ != nullptr && context_->FindGroup(name, group.iset, group.cpuType, out));
    }

    bool MixClass(const InstructionClassRecord& base, const MixInRecord& mixIn) {
        if ((base.mask & mixIn.mask) != 0) {
            reportErrorLine("Unable to Mix " + quoted(mixIn.name) + " with the Class " + quoted(base.name) +
                            " as their Mask|Value conflicit.");
            return false;
        }
        InstructionClassRecord mixed = base;
        mixed.name = MixedName(base.name, mixIn);
        mixed.mask = base.mask | mixIn.mask;
        mixed.value = base.value | mixIn.value;
        mixed.defined = false;
        for (ProhibitedPair& pair : mixed.prohibited) {
            pair.mask &= ~mixIn.mask;
            pair.value &= ~mixIn.mask;
        }
        InstructionClassRecord existing;
        if (contents_.FindClass(mixed.name, mixed.iset, mixed.cpuType, existing)) {
            if (existing.mask == mixed.mask && existing.value == mixed.value &&
                Utils::ProhibitedSetsEqual(existing.prohibited, mixed.prohibited)) {
                return true;
            }
            reportErrorLine("There already exists an Instruction Class " + quoted(mixed.name) +
                            " which conflicts with the Mixed Class formed from Instruction Class " + quoted(base.name) +
                            " and MixInType " + quoted(mixIn.name));
            return false;
        }
        if (!contents_.AddClass(mixed)) {
            reportErrorLine("Unable to Mix " + quoted(mixIn.name) + " with the Class " + quoted(base.name) +
                            " (See above in the error log)");
            return false;
        }
        return true;
    }

    CpiFileContents& contents_;
    const CpiFileContents* context_;
    std::vector<std::string> chain_;  // the groups being mixed, outermost first
};

}  // namespace

bool ApplyMixIns(CpiFileContents& contents, const CpiFileContents* context) {
    // Groups that mixing adds are not visited.
    const std::vector<InstructionGroupRecord> groups = contents.groups();
    Mixer mixer(contents, context);
    for (const InstructionGroupRecord& group : groups) {
        for (const std::string& mixName : group.mix) {
            const auto& mixIns = contents.mixIns();
            const auto mixIn = std::find_if(mixIns.begin(), mixIns.end(),
                                            [&mixName](const MixInRecord& m) { return m.name == mixName; });
            if (mixIn == mixIns.end()) {
                reportErrorLine("ERROR: Unable to find a definition for the Mix type:" + mixName);
                return false;
            }
            const MixInRecord found = *mixIn;
            if (!mixer.MixGroup(group, found)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace CPIPerClass
