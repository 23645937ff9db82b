#include "kova/instance/KovaPlugins.h"

#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaPluginInterface.h"
#include "os/DynamicLibrary.h"

namespace kova::r0main {

std::unique_ptr<KovaDSO> KovaDSO::open(const std::string& name) {
    // An empty name would open the program itself and a NUL would cut the name short.
    void* handle = name.empty() || name.find('\0') != std::string::npos ? nullptr : os::openLibrary(name.c_str());
    if (handle == nullptr) {
        throw KovaErrorExceptionString(E_error_loading_dso, "Failed to open DSO \"" + name + "\"", {});
    }
    return std::unique_ptr<KovaDSO>(new KovaDSO(handle));
}

KovaDSO::~KovaDSO() {
    if (handle_ != nullptr) {
        os::closeLibrary(handle_);
    }
}

void* KovaDSO::symbol(const char* name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    void* address = os::librarySymbol(handle_, name);
    if (address == nullptr) {
        const std::string text = os::lastLibraryError();
        if (!text.empty()) {
            throw KovaInternalError("Failed to find symbol \"" + std::string(name) + "\": " + text);
        }
    }
    return address;
}

namespace {

// A plug-in's channel: messages for its instances go to its message function.
class KovaCChannel : public KovaInterface {
public:
    KovaCChannel(KovaPluginMessageFunction function, void* context) : function_(function), context_(context) {}
    void kovaHandleMessage(const uint64_t* message) override {
        const int32_t code = function_(context_, message);
        if (code != 0) {
            throw KovaErrorException(code);
        }
    }

private:
    KovaPluginMessageFunction function_;
    void* context_;
};

template <class Body>
int64_t guarded(Body body) {
    try {
        return body();
    } catch (const KovaErrorException& e) {
        return e.getErrorCode();
    } catch (...) {
        return E_internal_error;
    }
}

}  // namespace

class KovaPlugins::Plugin {
public:
    Plugin(KovaGlobalInstance& global, std::string name) : global_(global), name_(std::move(name)) {}

    ~Plugin() {
        removeChannels();
        channels_.clear();
        library_.reset();
    }

    void load() {
        library_ = KovaDSO::open(name_);
        auto entry = reinterpret_cast<KovaPluginEntryPoint>(library_->symbol("kovaInitPlugin"));
        if (entry == nullptr) {
            throw KovaErrorExceptionCString(E_invalid_plugin, "Invalid plugin entry point");
        }
        const KovaPluginCallbacks callbacks{
            0, this, &registerChannel, &unregisterChannel, &handleMessage, &processAsyncMessages};
        entry(&callbacks);
    }

    void removeChannels() {
        for (auto& [id, channel] : channels_) {
            try {
                global_.unregisterKovaInterfaceChannel(id);
            } catch (const KovaErrorException&) {
                // Already removed by the plug-in, or during the teardown.
            }
        }
    }

private:
    static int64_t registerChannel(void* context, const KovaPluginChannel* descriptor, uint64_t* channelId) {
        if (descriptor == nullptr || descriptor->messageFunction == nullptr || channelId == nullptr) {
            return E_unsupported_argument_value;
        }
        if (context == nullptr) {
            return E_invalid_context;
        }
        auto* plugin = static_cast<Plugin*>(context);
        return guarded([&]() -> int64_t {
            auto channel = std::make_unique<KovaCChannel>(descriptor->messageFunction, descriptor->messageContext);
            const uint64_t id = plugin->global_.registerKovaInterfaceChannel(
                channel.get(), std::string(kPluginConnectionPrefix) + plugin->name_);
            plugin->channels_[id] = std::move(channel);
            *channelId = id;
            return 0;
        });
    }

    static int64_t unregisterChannel(void* context, uint64_t channelId) {
        if (context == nullptr) {
            return E_invalid_context;
        }
        auto* plugin = static_cast<Plugin*>(context);
        return guarded([&]() -> int64_t {
            plugin->global_.unregisterKovaInterfaceChannel(channelId);
            // The channel object stays until the plug-in goes: a queued message may still name it.
            return 0;
        });
    }

    static int64_t handleMessage(void* context, const uint64_t* message) {
        if (message == nullptr) {
            return E_unsupported_argument_value;
        }
        if (context == nullptr) {
            return E_invalid_context;
        }
        if (u64json::topNibble(message[0]) != 0xE || (message[0] & u64json::kLow48) < 4) {
            return E_malformatted_request;
        }
        auto* plugin = static_cast<Plugin*>(context);
        return guarded([&]() -> int64_t {
            plugin->global_.kovaHandleMessage(message);
            return 0;
        });
    }

    static int64_t processAsyncMessages(void* context, int32_t wait) {
        if (context == nullptr) {
            return E_invalid_context;
        }
        auto* plugin = static_cast<Plugin*>(context);
        return guarded([&]() -> int64_t { return plugin->global_.processAsyncMessages(wait != 0); });
    }

    KovaGlobalInstance& global_;
    const std::string name_;
    std::map<uint64_t, std::unique_ptr<KovaCChannel>> channels_;
    std::unique_ptr<KovaDSO> library_;
};

KovaPlugins::KovaPlugins(KovaGlobalInstance& global) : global_(global) {}

KovaPlugins::~KovaPlugins() {
    std::lock_guard lock(mutex_);
    for (auto& [name, plugin] : plugins_) {
        plugin->removeChannels();
    }
    plugins_.clear();
}

void KovaPlugins::load(const std::string& name) {
    if (loadingThread_.load() == std::this_thread::get_id()) {
        throw KovaErrorExceptionCString(E_internal_error, "Error loading plugin");
    }
    std::lock_guard lock(mutex_);
    if (plugins_.count(name) != 0) {
        throw KovaErrorExceptionString(E_plugin_already_loaded, "Plugin \"" + name + "\" has already been loaded", {});
    }
    auto plugin = std::make_unique<Plugin>(global_, name);
    loadingThread_.store(std::this_thread::get_id());
    try {
        plugin->load();
    } catch (...) {
        loadingThread_.store(std::thread::id());
        // The destructor removes the channels the entry point registered before it closes the library.
        throw;
    }
    loadingThread_.store(std::thread::id());
    plugins_.emplace(name, std::move(plugin));
}

}  // namespace kova::r0main
