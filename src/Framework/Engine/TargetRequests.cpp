#include "Framework/Engine/TargetRequests.h"

#include <algorithm>
#include <array>
#include <limits>

#include "Framework/dov/VEPUTargetManager.h"
#include "Framework/dov/VEPUUtils.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "support/util/StringUtils.h"

namespace dov {

namespace {

constexpr const char* kSourceFile = "Framework/Engine/DOVSimulationEngine";
constexpr uint32_t kDumpChunk = 4096;

}  // namespace

// The warnings of one kind of request.
struct TargetRequests::Texts {
    const char* id;
    const char* multipleCores;
    const char* noCore;
    // Formats the warning for an instance that is not in the map.
    std::string (*notFound)(const std::string& instance, const TargetRequests& requests);
};

namespace {

const char* const kBreakpointMultiple =
    "platform has multiple cores, to set a breakpoint into a specific core instance use option '-b INST=ADDRESS'";
const char* const kStartMultiple =
    "platform has multiple cores, to set PC for a specific core instance, use option '--start INST=ADDRESS'";

}  // namespace

TargetRequests::TargetRequests(dov_report_handler_if& reports, VEPUTargetManager& targets)
    : m_reports(reports), m_targets(targets) {}

std::string TargetRequests::getFirstExecTargetName() const {
    std::string name;
    for (const nubix::VEPUTargetInfo_t& info : m_targets.getTargetInfoList()) {
        if (info.executesSoftware != 0) {
            name = std::string(nubix::fieldText(info.instanceName));
            break;
        }
    }
    if (m_reports.get_verbosity_level() >= dov_trace_verbosity) {
        m_reports.report_info_verbose(dov_trace_verbosity, "SimulationEngine", kSourceFile, __LINE__,
                                      "getFirstExecTargetName(): '%s'", name.c_str());
    }
    return name;
}

std::optional<TargetRequests::Resolved> TargetRequests::resolve(const std::string& instance, const Naming& naming,
                                                                const Texts& texts) const {
    const InstanceMap instances = m_targets.instances();
    if (instance.empty()) {
        size_t cores = 0;
        for (const nubix::VEPUTargetInfo_t& info : m_targets.getTargetInfoList()) {
            cores += info.executesSoftware != 0 ? 1 : 0;
        }
        if (cores != 1) {
            m_reports.report_warning(texts.id, kSourceFile, __LINE__, "%s",
                                     cores > 1 ? texts.multipleCores : texts.noCore);
            return std::nullopt;
        }
        // The default is a system-wide name already.
        const std::string name = getFirstExecTargetName();
        auto it = instances.find(name);
        if (it != instances.end()) {
            return Resolved{name, it->second};
        }
    } else {
        std::vector<std::string> candidates;
        if (!naming.singlePrefix.empty()) {
            candidates.push_back(naming.singlePrefix + instance);
        }
        candidates.push_back(instance);
        for (const std::string& name : candidates) {
            auto it = instances.find(name);
            if (it != instances.end()) {
                return Resolved{name, it->second};
            }
        }
    }
    m_reports.report_warning(texts.id, kSourceFile, __LINE__, "%s", texts.notFound(instance, *this).c_str());
    return std::nullopt;
}

void TargetRequests::setBreakpoints(const Naming& naming) {
    static const Texts texts{DOV_ID_BPT_ERROR, kBreakpointMultiple, "platform has no core to set breakpoint",
                             [](const std::string& instance, const TargetRequests& requests) {
                                 return "target instance " + hx::quoteCString(instance) + " not found, did you mean " +
                                        requests.getFirstExecTargetName() + "?";
                             }};
    for (const Breakpoint& request : m_breakpoints) {
        std::optional<Resolved> target = resolve(request.instance, naming, texts);
        if (!target) {
            continue;
        }
        const std::string quoted = hx::quoteCString(target->name);
        VEPUUtils utils(m_reports, target->iface);
        uint32_t space = VEPUUtils::kAnySpace;
        if (!request.memorySpace.empty()) {
            nubix::VEPU* vepu = nubix::obtain<nubix::VEPU>(target->iface);
            if (vepu == nullptr) {
                m_reports.report_warning(DOV_ID_BPT_ERROR, kSourceFile, __LINE__,
                                         "failed to set breakpoint at %#llx on target instance %s: %s",
                                         static_cast<unsigned long long>(request.address), quoted.c_str(),
                                         "target has no VEPU");
                continue;
            }
            const int32_t found = findMemorySpace(*vepu, target->name, request.memorySpace);
            if (found < 0) {
                continue;
            }
            space = static_cast<uint32_t>(found);
        }
        if (!utils.bptSet(request.address, request.threadIdGiven, request.threadId, space)) {
            m_reports.report_warning(
                DOV_ID_BPT_ERROR, kSourceFile, __LINE__, "failed to set breakpoint at %#llx on target instance %s: %s",
                static_cast<unsigned long long>(request.address), quoted.c_str(), utils.getError().c_str());
        }
    }
}

void TargetRequests::setStartPCs(const Naming& naming) {
    static const Texts texts{DOV_ID_START_ERROR, kStartMultiple, "platform has no core to set PC",
                             [](const std::string& instance, const TargetRequests&) {
                                 return "target instance " + hx::quoteCString(instance) + " not found";
                             }};
    for (const StartPC& request : m_startPCs) {
        std::optional<Resolved> target = resolve(request.instance, naming, texts);
        if (!target) {
            continue;
        }
        VEPUUtils utils(m_reports, target->iface);
        if (!utils.setPC(request.address)) {
            m_reports.report_warning(DOV_ID_START_ERROR, kSourceFile, __LINE__,
                                     "failed to set PC at %#llx on target instance %s: %s",
                                     static_cast<unsigned long long>(request.address),
                                     hx::quoteCString(target->name).c_str(), utils.getError().c_str());
        }
    }
}

size_t TargetRequests::writeMemoryDumps(const Naming& naming) {
    size_t failed = 0;
    for (const Dump& request : m_dumps) {
        const bool whole = dumpOne(request, naming);
        bool committed = false;
        {
            std::lock_guard<std::mutex> guard(m_dumpMutex);
            if (m_dumpsAbandoned) {
                break;  // abandonDumps has reported this dump and the rest
            }
            committed = whole && m_dumpFile.commit();
            m_dumpFile.discard();
            ++m_dumpsFinished;
        }
        if (whole && !committed) {
            m_reports.report_error(DOV_ID_DUMP_ERROR, kSourceFile, __LINE__, "Failed to write memory dump to file '%s'",
                                   request.file.c_str());
        }
        failed += committed ? 0 : 1;
    }
    return failed;
}

size_t TargetRequests::abandonDumps() {
    std::vector<std::string> unwritten;
    {
        std::lock_guard<std::mutex> guard(m_dumpMutex);
        if (m_dumpsAbandoned) {
            return 0;
        }
        m_dumpsAbandoned = true;
        m_dumpFile.discard();
        for (size_t i = m_dumpsFinished; i < m_dumps.size(); ++i) {
            unwritten.push_back(m_dumps[i].file);
        }
    }
    for (const std::string& file : unwritten) {
        m_reports.report_error(DOV_ID_DUMP_ERROR, kSourceFile, __LINE__, "Failed to write memory dump to file '%s'",
                               file.c_str());
    }
    return unwritten.size();
}

bool TargetRequests::dumpOne(const Dump& request, const Naming& naming) {
    static const Texts texts{DOV_ID_DUMP_ERROR,
                             "--dump: model has multiple cores. Specify exact instance INST=SPEC to dump memory",
                             "--dump: model has no core", [](const std::string& instance, const TargetRequests&) {
                                 return "target instance '" + instance + "' not found";
                             }};
    std::optional<Resolved> target = resolve(request.instance, naming, texts);
    if (!target) {
        // A warning; what an earlier run left in the file must not pass for this run's dump.
        DumpFile::clear(request.file);
        return false;
    }
    const char* instance = target->name.c_str();
    const char* file = request.file.c_str();
    bool opened = false;
    {
        std::lock_guard<std::mutex> guard(m_dumpMutex);
        opened = !m_dumpsAbandoned && m_dumpFile.begin(request.file);
    }
    if (!opened) {
        m_reports.report_error(DOV_ID_DUMP_ERROR, kSourceFile, __LINE__, "file '%s' cannot be opened for writing",
                               file);
    }
    nubix::VEPU* vepu = nubix::obtain<nubix::VEPU>(target->iface);
    uint32_t space = 0;
    if (vepu != nullptr && !request.memorySpace.empty()) {
        const int32_t found = findMemorySpace(*vepu, target->name, request.memorySpace);
        if (found < 0) {
            return false;
        }
        space = static_cast<uint32_t>(found);
    }
    if (!opened) {
        m_reports.report_warning(DOV_ID_DUMP_ERROR, kSourceFile, __LINE__,
                                 "Cannot open file '%s' to dump memory from instance '%s'", file, instance);
        return false;
    }
    const bool passesTheEnd =
        request.size > 0 && request.size - 1 > std::numeric_limits<uint64_t>::max() - request.address;
    if (vepu == nullptr || passesTheEnd) {
        m_reports.report_warning(DOV_ID_DUMP_ERROR, kSourceFile, __LINE__, "Failed to dump memory from instance '%s'",
                                 instance);
        return false;
    }
    std::array<uint8_t, kDumpChunk> buffer{};
    for (uint64_t done = 0; done < request.size;) {
        const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(kDumpChunk, request.size - done));
        uint32_t units = 0;
        const nubix::VEPUAddress_t address{0, {space, request.address + done}};
        const nubix::VEPUReturn_t status = vepu->VEPUMemRead(address, asked, 1, buffer.data(), &units, 0);
        if (status != nubix::VEPU_STATUS_OK || units == 0) {
            m_reports.report_warning(DOV_ID_DUMP_ERROR, kSourceFile, __LINE__,
                                     "Failed to dump memory from instance '%s'", instance);
            return false;
        }
        units = std::min(units, asked);
        bool appended = false;
        {
            std::lock_guard<std::mutex> guard(m_dumpMutex);
            if (m_dumpsAbandoned) {
                return false;
            }
            appended = m_dumpFile.append(buffer.data(), units);
        }
        if (!appended) {
            m_reports.report_error(DOV_ID_DUMP_ERROR, kSourceFile, __LINE__, "Failed to write memory dump to file '%s'",
                                   file);
            return false;
        }
        done += units;
    }
    return true;
}

int32_t TargetRequests::findMemorySpace(nubix::VEPU& vepu, const std::string& instance, const std::string& text) const {
    const char* name = instance.c_str();
    nubix::VEPUTargetFeatures_t features;
    if (vepu.VEPUXfaceGetFeatures(&features) != nubix::VEPU_STATUS_OK) {
        m_reports.report_warning(DOV_ID_PARAM_ERROR, kSourceFile, __LINE__,
                                 "Failed to get target features from instance '%s'", name);
        return -1;
    }
    if (features.nrMemSpaces == 0) {
        m_reports.report_warning(DOV_ID_PARAM_ERROR, kSourceFile, __LINE__, "'%s': instance does not have any memory\n",
                                 name);
        return -1;
    }
    std::vector<nubix::VEPUMemSpaceInfo_t> spaces(features.nrMemSpaces);
    uint32_t returned = 0;
    if (vepu.VEPUMemGetSpaces(0, features.nrMemSpaces, &returned, spaces.data()) != nubix::VEPU_STATUS_OK) {
        m_reports.report_warning(DOV_ID_PARAM_ERROR, kSourceFile, __LINE__, "No memory space for instance '%s'", name);
        return -1;
    }
    if (returned != features.nrMemSpaces) {
        m_reports.report_warning(
            DOV_ID_PARAM_ERROR, kSourceFile, __LINE__,
            "Failed for instance '%s': VEPUMemGetSpaces() reported '%u' memory spaces while '%u' is expected \n", name,
            returned, features.nrMemSpaces);
        return -1;
    }
    std::optional<uint64_t> number;
    try {
        size_t end = 0;
        const uint64_t value = hx::parseInteger(text, &end, 0);
        if (end == text.size() && !text.empty()) {
            number = value;
        }
    } catch (const std::exception&) {
    }
    for (const nubix::VEPUMemSpaceInfo_t& space : spaces) {
        if (nubix::fieldText(space.memSpaceName) == text || (number && *number == space.memSpaceId)) {
            return static_cast<int32_t>(space.memSpaceId);
        }
    }
    m_reports.report_warning(DOV_ID_PARAM_ERROR, kSourceFile, __LINE__,
                             "Failed for instance '%s': memory space '%s' is not found\n", name, text.c_str());
    return -1;
}

}  // namespace dov
