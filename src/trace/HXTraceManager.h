#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/trace/SystemTraceInterface.h"

namespace nubix {
class RQInterfaceRegistryIF;
}

namespace hx {

// The system trace interface: every trace-capable component of the system as one list ordered by trace path,
// built once from the engine's instance map at the end of elaboration. It publishes itself in the interface
// registry of every top-level component. Its destructor withdraws it from those registries and clears every
// registration on the components' trace sources, so that no source calls into a plug-in that goes away with it.
// Components and their interfaces are borrowed and must outlive the manager. Read-only after construction.
class HXTraceManager : public TQX::v1::SystemTraceInterface {
public:
    explicit HXTraceManager(const std::map<std::string, nubix::RQInterface*>& instances);
    ~HXTraceManager() override;
    HXTraceManager(const HXTraceManager&) = delete;
    HXTraceManager& operator=(const HXTraceManager&) = delete;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    uint32_t ComponentCount() override;
    const char* ComponentPathAt(uint32_t index) override;
    nubix::RQInterface* ComponentTraceByPath(const char* path) override;
    nubix::RQInterface* ComponentTraceAt(uint32_t index) override;

private:
    void add(std::string path, nubix::RQInterface* trace);

    std::map<std::string, nubix::RQInterface*> byPath_;
    std::vector<std::pair<std::string, nubix::RQInterface*>> entries_;
    nubix::RQInterfaceRegistryIF* parentRegistry_ = nullptr;
    // The registries this manager entered itself in, and whether each also holds the model-model interface.
    std::vector<nubix::RQInterfaceRegistryIF*> publishedIn_;
    nubix::RQInterface* modelModel_ = nullptr;
};

}  // namespace hx
