/*
 * Gives simulated components a presence on a Kova connection, in two passes run entirely by the
 * constructor. The first walks the simulation's targets: a name nobody has registered gets a new
 * instance plus adapter, while a name listed at the start may get an adapter on its existing
 * instance, if that instance lives in this process. The second gives traced components whose names
 * are still free an instance of their own. The set of known names links the passes, so targets
 * must come first. Pairs made here are torn down by the destructor; instances merely attached to
 * are not owned.
 */
#include "plugins/adapters/VEPUKovaAdapterManager.h"

#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <typeinfo>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "interfaces/sim/SimulationContext.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/instance/KovaInstance.h"
#include "os/Process.h"
#include "plugins/adapters/VEPUKovaAdapter.h"
#include "support/plugin/ParameterAdapter.h"

namespace hx {

namespace {

using namespace kova::r0main;

// Addresses the lookup by name, which concerns no single instance; getCppInterface sends its
// request to the instance's own id instead.
constexpr uint64_t kGlobalInstanceId = 0;

// Without a registry the answer is null, so callers must cope: the constructor tests systemTrace
// before use and hands scheduler to the adapters as it is.
template <class T>
T* componentFace(ComponentRegistry* registry, const char* component) {
    return registry != nullptr ? nubix::obtain<T>(registry->findComponent(component)) : nullptr;
}

// The length is bounded by the field size, so a field filled to its last byte without a terminator
// is still read within its limits.
std::string text(const char* field) {
    return std::string(field, strnlen(field, nubix::VEPU_TEXT_FIELD_SIZE));
}

// "top.cpu.l1" gives "top". Without a dot, find returns npos and the whole path is its own top; an
// empty path gives an empty top.
std::string topOf(const std::string& path) {
    return path.substr(0, path.find('.'));
}

// A null value leaves the field as it was. strncpy writes no terminator when the text is too long,
// hence the explicit one in the last byte; longer text is cut.
void copyText(char* field, const char* value) {
    if (value != nullptr) {
        std::strncpy(field, value, nubix::VEPU_TEXT_FIELD_SIZE - 1);
        field[nubix::VEPU_TEXT_FIELD_SIZE - 1] = '\0';
    }
}

// Goes through the non-throwing caller, so an unknown name comes back as an error code rather than
// ending the constructor's whole pass. info is filled only on E_ok.
int32_t getInstanceInfoByName(KovaInstance& client, const std::string& name, InstanceInfo& info) {
    KovaRequest request;
    request.begin("instanceRegistry_getInstanceInfoByName", kGlobalInstanceId);
    request.params().member("instName").putString(name);
    const int32_t code = client.nonThrowingCaller().call(request);
    if (code == E_ok) {
        KovaU64JsonReader result = request.resultReader();
        readInstanceInfo(result, info);
    }
    return code;
}

// The suffix completes the method name: "KovaInstance" calls instance_getCppInterfaceKovaInstance.
// A reply that lacks a member or has one of the wrong type yields E_internal_error; pointer may
// then be partly filled and must not be used.
int32_t getCppInterface(KovaInstance& client, uint64_t instId, const std::string& suffix,
                        CppInterfacePointer& pointer) {
    KovaRequest request;
    const std::string method = "instance_getCppInterface" + suffix;
    request.begin(method.c_str(), instId);
    request.params().member("instId").putU64(instId);
    const int32_t code = client.nonThrowingCaller().call(request);
    if (code != E_ok) {
        return code;
    }
    KovaValueMap members;
    KovaU64JsonReader result = request.resultReader();
    result.readValueMap(members);
    const auto number = [&members](const char* name, uint64_t& out) {
        const auto found = members.find(name);
        if (found == members.end() || found->second.type != NumberU64) {
            return false;
        }
        out = found->second.number;
        return true;
    };
    const auto typeName = members.find("typeidName");
    if (typeName == members.end() || typeName->second.type != String || !number("pointer", pointer.pointer) ||
        !number("typeidHashCode", pointer.typeidHashCode) || !number("sizeof", pointer.sizeOf) ||
        !number("pid", pointer.pid)) {
        return E_internal_error;
    }
    pointer.typeidName = typeName->second.data;
    return E_ok;
}

// The object behind an interface pointer of an instance, when its meta-information is that of T in this process.
template <class T>
T* acceptedPointer(KovaInstance& client, uint64_t instId, const std::string& suffix) {
    // The address arrives as a plain number, so the cast below rests wholly on these checks. Type
    // name, hash and size must match this build's T, and the process id must be our own, since an
    // address from another process means nothing here.
    CppInterfacePointer pointer;
    if (getCppInterface(client, instId, suffix, pointer) != E_ok) {
        return nullptr;
    }
    if (pointer.typeidName != typeid(T).name() || pointer.typeidHashCode != typeid(T).hash_code() ||
        pointer.sizeOf != sizeof(T) || pointer.pid != os::processId() || pointer.pointer == 0) {
        return nullptr;
    }
    return reinterpret_cast<T*>(pointer.pointer);
}

}  // namespace

struct VEPUKovaAdapterManager::Created {
    std::unique_ptr<KovaInstance> instance;
    std::unique_ptr<VEPUKovaAdapter> adapter;
};

VEPUKovaAdapterManager::VEPUKovaAdapterManager(SimulationContext& context) {
    // Catching inside the body lets construction complete, so the destructor still runs for the
    // pairs already stored. A pair whose adapter throws is never stored; its instance is freed
    // during unwinding.
    try {
        nubix::RQInterface* global = context.getGlobalInterface();
        auto* registry = nubix::obtain<ComponentRegistry>(global);
        auto* scheduler = componentFace<v1_scheduler::SchedulerInterfaceForComponents>(registry, "scheduler");
        nubix::VEPUSimulation* simulation = nullptr;
        if (nubix::RQInterface* component = registry != nullptr ? registry->findComponent("vepuSimulation") : nullptr) {
            simulation = nubix::obtain<nubix::VEPUSimulation>(component);
        }
        auto* systemTrace = componentFace<TQX::v1::SystemTraceInterface>(registry, "tqxRegistry");
        KovaConnectionInterface* connection = getKovaInterface(global);
        if (connection == nullptr) {
            return;  // without a Kova connection nobody could reach an adapter
        }

        KovaInstance client(connection, "framework.VEPUKovaAdapterManager", KovaInstance::kThrowOnFailure);

        // Names that already have an instance, extended as instances are made below; a name in it
        // is never created again.
        std::set<std::string> known;
        // The connection information of the instances listed now; the lookup by name does not carry it.
        std::map<std::string, std::string> connectionOf;
        {
            std::vector<InstanceInfo> listed;
            client.nonThrowingCaller().instanceRegistry_getList(listed, "component", false);
            for (const InstanceInfo& info : listed) {
                known.insert(info.instName);
                connectionOf[info.instName] = info.connectionInfo;
            }
        }

        const std::vector<nubix::VEPUTargetInfo_t> targets = simulation != nullptr
                                                                 ? VEPUKovaAdapter::fetchTargetInfos(*simulation, 1000)
                                                                 : std::vector<nubix::VEPUTargetInfo_t>{};
        const uint32_t traceCount = systemTrace != nullptr ? systemTrace->ComponentCount() : 0;

        std::set<std::string> traceTops;
        for (uint32_t i = 0; i < traceCount; ++i) {
            // A null path counts as an empty top, so next to real paths it makes a second top and
            // switches prefixing off.
            const char* path = systemTrace->ComponentPathAt(i);
            traceTops.insert(topOf(path != nullptr ? path : ""));
        }
        std::set<std::string> targetTops;
        for (const nubix::VEPUTargetInfo_t& target : targets) {
            targetTops.insert(topOf(text(target.instanceName)));
        }
        // With one traced top, the targets are named under one system prefix: their own top when they share one,
        // else the traced top itself. So a UART beside the processor's subsystem goes under that subsystem, where
        // the name of the first target would hang the processor below the UART. An empty prefix prepends nothing.
        const bool singleTraceTop = traceTops.size() == 1;
        // Example: traces all under "top" and targets "uart" and "cpu.core" give prefix "top",
        // hence "component.top.uart". If all targets share the top "cpu", the prefix is "cpu",
        // which every path already has, so the names stay unchanged.
        std::string prefix;
        if (singleTraceTop) {
            prefix = targetTops.size() == 1 ? *targetTops.begin() : *traceTops.begin();
        }

        AdapterSwitches all;
        std::set<std::string> handled;
        for (const nubix::VEPUTargetInfo_t& target : targets) {
            const std::string path = text(target.instanceName);
            std::string name = "component.";
            // The dot in the comparison matters: with prefix "top", "top.uart" is left alone, but
            // "top2.uart" does not count as lying under it and is prefixed.
            if (singleTraceTop && !prefix.empty() && path != prefix && path.rfind(prefix + ".", 0) != 0) {
                name += prefix + ".";
            }
            name += path;
            nubix::RQInterface* component = simulation != nullptr ? simulation->GetTarget(target.id) : nullptr;
            if (component == nullptr) {
                continue;
            }
            if (known.count(name) == 0) {
                // The adapter holds a reference to the instance, so the instance is made first.
                // Both live on the heap, so moving the pointers into created_, or growing it,
                // leaves that reference valid.
                auto instance = std::make_unique<KovaInstance>(connection, name, KovaInstance::kThrowOnFailure);
                auto adapter = std::make_unique<VEPUKovaAdapter>(*instance, component, scheduler, &target, all);
                created_.push_back({std::move(instance), std::move(adapter)});
                known.insert(name);
                continue;
            }
            // handled stops a second target of the same name from attaching again. Targets that
            // execute software get no adapter on an existing instance, though they do get a new
            // one when their name is free.
            if (handled.count(name) != 0 || target.executesSoftware != 0) {
                continue;
            }
            // A peer's instance may carry any name; only instances of this process are asked for pointers.
            const auto connection = connectionOf.find(name);
            // Here connection is the map iterator and hides the Kova connection. The map was
            // filled before the loop, so a repeated name whose instance was created in this loop
            // is absent and stops here.
            if (connection == connectionOf.end() || connection->second.rfind("socket:", 0) == 0) {
                continue;
            }
            InstanceInfo info;
            if (getInstanceInfoByName(client, name, info) != E_ok) {
                continue;
            }
            KovaInstance* existing = acceptedPointer<KovaInstance>(client, info.instId, "KovaInstance");
            if (existing == nullptr || hasAdapterAttached(*existing)) {
                continue;
            }
            // Default switches apply unless the instance offers its own KovaSystemComponent, whose
            // values are copied.
            AdapterSwitches switches;
            if (const auto* chosen = acceptedPointer<KovaSystemComponent>(client, info.instId, "KovaSystemComponent")) {
                switches = *chosen;
            }
            attached_.emplace_back(
                name, std::make_unique<VEPUKovaAdapter>(*existing, component, scheduler, &target, switches));
            handled.insert(name);
        }

        // Trace paths are used without a prefix, so they meet the prefixed target names: target
        // "uart" under "top" already holds "component.top.uart", and trace path "top.uart" is
        // skipped.
        for (uint32_t i = 0; i < traceCount; ++i) {
            const char* path = systemTrace->ComponentPathAt(i);
            const std::string name = std::string("component.") + (path != nullptr ? path : "");
            if (known.count(name) != 0) {
                continue;
            }
            auto* trace = nubix::obtain<TQX::v1::ComponentTraceInterface>(systemTrace->ComponentTraceAt(i));
            if (trace == nullptr) {
                continue;
            }
            // No target describes this component, so a record is made from the trace's type name
            // and version. It lives for this iteration only, while the adapter's constructor reads
            // it.
            nubix::VEPUTargetInfo_t target;
            copyText(target.targetName, trace->ComponentTypeName());
            copyText(target.version, trace->ComponentTypeVersion());
            auto instance = std::make_unique<KovaInstance>(connection, name, KovaInstance::kThrowOnFailure);
            auto adapter = std::make_unique<VEPUKovaAdapter>(*instance, trace, scheduler, &target, all);
            created_.push_back({std::move(instance), std::move(adapter)});
            // Equal trace paths share one instance.
            known.insert(name);
        }
    } catch (const std::exception&) {
        // Elaboration goes on with the adapters made so far.
    }
}

size_t VEPUKovaAdapterManager::createdCount() const {
    return created_.size();
}

size_t VEPUKovaAdapterManager::attachedCount() const {
    return attached_.size();
}

VEPUKovaAdapterManager::~VEPUKovaAdapterManager() {
    // The order is deliberate and differs from what the members' own destruction would do, which
    // is adapter first. The trace container is cut off while the instance still exists, and the
    // adapter outlasts the instance it serves. Entries of attached_ need no such step here, as
    // their instances belong to others.
    for (Created& entry : created_) {
        entry.adapter->detachFromTrace();
        entry.instance.reset();
        entry.adapter.reset();
    }
}

}  // namespace hx
