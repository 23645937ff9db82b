#include "plugins/builtin/unpredarchmsg/UnpredArchMsgPlugin.h"

#include <cstring>
#include <vector>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "plugins/builtin/archmsgtrace/ArchMsgTrace.h"

namespace {

const nubix::VEPUParameterInfo_t& enableParameter() {
    static const nubix::VEPUParameterInfo_t info(0, "enable", nubix::VEPU_PARAM_BOOL,
                                                 "Enable automatic printing of unpredictable behaviour warnings", 0, 0,
                                                 1, 0, "");
    return info;
}

}  // namespace

UnpredArchMsgPluginFactory::UnpredArchMsgPluginFactory() {
    registry_.RegisterInterface(TQX::v0::PluginFactory::kInterfaceName, TQX::v1::PluginFactory::kInterfaceRevision,
                                static_cast<TQX::v0::PluginFactory*>(this));
}

nubix::RQInterface* UnpredArchMsgPluginFactory::ObtainInterface(const char* name, uint32_t minRevision,
                                                                uint32_t* revisionFound) {
    return registry_.ObtainInterface(name, minRevision, revisionFound);
}

nubix::VEPUReturn_t UnpredArchMsgPluginFactory::GetParameterInfos(nubix::VEPUParameterInfo_t* infos) {
    if (infos == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    infos[0] = enableParameter();
    return nubix::VEPU_STATUS_OK;
}

nubix::RQInterface* UnpredArchMsgPluginFactory::Instantiate(const char* name, uint32_t count,
                                                            const nubix::VEPUParameterValue_t* values) {
    try {
        // The trace's own defaults, with only the unpredictable messages selected.
        std::vector<nubix::VEPUParameterValue_t> settings;
        for (const nubix::VEPUParameterInfo_t& info : ArchMsgTrace::parameterTable()) {
            const char* text = info.id == ArchMsgTrace::kFilterTags ? "UNPREDICTABLE" : info.defaultString;
            settings.emplace_back(info.id, info.dataType, info.defaultValue, text);
        }
        bool enabled = false;
        if (values != nullptr) {
            for (uint32_t k = 0; k < count; ++k) {
                if (values[k].parameterID == 0) {
                    enabled = values[k].intValue != 0;
                    break;
                }
            }
        }
        auto* instance = new ArchMsgTrace(name, static_cast<uint32_t>(settings.size()), settings.data(), enabled);
        return static_cast<TQX::v0::PluginInstance*>(instance);
    } catch (...) {
        return nullptr;
    }
}

namespace dov::builtin {

nubix::RQInterface* UnpredArchMsg() {
    static UnpredArchMsgPluginFactory factory;
    return static_cast<TQX::v0::PluginFactory*>(&factory);
}

}  // namespace dov::builtin
