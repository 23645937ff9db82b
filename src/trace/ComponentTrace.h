#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/Export.h"
#include "interfaces/trace/ComponentTraceInterface.h"

namespace kova::r0main {
class KovaInstance;
class KovaInstanceBuilder;
}  // namespace kova::r0main

namespace hx {

class EventSourceBase;

// The trace sources of one component, and the place where they meet the component's Kova instance: every source
// added here is mirrored as a Kova event source once the container has an instance, whichever comes first.
//
// The container answers "ComponentTraceInterface1" (revision 2) and "hx.ComponentTrace" itself and forwards every
// other name to its owner. Sources are borrowed; a source that is destroyed first leaves the container. Lookups run
// over the source lists sorted by name: the sources added here, then the model's second list. Thread: the
// simulation thread.
class DOV_API ComponentTrace : public TQX::v1::ComponentTraceInterface {
public:
    static constexpr const char* kContainerName = "hx.ComponentTrace";

    // owner (borrowed, may be null) answers the names the container does not know; instanceName is the
    // component's instance name, which bypass output shows.
    explicit ComponentTrace(std::string typeName = {}, std::string typeVersion = {},
                            nubix::RQInterface* owner = nullptr, std::string instanceName = {});
    ~ComponentTrace() override;
    ComponentTrace(const ComponentTrace&) = delete;
    ComponentTrace& operator=(const ComponentTrace&) = delete;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    uint32_t SourceCount() override;
    TQX::v1::TraceSource* SourceByName(const char* name) override;
    TQX::v1::TraceSource* SourceAt(uint32_t index) override;
    // Null when the component has none.
    const char* ComponentTypeName() override;
    const char* ComponentTypeVersion() override;

    // Takes the source into the first list; it is mirrored in Kova when the container has an instance.
    void addTraceSource(EventSourceBase* source);
    // The model's second list; its sources are mirrored when the Kova instance is attached.
    void addSecondaryTraceSource(EventSourceBase* source);
    // Attaches the component's Kova instance (borrowed) once and mirrors every source that has none yet.
    void setKovaInstance(kova::r0main::KovaInstance* instance);
    kova::r0main::KovaInstance* kovaInstance() const { return kovaInstance_; }
    // Forgets instance before it is destroyed: the container and its sources no longer reach it. Sources keep the
    // Kova event sources they made there until the instance goes. Another instance changes nothing.
    void detachKovaInstance(const kova::r0main::KovaInstance* instance);
    // Sorts each list that is not sorted by name (bytes compared unsigned).
    void sortSources();
    // A source changed its name.
    void markUnsorted() { firstSorted_ = secondSorted_ = false; }

    // The index of source among the first list ordered by name, or TraceSource::kNoIndex.
    uint32_t indexOf(EventSourceBase* source);

    void setOwner(nubix::RQInterface* owner) { owner_ = owner; }
    void setInstanceName(std::string name) { instanceName_ = std::move(name); }
    const std::string& instanceName() const { return instanceName_; }
    const std::string& typeName() const { return typeName_; }

private:
    friend class EventSourceBase;

    void adopt(EventSourceBase& source);
    void forget(EventSourceBase* source);
    void attachKova(EventSourceBase& source);

    std::vector<EventSourceBase*> first_;
    std::vector<EventSourceBase*> second_;
    bool firstSorted_ = true;
    bool secondSorted_ = true;
    kova::r0main::KovaInstance* kovaInstance_ = nullptr;
    kova::r0main::KovaInstanceBuilder* kovaBuilder_ = nullptr;
    std::string typeName_;
    std::string typeVersion_;
    nubix::RQInterface* owner_;
    std::string instanceName_;
};

}  // namespace hx
