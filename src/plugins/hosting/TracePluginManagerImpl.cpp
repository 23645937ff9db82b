#include "plugins/hosting/TracePluginManagerImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "os/DynamicLibrary.h"
#include "plugins/hosting/KovaPluginHost.h"
#include "plugins/hosting/PluginSpecification.h"
#include "plugins/hosting/PluginWrapper1.h"
#include "plugins/hosting/TracePluginLibrary.h"
#include "support/process/GlobalData.h"
#include "support/util/Environment.h"

namespace hx {

namespace {

constexpr const char* kPlatformInstance = "vole";
constexpr size_t kMaxText = 1023;

void copyText(char* to, const std::string& text) {
    const size_t length = std::min(text.size(), kMaxText);
    std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

}  // namespace

std::unique_ptr<TracePluginManager> TracePluginManager::create(std::span<const BuiltinPlugin> builtins) {
    return std::make_unique<TracePluginManagerImpl>(builtins);
}

TracePluginManagerImpl::TracePluginManagerImpl(std::span<const BuiltinPlugin> builtins) : builtins_(builtins) {}

TracePluginManagerImpl::~TracePluginManagerImpl() {
    wrappers_.clear();
    kova_.reset();
    while (!libraries_.empty()) {
        libraries_.pop_front();
    }
}

void TracePluginManagerImpl::setKovaInstance(kova::r0main::KovaInstance* instance) {
    kova_ = instance != nullptr ? std::make_unique<KovaPluginHost>(*instance) : nullptr;
}

bool TracePluginManagerImpl::loadPlugins() {
    loadList("CV_TRACE_PLUGINS");
    loadList("CV_PLUGINS");
    std::string noPlatform;
    if (!getEnVarIfSet("CV_PLATFORM_HAS_NO_PES", noPlatform) || parseAutoBase(noPlatform) == 0) {
        loadDefaultPlatformPlugin();
    }
    return true;
}

void TracePluginManagerImpl::loadList(const char* variable) {
    std::string value;
    if (!getEnVarIfSet(variable, value) || value.empty()) {
        return;
    }
    for (std::string_view entry : splitPluginList(value)) {
        PluginSpecification spec = parsePluginSpecification(entry);
        if (spec.instanceName == kPlatformInstance) {
            globalData().optimisationMode = 1;
            continue;
        }
        const std::string name = uniqueName(spec.instanceName);
        groups_[name] = std::move(spec.groups);
        loadAndRecordPlugin(spec.path, name, true, false);
    }
}

void TracePluginManagerImpl::loadDefaultPlatformPlugin() {
    loadAndRecordPlugin(std::string(kPlatformInstance) + os::kLibrarySuffix, kPlatformInstance, false, true);
}

std::string TracePluginManagerImpl::uniqueName(const std::string& name) const {
    std::string candidate = name;
    for (uint64_t counter = 0; ranges_.count(candidate) != 0; ++counter) {
        candidate = name + std::to_string(counter);
    }
    return candidate;
}

TracePluginLibrary* TracePluginManagerImpl::findLibrary(const std::string& path) {
    for (auto& library : libraries_) {
        if (library->path() == path) {
            return library.get();
        }
    }
    return nullptr;
}

void TracePluginManagerImpl::loadAndRecordPlugin(const std::string& path, const std::string& instanceName,
                                                 bool prefixWithInstanceName, bool besideThisLibrary) {
    const auto first = static_cast<uint32_t>(parameterInfos_.size());
    loadPlugin(path, instanceName, prefixWithInstanceName, besideThisLibrary);
    ranges_[instanceName] = Range{first, static_cast<uint32_t>(parameterInfos_.size()) - first};
}

bool TracePluginManagerImpl::loadPlugin(const std::string& path, const std::string& instanceName,
                                        bool prefixWithInstanceName, bool besideThisLibrary) {
    TracePluginLibrary* library = findLibrary(path);
    if (library == nullptr) {
        try {
            libraries_.push_back(std::make_unique<TracePluginLibrary>(path, besideThisLibrary, builtins_));
        } catch (const std::exception& error) {
            if (*error.what() != '\0') {
                std::fprintf(stderr, "When loading plugin \"%s\":\n%s\n", path.c_str(), error.what());
            }
            return false;
        }
        library = libraries_.back().get();
    }
    library->instanceNames().push_back(instanceName);

    if (library->isKova()) {
        if (kova_ == nullptr) {
            std::fprintf(stderr,
                         "When loading plugin \"%s\":\nNo simlulation engine Kova instance provided to "
                         "TracePluginManager.\nForgot to call setKovaInstance()?\n",
                         path.c_str());
            return false;
        }
        return kova_->load(*library, path, instanceName, parameterInfos_, ownNames_);
    }

    TQX::v0::PluginFactory* factory = library->factory();
    const uint32_t count = factory->GetNumberOfParameters();
    if (count == 0) {
        return true;
    }
    std::vector<nubix::VEPUParameterInfo_t> infos(count);
    factory->GetParameterInfos(infos.data());
    const std::string type = library->type();
    for (nubix::VEPUParameterInfo_t& info : infos) {
        info.name[sizeof info.name - 1] = '\0';
        const std::string own = info.name;
        std::string full = type + ".";
        if (prefixWithInstanceName) {
            full += instanceName + ".";
        }
        full += own;
        copyText(info.name, full);
        parameterInfos_.push_back(info);
        ownNames_.push_back(own);
    }
    return true;
}

void TracePluginManagerImpl::getParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos) {
    infos = parameterInfos_;
    for (size_t k = 0; k < infos.size(); ++k) {
        infos[k].id = static_cast<uint32_t>(k);
    }
}

void TracePluginManagerImpl::collectParameterValues(TracePluginLibrary& library, const std::string& instanceName,
                                                    const std::vector<nubix::VEPUParameterValue_t>& values,
                                                    std::vector<nubix::VEPUParameterValue_t>& collected) {
    auto range = ranges_.find(instanceName);
    if (range == ranges_.end()) {
        std::fprintf(stderr, "Internal Error: Plugin instance '%s' parameter information is not present.\n",
                     instanceName.c_str());
        return;
    }
    const uint64_t first = range->second.first;
    const uint64_t end = first + range->second.count;
    Params& groups = groups_[instanceName];
    for (const nubix::VEPUParameterValue_t& value : values) {
        if (value.parameterID < first || value.parameterID >= end) {
            continue;
        }
        nubix::VEPUParameterValue_t copy = value;
        const nubix::VEPUParameterInfo_t& info = parameterInfos_[value.parameterID];
        const std::string& own = ownNames_[value.parameterID];
        applyParameterGroupValue(own, info.dataType, groups, copy);
        copy.parameterID = info.id;
        collected.push_back(copy);
        if (library.isKova() && kova_ != nullptr) {
            kova_->addValue(library, instanceName, own, copy);
        }
    }
}

void TracePluginManagerImpl::instantiatePlugins(std::vector<TQX::v1::PluginInstance*>& instances,
                                                const std::vector<nubix::VEPUParameterValue_t>& values) {
    instances.clear();
    for (auto& library : libraries_) {
        for (const std::string& instanceName : library->instanceNames()) {
            std::vector<nubix::VEPUParameterValue_t> collected;
            collectParameterValues(*library, instanceName, values, collected);
            const std::string fullName = library->type() + "." + instanceName;
            for (const auto& [name, text] : groups_[instanceName]) {
                std::fprintf(stderr, "Warning: Unknown parameter |%s=%s| for %s\n", name.c_str(), text.c_str(),
                             fullName.c_str());
            }
            if (library->isKova()) {
                // Without a Kova instance nothing was kept to instantiate.
                if (kova_ != nullptr && !kova_->instantiate(*library, instanceName)) {
                    std::fprintf(stderr, "Failed to instantiate plugin \"%s\" instance \"%s\".\n",
                                 library->path().c_str(), instanceName.c_str());
                }
                continue;
            }
            nubix::RQInterface* made =
                library->factory()->Instantiate(fullName.c_str(), static_cast<uint32_t>(collected.size()),
                                                collected.empty() ? nullptr : collected.data());
            if (made == nullptr) {
                std::fprintf(stderr, "Failed to instantiate plugin \"%s\" instance \"%s\".\n", library->path().c_str(),
                             instanceName.c_str());
                continue;
            }
            auto* instance = static_cast<TQX::v1::PluginInstance*>(made->ObtainInterface(
                TQX::v1::PluginInstance::kInterfaceName, TQX::v1::PluginInstance::kInterfaceRevision, nullptr));
            if (instance == nullptr) {
                if (auto* old = static_cast<TQX::v0::PluginInstance*>(
                        made->ObtainInterface(TQX::v0::PluginInstance::kInterfaceName, 0, nullptr))) {
                    wrappers_.push_back(std::make_unique<TQX::v1::PluginWrapper1>(old));
                    instance = wrappers_.back().get();
                }
            }
            if (instance == nullptr) {
                std::fprintf(stderr,
                             "Plugin \"%s\" does not implement PluginInstance interface of at least revision "
                             "%u.\nPlease update the plugin to a newer version.",
                             library->path().c_str(), 1u);
                continue;
            }
            instances.push_back(instance);
        }
    }
}

}  // namespace hx
