#include "Framework/Engine/TargetListings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "Framework/dov/VEPUTargetManager.h"
#include "Framework/dov/VEPUUtils.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace dov {

namespace {

constexpr const char* kSourceFile = "Framework/Engine/DOVSimulationEngine";
constexpr const char* kRule =
    "#----------------------------------------------------------------------------------------------\n";
constexpr const char* kTopLevel = "<top level component>";
constexpr size_t kNameColumn = 30;

std::string text(const char* format, ...) DOV_REPORT_FORMAT(1, 2);

std::string text(const char* format, ...) {
    char buffer[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

std::string field(const char* value, size_t size) {
    return std::string(nubix::fieldText(value, size));
}

template <size_t N>
std::string field(const char (&value)[N]) {
    return field(value, N);
}

std::string shownName(const nubix::VEPUTargetInfo_t& info) {
    std::string name = field(info.instanceName);
    return name.empty() ? kTopLevel : name;
}

const char* accessText(uint32_t attribute) {
    switch (attribute) {
    case nubix::VEPU_REG_READ_ONLY:
    case nubix::VEPU_REG_READ_ONLY_RESTRICTED:
        return "RO";
    case nubix::VEPU_REG_WRITE_ONLY:
    case nubix::VEPU_REG_WRITE_ONLY_RESTRICTED:
        return "WO";
    default:
        return "RW";
    }
}

}  // namespace

TargetListings::TargetListings(dov_report_handler_if& reports, VEPUTargetManager& targets)
    : m_reports(reports), m_targets(targets) {}

void TargetListings::error(const char* id, const char* format, ...) const {
    char buffer[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    m_reports.report_error(id, kSourceFile, 0, "%s", buffer);
}

size_t TargetListings::writeRequested() {
    struct Listing {
        Request* request;
        const char* id;
        void (TargetListings::*print)(std::ostream&);
    };
    const Listing listings[] = {
        {&instances, DOV_ID_LIST_INST_ERROR, &TargetListings::printInstances},
        {&memory, DOV_ID_LIST_MEM_ERROR, &TargetListings::printMemory},
        {&registers, DOV_ID_LIST_REG_ERROR, &TargetListings::printRegisters},
    };
    std::set<std::string> written;
    size_t failed = 0;
    for (const Listing& listing : listings) {
        if (!listing.request->requested) {
            continue;
        }
        const std::string& file = listing.request->file;
        if (file.empty()) {
            (this->*listing.print)(std::cout);
            std::cout.flush();
            if (!std::cout) {
                // A full disk or a closed pipe: the listing is lost, and later output must not hide that.
                std::cout.clear();
                error(listing.id, "Failed to write the listing to standard output");
                ++failed;
            }
            continue;
        }
        const bool first = written.insert(file).second;
        std::ofstream out(file, first ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
        if (!out) {
            error(listing.id, "Fatal Error: Failed to open output stream %s", file.c_str());
            ++failed;
            continue;
        }
        (this->*listing.print)(out);
        out.close();
        if (!out) {
            error(listing.id, "Failed to write output stream %s", file.c_str());
            ++failed;
        }
    }
    return failed;
}

void TargetListings::printInstances(std::ostream& out) {
    out << "# Instances:\n"
        << "# Instance id: instance name (SW: y/n, component, type, version) : description\n"
        << kRule;
    for (const nubix::VEPUTargetInfo_t& info : m_targets.getTargetInfoList()) {
        out << text("# Instance %2u: %-32s (SW: %-3s,", info.id, shownName(info).c_str(),
                    info.executesSoftware != 0 ? "yes" : "no")
            << field(info.targetName) << ',' << field(info.componentType) << ',' << field(info.version)
            << ") : " << field(info.description) << '\n';
    }
    out << kRule;
}

void TargetListings::printMemory(std::ostream& out) {
    out << "## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, flags, "
           "endianness : description\n"
        << kRule;
    for (const nubix::VEPUTargetInfo_t& info : m_targets.getTargetInfoList()) {
        nubix::VEPU* vepu = nubix::obtain<nubix::VEPU>(m_targets.findTarget(info.id));
        if (vepu == nullptr) {
            continue;
        }
        const std::string instance = field(info.instanceName);
        nubix::VEPUTargetFeatures_t features;
        if (vepu->VEPUXfaceGetFeatures(&features) != nubix::VEPU_STATUS_OK) {
            error(DOV_ID_LIST_MEM_ERROR, "Fatal error: Failed to get memory info from instance '%s'", instance.c_str());
            return;
        }
        if (features.nrMemSpaces == 0) {
            continue;
        }
        std::vector<nubix::VEPUMemSpaceInfo_t> spaces(features.nrMemSpaces);
        uint32_t returned = 0;
        if (vepu->VEPUMemGetSpaces(0, features.nrMemSpaces, &returned, spaces.data()) != nubix::VEPU_STATUS_OK) {
            error(DOV_ID_LIST_MEM_ERROR, "Fatal error: Failed to get memory info from instance '%s'", instance.c_str());
            return;
        }
        if (returned != features.nrMemSpaces) {
            error(DOV_ID_LIST_MEM_ERROR,
                  "Fatal error: Failed to get memory info from instance '%s': VEPUMemGetSpaces() reported '%u' memory "
                  "spaces while '%u' is expected \n",
                  instance.c_str(), returned, features.nrMemSpaces);
            return;
        }
        out << "# Instance " << shownName(info) << '\n';
        const std::string canonical = field(features.canonicalMemoryDescription);
        for (const nubix::VEPUMemSpaceInfo_t& space : spaces) {
            std::string id = text("id=%u", space.memSpaceId);
            if (space.dwarfMemSpaceId != nubix::VEPU_NO_DWARF_MEMSPACE) {
                id += text(" DWARF=%u", space.dwarfMemSpaceId);
            }
            if (!canonical.empty()) {
                id += " canonical(" + canonical + ")=" + std::to_string(space.canonicalMemoryNumber);
            }
            std::string flags;
            for (auto [set, word] :
                 {std::pair{space.isVirtualMemory != 0, "virtual"}, std::pair{space.isProgramMemory != 0, "program"},
                  std::pair{space.isCache != 0, "cache"}}) {
                if (set) {
                    flags += (flags.empty() ? "" : " ") + std::string(word);
                }
            }
            const char* endian = space.endianness == 0   ? "arch defined"
                                 : space.endianness == 1 ? "little"
                                 : space.endianness == 2 ? "big"
                                                         : "";
            const std::string invariance = space.invariance == 0 ? "fixed" : text("%u byte", space.invariance);
            out << "## Memory space '" << field(space.memSpaceName) << "' (" << id << ") "
                << text("[0x%llX..0x%llX]", static_cast<unsigned long long>(space.minAddress),
                        static_cast<unsigned long long>(space.maxAddress))
                << ", " << space.bitsPerMau << " bit MAU, " << flags << " , " << endian << " endian, " << invariance
                << " invariance: " << field(space.description) << '\n';
        }
    }
    out << kRule;
}

void TargetListings::printRegisters(std::ostream& out) {
    out << kRule;
    for (const nubix::VEPUTargetInfo_t& info : m_targets.getTargetInfoList()) {
        out << "# Instance " << shownName(info) << " (" << field(info.targetName) << ")\n";
        nubix::VEPU* vepu = nubix::obtain<nubix::VEPU>(m_targets.findTarget(info.id));
        if (vepu == nullptr) {
            continue;
        }
        nubix::VEPUTargetFeatures_t features;
        const std::string instance = field(info.instanceName);
        if (vepu->VEPUXfaceGetFeatures(&features) != nubix::VEPU_STATUS_OK) {
            error(DOV_ID_LIST_REG_ERROR, "Failed to get register info from instance '%s'\n", instance.c_str());
            return;
        }
        out << "## targetFeatures.nrRegisterGroups=" << features.nrRegisterGroups << '\n';
        std::vector<nubix::VEPURegGroup_t> groups(features.nrRegisterGroups + 1);
        uint32_t returned = 0;
        if (vepu->VEPURegGetGroups(0, features.nrRegisterGroups + 1, &returned, groups.data()) !=
            nubix::VEPU_STATUS_OK) {
            error(DOV_ID_LIST_REG_ERROR, "Failed to get register group info from instance '%s'\n", instance.c_str());
            return;
        }
        returned = std::min<uint32_t>(returned, features.nrRegisterGroups + 1);
        if (returned != features.nrRegisterGroups) {
            error(DOV_ID_LIST_REG_ERROR,
                  "Failed to get register group info from instance '%s': VEPURegGetGroups() reported '%u' register "
                  "groups while '%u' is expected \n",
                  instance.c_str(), returned, features.nrRegisterGroups);
        }
        groups.resize(returned);
        if (checkRegisters) {
            for (uint32_t i = 0; i < returned; ++i) {
                nubix::VEPURegGroup_t one;
                uint32_t count = 0;
                const nubix::VEPUReturn_t status = vepu->VEPURegGetGroups(i, 1, &count, &one);
                if (status != nubix::VEPU_STATUS_OK) {
                    error(DOV_ID_LIST_REG_ERROR, "VEPURegGetGroups(index=%d, 1) failed status %d\n",
                          static_cast<int>(i), static_cast<int>(status));
                } else if (one != groups[i]) {
                    error(DOV_ID_LIST_REG_ERROR,
                          "VEPURegGetGroups(index=%d, 1) is inconsistent with getting all groups at once\n",
                          static_cast<int>(i));
                }
            }
        }
        printTargetRegisters(*vepu, instance, groups, out);
    }
    out << kRule;
}

void TargetListings::printTargetRegisters(nubix::VEPU& vepu, const std::string& instance,
                                          const std::vector<nubix::VEPURegGroup_t>& groups, std::ostream& out) {
    uint32_t total = 0;
    for (const nubix::VEPURegGroup_t& group : groups) {
        total += group.numRegsInGroup;
    }
    RegisterPass pass{&vepu, instance, {}, {}, {}, {}};
    out << "## All registers (groupId=VEPU_REG_ALLGROUPS, numRegs=" << total << ")\n";
    printRegisterMap(pass, nubix::VEPU_REG_ALLGROUPS, total, out);
    for (const nubix::VEPURegGroup_t& group : groups) {
        out << "## Register Group '" << field(group.name) << "' (groupID=" << group.groupID
            << ", numRegs=" << group.numRegsInGroup << ", isPseudo=" << (group.isPseudo != 0 ? 1 : 0)
            << ", description='" << field(group.description) << "')\n";
        printRegisterMap(pass, group.groupID, group.numRegsInGroup, out);
    }
}

void TargetListings::printRegisterMap(RegisterPass& pass, uint32_t group, uint32_t expected, std::ostream& out) {
    const char* instance = pass.instance.c_str();
    std::vector<nubix::VEPURegInfo_t> records(static_cast<size_t>(expected) + 1);
    uint32_t returned = 0;
    if (pass.vepu->VEPURegGetMap(group, 0, expected + 1, &returned, records.data()) != nubix::VEPU_STATUS_OK) {
        error(DOV_ID_LIST_REG_ERROR, "Failed to get register map info from instance '%s'", instance);
        return;
    }
    returned = std::min<uint32_t>(returned, expected + 1);
    if (returned != expected) {
        error(DOV_ID_LIST_REG_ERROR,
              "Failed to get register map info from instance '%s': VEPURegGetMap() reported '%u' registers while "
              "'%u' is expected \n",
              instance, returned, expected);
    }
    records.resize(returned);
    if (group == nubix::VEPU_REG_ALLGROUPS) {
        pass.all = records;
        pass.indexByNumber.clear();
        for (size_t i = 0; i < pass.all.size(); ++i) {
            pass.indexByNumber.emplace(pass.all[i].regNumber, i);
        }
        pass.members.clear();
    }
    if (checkRegisters) {
        for (uint32_t i = 0; i < returned; ++i) {
            nubix::VEPURegInfo_t one;
            uint32_t count = 0;
            const nubix::VEPUReturn_t status = pass.vepu->VEPURegGetMap(group, i, 1, &count, &one);
            if (status != nubix::VEPU_STATUS_OK) {
                error(DOV_ID_LIST_REG_ERROR, "VEPURegGetMap(groupID=%d, index=%d, 1) failed status %d\n",
                      static_cast<int>(group), static_cast<int>(i), static_cast<int>(status));
            } else if (one != records[i]) {
                error(DOV_ID_LIST_REG_ERROR,
                      "VEPURegGetMap(groupID=%d, index=%d, 1) is inconsistent with getting all reg infos at once\n",
                      static_cast<int>(group), static_cast<int>(i));
            }
        }
    }
    for (const nubix::VEPURegInfo_t& reg : records) {
        printRegister(pass, reg, "", out);
    }
}

void TargetListings::printRegister(RegisterPass& pass, const nubix::VEPURegInfo_t& reg, const std::string& indentation,
                                   std::ostream& out) {
    if (indentation.empty() && pass.members.count(reg.regNumber) != 0) {
        return;
    }
    const bool compound = reg.details.type == nubix::VEPU_REGTYPE_Compound;
    const int width = indentation.size() < kNameColumn ? static_cast<int>(kNameColumn - indentation.size()) : 0;
    out << "## " << indentation << "Register " << text("%-*s", width, field(reg.name).c_str())
        << text(" (%4uid, %3ubit, %s, %3ulsb, %s) ", reg.regNumber, reg.bitsWide, accessText(reg.attribute),
                reg.lsbOffset, compound ? "Compound" : "  Simple")
        << field(reg.description) << '\n';
    if (!compound) {
        return;
    }
    const char* instance = pass.instance.c_str();
    if (!pass.expanding.insert(reg.regNumber).second) {
        // The register contains itself, directly or through its members.
        error(DOV_ID_LIST_REG_ERROR, "Failed to get register map info from instance '%s'", instance);
        return;
    }
    std::vector<uint32_t> members(static_cast<size_t>(reg.details.count) + 1);
    uint32_t returned = 0;
    if (pass.vepu->VEPURegGetCompound(reg.regNumber, 0, reg.details.count + 1, &returned, members.data()) !=
        nubix::VEPU_STATUS_OK) {
        error(DOV_ID_LIST_REG_ERROR, "Failed to get register map info from instance '%s'", instance);
        pass.expanding.erase(reg.regNumber);
        return;
    }
    returned = std::min<uint32_t>(returned, reg.details.count + 1);
    if (returned != reg.details.count) {
        error(DOV_ID_LIST_REG_ERROR,
              "Fatal error: Failed to get register compound info from instance '%s': VEPURegGetCompound() reported "
              "'%u' registers while '%u' is expected \n",
              instance, returned, reg.details.count);
    }
    members.resize(returned);
    for (uint32_t number : members) {
        pass.members.insert(number);
        auto it = pass.indexByNumber.find(number);
        if (it == pass.indexByNumber.end()) {
            error(DOV_ID_LIST_REG_ERROR, "Fatal error: Register with id %d not found (in compound reg)\n",
                  static_cast<int>(number));
            continue;
        }
        const nubix::VEPURegInfo_t member = pass.all[it->second];
        printRegister(pass, member, indentation + "    ", out);
    }
    pass.expanding.erase(reg.regNumber);
}

}  // namespace dov
