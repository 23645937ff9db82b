#include "trace/ComponentTrace.h"

#include <algorithm>
#include <cstring>

#include "kova/instance/KovaInstance.h"
#include "trace/EventSource.h"

namespace hx {

namespace {

bool nameLess(EventSourceBase* a, EventSourceBase* b) {
    return std::strcmp(a->SourceName(), b->SourceName()) < 0;
}

void sortList(std::vector<EventSourceBase*>& list, bool& sorted) {
    if (!sorted) {
        std::stable_sort(list.begin(), list.end(), nameLess);
        sorted = true;
    }
}

EventSourceBase* findByName(const std::vector<EventSourceBase*>& list, const char* name) {
    auto found = std::lower_bound(list.begin(), list.end(), name, [](EventSourceBase* source, const char* text) {
        return std::strcmp(source->SourceName(), text) < 0;
    });
    return found != list.end() && std::strcmp((*found)->SourceName(), name) == 0 ? *found : nullptr;
}

}  // namespace

ComponentTrace::ComponentTrace(std::string typeName, std::string typeVersion, nubix::RQInterface* owner,
                               std::string instanceName)
    : typeName_(std::move(typeName)),
      typeVersion_(std::move(typeVersion)),
      owner_(owner),
      instanceName_(std::move(instanceName)) {}

ComponentTrace::~ComponentTrace() {
    for (auto* list : {&first_, &second_}) {
        for (EventSourceBase* source : *list) {
            source->container_ = nullptr;
        }
    }
}

nubix::RQInterface* ComponentTrace::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    if (name == nullptr) {
        return nullptr;
    }
    uint32_t revision = 0;
    bool mine = false;
    if (std::strcmp(name, kInterfaceName) == 0) {
        revision = kInterfaceRevision;
        mine = true;
    } else if (std::strcmp(name, kContainerName) == 0 || std::strcmp(name, nubix::RQInterface::kInterfaceName) == 0) {
        mine = true;
    }
    if (mine) {
        if (minRevision > revision) {
            return nullptr;
        }
        if (revisionFound != nullptr) {
            *revisionFound = revision;
        }
        return this;
    }
    return owner_ != nullptr ? owner_->ObtainInterface(name, minRevision, revisionFound) : nullptr;
}

uint32_t ComponentTrace::SourceCount() {
    return static_cast<uint32_t>(first_.size() + second_.size());
}

TQX::v1::TraceSource* ComponentTrace::SourceByName(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    sortSources();
    if (EventSourceBase* source = findByName(first_, name)) {
        return source;
    }
    return findByName(second_, name);
}

TQX::v1::TraceSource* ComponentTrace::SourceAt(uint32_t index) {
    sortSources();
    if (index < first_.size()) {
        return first_[index];
    }
    index -= static_cast<uint32_t>(first_.size());
    return index < second_.size() ? second_[index] : nullptr;
}

const char* ComponentTrace::ComponentTypeName() {
    return typeName_.empty() ? nullptr : typeName_.c_str();
}

const char* ComponentTrace::ComponentTypeVersion() {
    return typeVersion_.empty() ? nullptr : typeVersion_.c_str();
}

void ComponentTrace::attachKova(EventSourceBase& source) {
    if (kovaInstance_ != nullptr && source.kovaInstance_ == nullptr) {
        source.kovaInstance_ = kovaInstance_;
        source.kovaBuilder_ = kovaBuilder_;
        source.createKovaEventSource();
    }
}

void ComponentTrace::adopt(EventSourceBase& source) {
    // A source belongs to one container at a time.
    if (source.container_ != nullptr && source.container_ != this) {
        source.container_->forget(&source);
    }
    source.container_ = this;
}

void ComponentTrace::addTraceSource(EventSourceBase* source) {
    if (source == nullptr) {
        return;
    }
    adopt(*source);
    source->kovaRegistration_ = false;
    attachKova(*source);
    first_.push_back(source);
    firstSorted_ = false;
}

void ComponentTrace::addSecondaryTraceSource(EventSourceBase* source) {
    if (source == nullptr) {
        return;
    }
    adopt(*source);
    attachKova(*source);
    second_.push_back(source);
    secondSorted_ = false;
}

void ComponentTrace::setKovaInstance(kova::r0main::KovaInstance* instance) {
    if (kovaInstance_ != nullptr || instance == nullptr) {
        return;
    }
    kovaInstance_ = instance;
    kovaBuilder_ = &instance->getBuilder();
    for (auto* list : {&first_, &second_}) {
        for (EventSourceBase* source : *list) {
            attachKova(*source);
        }
    }
}

void ComponentTrace::detachKovaInstance(const kova::r0main::KovaInstance* instance) {
    if (instance == nullptr || kovaInstance_ != instance) {
        return;
    }
    for (auto* list : {&first_, &second_}) {
        for (EventSourceBase* source : *list) {
            if (source->kovaInstance_ == instance) {
                source->kovaInstance_ = nullptr;
                source->kovaBuilder_ = nullptr;
            }
        }
    }
    kovaInstance_ = nullptr;
    kovaBuilder_ = nullptr;
}

void ComponentTrace::sortSources() {
    sortList(first_, firstSorted_);
    sortList(second_, secondSorted_);
}

uint32_t ComponentTrace::indexOf(EventSourceBase* source) {
    sortList(first_, firstSorted_);
    auto found = std::lower_bound(first_.begin(), first_.end(), source, nameLess);
    if (found == first_.end() || std::strcmp((*found)->SourceName(), source->SourceName()) != 0) {
        return TQX::v1::TraceSource::kNoIndex;
    }
    return static_cast<uint32_t>(found - first_.begin());
}

void ComponentTrace::forget(EventSourceBase* source) {
    std::erase(first_, source);
    std::erase(second_, source);
}

}  // namespace hx
