#include "plugins/hosting/TracePluginLibrary.h"

#include <sstream>
#include <stdexcept>

#include "interfaces/plugin/PluginEntry.h"
#include "interfaces/plugin/PluginFactory.h"
#include "support/process/DynamicLibrary.h"
#include "support/util/StringUtils.h"

namespace hx {

namespace {

constexpr std::string_view kInternalPrefix = "<<internal><";
constexpr std::string_view kInternalSuffix = ">>";
constexpr std::string_view kQuietPrefix = "<<quiet>>";
constexpr std::string_view kExecPathPrefix = "<<exec_path>>";

using EntryFunction = nubix::RQInterface* (*)();

// Marks where this library's code lies, so that plug-ins beside it are found.
void anchor() {}

}  // namespace

TracePluginLibrary::TracePluginLibrary(const std::string& path, bool besideThisLibrary,
                                       std::span<const BuiltinPlugin> builtins)
    : path_(path) {
    if (path_.size() >= kInternalPrefix.size() + kInternalSuffix.size() && hx::startsWith(path_, kInternalPrefix) &&
        path_.compare(path_.size() - kInternalSuffix.size(), kInternalSuffix.size(), kInternalSuffix) == 0) {
        const std::string name =
            path_.substr(kInternalPrefix.size(), path_.size() - kInternalPrefix.size() - kInternalSuffix.size());
        EntryFunction entry = nullptr;
        for (const BuiltinPlugin& builtin : builtins) {
            if (name == builtin.name) {
                entry = builtin.accessor;
                break;
            }
        }
        if (entry == nullptr) {
            entry = reinterpret_cast<EntryFunction>(getProgramSymbol(name.c_str()));
        }
        resolve(entry);
        return;
    }
    bool quiet = false;
    if (hx::startsWith(path_, kQuietPrefix)) {
        path_.erase(0, kQuietPrefix.size());
        quiet = true;
    }
    if (hx::startsWith(path_, kExecPathPrefix)) {
        std::string directory;
        getExecutableDirectory(directory);
        if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') {
            directory += '/';
        }
        path_.replace(0, kExecPathPrefix.size(), directory);
    }
    std::string failure;
    if (besideThisLibrary) {
        std::ostringstream errors;
        handle_ = loadDynamicLibrary(reinterpret_cast<const void*>(&anchor), path_, errors, false);
        failure = errors.str();
    } else if (!path_.empty()) {
        handle_ = openDynamicLibrary(path_);
        if (handle_ == nullptr) {
            failure = getLastErrorText();
        }
    }
    if (handle_ == nullptr) {
        throw std::runtime_error(quiet ? std::string() : "Error loading plugin: " + failure);
    }
    auto entry = reinterpret_cast<EntryFunction>(getDynamicLibrarySymbol(handle_, TQX::kGetRQInterfaceEntry));
    if (entry == nullptr) {
        kova_ = getDynamicLibrarySymbol(handle_, TQX::kKovaInitPluginEntry) != nullptr;
    }
    try {
        resolve(entry);
    } catch (...) {
        // A library that is no plug-in is not kept open.
        freeDynamicLibrary(handle_);
        handle_ = nullptr;
        throw;
    }
}

TracePluginLibrary::~TracePluginLibrary() {
    if (handle_ != nullptr) {
        freeDynamicLibrary(handle_);
    }
}

void TracePluginLibrary::resolve(EntryFunction entry) {
    if (entry == nullptr) {
        if (kova_) {
            return;
        }
        throw std::runtime_error("Plugin does not contain GetRQInterface or Kova entry points.Is this really a valid "
                                 "plugin ?");
    }
    entry_ = entry();
    if (entry_ == nullptr) {
        throw std::runtime_error("Plugin's GetRQInterface method did return a 0 pointer.");
    }
    factory_ = static_cast<TQX::v0::PluginFactory*>(
        entry_->ObtainInterface(TQX::v0::PluginFactory::kInterfaceName, 0, nullptr));
    factory1_ = static_cast<TQX::v1::PluginFactory*>(entry_->ObtainInterface(
        TQX::v1::PluginFactory::kInterfaceName, TQX::v1::PluginFactory::kInterfaceRevision, nullptr));
    if (factory_ == nullptr) {
        throw std::runtime_error("Plugin does not implement a PluginFactory method.");
    }
}

std::string TracePluginLibrary::fileName() const {
    // A bare name may have been found in any of several places; the loaded module knows which.
    std::string name;
    if (handle_ != nullptr && path_.find_first_of("/\\") == std::string::npos &&
        getModuleFileName(handle_, name) == 0) {
        return name;
    }
    return path_;
}

std::string TracePluginLibrary::type() const {
    if (factory1_ != nullptr) {
        const char* type = factory1_->GetType();
        return type != nullptr ? type : "";
    }
    return "TRACE";
}

}  // namespace hx
