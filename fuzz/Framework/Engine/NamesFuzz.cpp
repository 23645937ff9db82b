// Any load pattern, parameter name, instance name and memory-space text, with several subsystems and in
// single-subsystem mode, throws nothing and reaches only the subsystem, core or model-side target that it names.
//
// Input: byte 0 picks the mode (bit 0) and the request (the rest); the remaining bytes are the name, and for
// breakpoints and start addresses a '|' separates the instance from the memory space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Engine/EngineSubsystem.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Engine/TargetRequests.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "FuzzHost.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "os/Environment.h"
#include "support/util/Environment.h"
#include "support/util/GlobStyleMatch.h"

namespace {

using enginefuzz::Host;
using enginefuzz::kBuiltins;

// A core with a program and a data space that counts every call that a request can make of it.
class Core : public nubix::UnsupportedVEPU {
public:
    int calls = 0;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override {
        ++calls;
        *features = nubix::VEPUTargetFeatures_t{};
        features->nrMemSpaces = 2;
        features->handledBreakpoints = nubix::VEPU_TARGET_FEATURE_BPT_PROGRAM;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t start, uint32_t count, uint32_t* actual,
                                         nubix::VEPUMemSpaceInfo_t* spaces) override {
        ++calls;
        *actual = 0;
        for (uint32_t k = start; k < 2 && *actual < count; ++k, ++*actual) {
            spaces[*actual] = nubix::VEPUMemSpaceInfo_t{};
            nubix::copyToField(spaces[*actual].memSpaceName, k == 0 ? "prog" : "data");
            spaces[*actual].memSpaceId = k;
            spaces[*actual].isProgramMemory = k == 0 ? 1 : 0;
        }
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUBptSet(const nubix::VEPUBptRequest_t*, uint32_t* number) override {
        ++calls;
        *number = 1;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPURegWrite(uint32_t, nubix::VEPUReg_t*, uint32_t*, uint8_t) override {
        ++calls;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUExecLoadApplication(const char*, bool, bool, const char*) override {
        ++calls;
        return nubix::VEPU_STATUS_OK;
    }
};

// A subsystem with one core "cpu" that notes which requests reached it, with the name it was given.
class Subsystem : public enginetest::TestSubsystem {
public:
    explicit Subsystem(const std::string& name) : TestSubsystem(name) {
        nubix::copyToField(m_info.targetName, "core");
        m_info.executesSoftware = 1;
        m_instances[name + ".cpu"] = &core;
    }
    size_t getTargetInfoCount() const override { return 1; }
    TargetInfo getTargetInfoByIndex(size_t) const override { return {&m_info, "cpu"}; }
    const std::map<std::string, nubix::RQInterface*>& getInstanceMap() const override { return m_instances; }
    void loadApplication(const std::string& pattern, const std::string&) override { reached.push_back(pattern); }
    void loadData(const std::string& pattern, const std::string&, const std::string&) override {
        reached.push_back(pattern);
    }
    bool getParameter(const std::string& name, std::string&) override {
        reached.push_back(name);
        return false;
    }
    bool setParameter(const std::string& name, const std::string&, bool) override {
        reached.push_back(name);
        return true;
    }

    Core core;
    std::vector<std::string> reached;

private:
    nubix::VEPUTargetInfo_t m_info;
    std::map<std::string, nubix::RQInterface*> m_instances;
};

// One elaborated system: "sys" and "sysram" (a name that begins like the other), or "sys" alone in
// single-subsystem mode; both with a model-side target "ext.core".
struct System {
    Host host;
    std::unique_ptr<dov::SimulationEngine> engine;
    std::vector<std::unique_ptr<Subsystem>> subsystems;
    Core external;
    nubix::VEPUTargetInfo_t externalRecord;
    bool single;

    explicit System(bool singleMode) : single(singleMode) {
        engine = std::make_unique<dov::SimulationEngine>("fuzz", &host);
        engine->setBuiltinPlugins(kBuiltins);
        engine->setSingleSubsystem(single);
        nubix::copyToField(externalRecord.instanceName, "ext.core");
        engine->debugLayer().targetManager().registerModelTarget(externalRecord, &external);
        for (const char* name : single ? std::vector<const char*>{"sys"} : std::vector<const char*>{"sys", "sysram"}) {
            subsystems.push_back(std::make_unique<Subsystem>(name));
            engine->registerSubsystem(subsystems.back().get());
        }
        for (auto& subsystem : subsystems) {
            engine->connect(subsystem.get());
        }
        engine->init();
    }

    void clear() {
        external.calls = 0;
        for (auto& subsystem : subsystems) {
            subsystem->reached.clear();
            subsystem->core.calls = 0;
        }
    }

    // What a subsystem is expected to receive of a name: the part after its own name, or nothing.
    bool names(const Subsystem& subsystem, const std::string& name, std::string& inside) const {
        const std::string own = subsystem.getName();
        if (name == own) {
            inside.clear();
            return true;
        }
        if (name.size() > own.size() && name.compare(0, own.size(), own) == 0 && name[own.size()] == '.') {
            inside = name.substr(own.size() + 1);
            return true;
        }
        if (single) {
            inside = name;
            return true;
        }
        return false;
    }
};

System& system(bool single) {
    static System* made[2] = {nullptr, nullptr};
    if (made[single] == nullptr) {
        os::unsetEnvironment("CV_PLUGINS");
        hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
        hx::setEnVar("CV_DOV_DISABLE_BANNER", "1");
        made[single] = new System(single);  // kept for the fuzzer's whole run
    }
    return *made[single];
}

void expect(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool globMatches(const std::string& pattern, const std::string& name) {
    try {
        return hx::GlobStyleMatch(pattern, name);
    } catch (...) {
        return false;
    }
}

// Loads and parameters: each subsystem receives the name only when it names that subsystem, or when a load or a
// setting begins with "*.", which names all of them.
void checkRouted(System& s, const std::string& name, bool everything, bool wildcard = true) {
    for (auto& subsystem : s.subsystems) {
        std::string inside;
        if (everything) {
            expect(subsystem->reached.size() == 1 && subsystem->reached[0] == "*");
        } else if (wildcard && name.size() >= 2 && name[0] == '*' && name[1] == '.') {
            expect(subsystem->reached.size() <= 1);
            expect(subsystem->reached.empty() || subsystem->reached[0] == name.substr(2));
        } else if (s.names(*subsystem, name, inside)) {
            expect(subsystem->reached.size() <= 1);
            expect(subsystem->reached.empty() || subsystem->reached[0] == inside);
        } else {
            expect(subsystem->reached.empty());
        }
        expect(subsystem->core.calls == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool single = (data[0] & 1) != 0;
    const int request = (data[0] >> 1) % 6;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    System& s = system(single);
    s.clear();
    dov::SimulationEngine& engine = *s.engine;
    const bool everything = text == "*" || text == "*.*";

    switch (request) {
    case 0: {
        engine.loadApplication(text, "image.elf");
        checkRouted(s, text, everything);
        // A model-side target is reached only by a pattern that no subsystem takes and that matches it.
        bool taken = everything || (text.size() >= 2 && text[0] == '*' && text[1] == '.');
        for (auto& subsystem : s.subsystems) {
            std::string inside;
            taken = taken || s.names(*subsystem, text, inside);
        }
        expect(s.external.calls == 0 || (!taken && globMatches(text, "ext.core")));
        return 0;
    }
    case 1:
        engine.loadData(text, "data.bin", "0x0");
        checkRouted(s, text, everything);
        expect(s.external.calls == 0);
        return 0;
    case 2:
    case 3: {
        std::string value;
        if (request == 2) {
            engine.setParameter(text, "1");
        } else {
            engine.getParameter(text, value);
        }
        checkRouted(s, text, false, request == 2);
        expect(s.external.calls == 0);
        return 0;
    }
    default: {
        // Breakpoints and start addresses: only the core whose system-wide name the instance gives is called.
        const size_t bar = text.find('|');
        const std::string instance = text.substr(0, bar);
        const std::string space = bar == std::string::npos ? std::string() : text.substr(bar + 1);
        dov::TargetRequests requests(*s.host.get_report_handler(), engine.debugLayer().targetManager());
        if (request == 4) {
            requests.addBreakpoint({instance, 0x100, false, 0, space});
        } else {
            requests.addStartPC({instance, 0x100});
        }
        const dov::TargetRequests::Naming naming{s.single ? "sys." : ""};
        if (request == 4) {
            requests.setBreakpoints(naming);
        } else {
            requests.setStartPCs(naming);
        }
        for (auto& subsystem : s.subsystems) {
            const std::string own = subsystem->getName() + ".cpu";
            const bool named = instance == own || (s.single && ("sys." + instance == own || instance.empty()));
            expect(subsystem->core.calls == 0 || named);
            expect(subsystem->reached.empty());
        }
        expect(s.external.calls == 0 || instance == "ext.core");
        return 0;
    }
    }
}
