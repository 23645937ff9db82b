#include "support/process/ObjectRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/process/OsWrappers.h"
#include "support/util/NeverDestroyed.h"

namespace ProcessSingleton::detail {
namespace {

constexpr size_t kMaxViews = 8;
constexpr size_t kMaxViewName = 128;

struct ModuleView {
    char name[kMaxViewName];
    void* view;
    uint64_t handle;
};

// This module's views of the segments it opened, by name: mapped once and kept until a detach. In the module's own
// storage, never destroyed: exit handlers still open segments, and nothing is left behind at unload.
struct ModuleViews {
    std::mutex mutex;  // guards views
    ModuleView views[kMaxViews];

    // The view of name, or the first free slot for it. Called with mutex held.
    ModuleView& find(const std::string& name) {
        ModuleView* freeSlot = nullptr;
        for (ModuleView& view : views) {
            if (view.view != nullptr && name == view.name) {
                return view;
            }
            if (view.view == nullptr && freeSlot == nullptr) {
                freeSlot = &view;
            }
        }
        if (freeSlot == nullptr || name.size() >= kMaxViewName) {
            std::fprintf(stderr, "FATAL ERROR: KORRIN - GlobalPointer \"%s\"\n", "too many segments");
            std::abort();
        }
        std::snprintf(freeSlot->name, sizeof freeSlot->name, "%s", name.c_str());
        return *freeSlot;
    }
};

ModuleViews& moduleViews() {
    static hx::NeverDestroyed<ModuleViews> views;
    return views.get();
}

[[noreturn]] void fatalSegment(const char* reason) {
    std::fprintf(stderr, "FATAL ERROR: KORRIN - GlobalPointer \"%s\"\n", reason);
    std::fflush(stderr);
    std::abort();
}

void initialise(Segment& segment) {
    std::memset(&segment, 0, sizeof segment);
    segment.firstMagic = kFirstMagic;
    segment.secondMagic = kSecondMagic;
    segment.segmentSize = kSegmentSize;
    segment.tableSize = kTableSize;
}

}  // namespace

std::string segmentName() {
    return "CV_GLB_ObjectRegistry";
}

OpenSegment::OpenSegment(const std::string& name) : name_(name), lock_(hx::osCreateNamedLock(name)) {
    ModuleView view;
    {
        ModuleViews& views = moduleViews();
        std::lock_guard<std::mutex> guard(views.mutex);
        ModuleView& cached = views.find(name);
        if (cached.view == nullptr) {
            cached.view = hx::osMapNamedSegment(name, kSegmentSize, cached.handle);
        }
        view = cached;
    }
    segment_ = static_cast<Segment*>(view.view);
    Segment& segment = *segment_;
    if (segment.firstMagic != kFirstMagic || segment.secondMagic != kSecondMagic) {
        initialise(segment);
    }
    if (segment.segmentSize != kSegmentSize) {
        fatalSegment("table type mismatch");
    }
    if (segment.tableSize != kTableSize) {
        fatalSegment("pointer type mismatch");
    }
    // We hold the lock, so handle words left behind belong to a holder that died with the segment open.
    segment.lockHandle = 0;
    segment.mappingHandle = 0;
    if (segment.count > kProcessEntries) {
        initialise(segment);
    }
    segment.lockHandle = lock_;
    segment.mappingHandle = view.handle;
}

OpenSegment::~OpenSegment() {
    if (segment_ != nullptr) {
        segment_->lockHandle = 0;
        segment_->mappingHandle = 0;
    }
    hx::osReleaseNamedLock(lock_);
}

void OpenSegment::removeAt(size_t index) {
    Segment& segment = *segment_;
    const size_t last = segment.count - 1;
    segment.entries[index] = segment.entries[last];
    segment.entries[last] = ProcessEntry{};
    --segment.count;
}

long OpenSegment::purgeAndFind() {
    Segment& segment = *segment_;
    const uint64_t self = hx::osGetProcessId();
    const uint64_t created = hx::osGetProcessCreationTime();
    size_t index = 0;
    while (index < segment.count) {
        const ProcessEntry& entry = segment.entries[index];
        const bool dead =
            entry.processId == self ? entry.creationTime != created : hx::osProcessHasEnded(entry.processId);
        if (dead) {
            removeAt(index);  // the last entry moves here and is examined next
        } else {
            ++index;
        }
    }
    for (size_t i = 0; i < segment.count; ++i) {
        if (segment.entries[i].processId == self) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void OpenSegment::add(uint64_t table) {
    Segment& segment = *segment_;
    if (segment.count >= kProcessEntries) {
        fatalSegment("registry full");
    }
    segment.entries[segment.count] = {hx::osGetProcessId(), hx::osGetProcessCreationTime(), table};
    ++segment.count;
}

void OpenSegment::detach() {
    const long index = purgeAndFind();
    if (index >= 0) {
        removeAt(static_cast<size_t>(index));
    }
    segment_->lockHandle = 0;
    segment_->mappingHandle = 0;
    ModuleView view;
    {
        ModuleViews& views = moduleViews();
        std::lock_guard<std::mutex> guard(views.mutex);
        ModuleView& cached = views.find(name_);
        view = cached;
        cached = ModuleView{};
    }
    segment_ = nullptr;
    hx::osUnmapNamedSegment(view.view, kSegmentSize, view.handle);
}

}  // namespace ProcessSingleton::detail
