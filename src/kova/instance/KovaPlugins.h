#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kova::r0main {

// The connection information of a plug-in's channels begins so, followed by the library's name.
inline constexpr std::string_view kPluginConnectionPrefix = "plugin:";

class KovaGlobalInstance;

// An opened library; closed when the holder goes away.
class KovaDSO {
public:
    // Opens the library by name exactly as given; E_error_loading_dso "Failed to open DSO "name"" on failure.
    static std::unique_ptr<KovaDSO> open(const std::string& name);
    ~KovaDSO();
    KovaDSO(const KovaDSO&) = delete;
    KovaDSO& operator=(const KovaDSO&) = delete;

    // The symbol's address; a failed lookup with a system text throws KovaInternalError, without one gives null.
    void* symbol(const char* name) const;

private:
    explicit KovaDSO(void* handle) : handle_(handle) {}
    void* handle_;
};

// The loaded plug-in libraries of the global instance, by the exact name they were loaded with.
class KovaPlugins {
public:
    explicit KovaPlugins(KovaGlobalInstance& global);
    // Removes the plug-ins' channels, then closes their libraries.
    ~KovaPlugins();

    // Loads the library once and runs its entry point. A second name gives E_plugin_already_loaded, a load from
    // inside an entry point E_internal_error "Error loading plugin".
    void load(const std::string& name);

    class Plugin;

private:
    KovaGlobalInstance& global_;
    // Guards plugins_; held while an entry point runs.
    mutable std::mutex mutex_;
    std::atomic<std::thread::id> loadingThread_{};
    std::map<std::string, std::unique_ptr<Plugin>> plugins_;
};

}  // namespace kova::r0main
