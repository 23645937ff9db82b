#pragma once

#include <span>
#include <string>
#include <vector>

#include "plugins/hosting/TracePluginManager.h"

namespace nubix {
class RQInterface;
}

namespace TQX {
namespace v0 {
class PluginFactory;
}
namespace v1 {
class PluginFactory;
}
}  // namespace TQX

namespace hx {

// One plug-in library: a loaded shared library, a built-in plug-in or a symbol of the program. The interfaces are
// borrowed from the library, which stays loaded as long as the record.
class TracePluginLibrary {
public:
    // Resolves path ("<<internal><name>>", or a file with the optional prefixes "<<quiet>>" and "<<exec_path>>").
    // besideThisLibrary looks beside this library and the executable, then on the system's search path. Throws
    // std::runtime_error with the text to report, empty for a quiet library that failed to load.
    TracePluginLibrary(const std::string& path, bool besideThisLibrary, std::span<const BuiltinPlugin> builtins);
    ~TracePluginLibrary();
    TracePluginLibrary(const TracePluginLibrary&) = delete;
    TracePluginLibrary& operator=(const TracePluginLibrary&) = delete;

    // The path with its prefixes processed; the library is found again by it.
    const std::string& path() const { return path_; }
    std::vector<std::string>& instanceNames() { return instanceNames_; }
    // A library that speaks only Kova: it has kovaInitPlugin and no GetRQInterface, and no factory.
    bool isKova() const { return kova_; }
    // The path, or for a bare name the file of the module that the platform found, so that a second loader opens
    // the same file.
    std::string fileName() const;
    TQX::v0::PluginFactory* factory() const { return factory_; }
    TQX::v1::PluginFactory* factory1() const { return factory1_; }
    // The factory's type, or "TRACE" for a factory of revision 0.
    std::string type() const;

private:
    void resolve(nubix::RQInterface* (*entry)());

    std::string path_;
    std::vector<std::string> instanceNames_;
    bool kova_ = false;
    void* handle_ = nullptr;
    nubix::RQInterface* entry_ = nullptr;
    TQX::v0::PluginFactory* factory_ = nullptr;
    TQX::v1::PluginFactory* factory1_ = nullptr;
};

}  // namespace hx
