#pragma once

#include "checkpoint/CheckpointEventSink.h"
#include "trace/EventSource.h"

namespace hx {
class ComponentTrace;
}

namespace cp {

// The five trace sources through which a checkpoint participant announces its operations and messages. They are
// named and described at construction; once added to the component's trace container, trace plug-ins and Kova
// clients see them, and with the bypass on their events appear on standard error. Thread: the participant's.
class CheckpointTraceSources final : public CheckpointEventSink {
public:
    CheckpointTraceSources();

    // Adds the sources to the container in a fixed order; the container must outlive this object or be gone first.
    void addTo(hx::ComponentTrace& container);

    void saveStart() override { saveStart_.emit(); }
    void saveEnd() override { saveEnd_.emit(); }
    void restoreStart() override { restoreStart_.emit(); }
    void restoreEnd() override { restoreEnd_.emit(); }
    void message(const char* text) override { message_.emit(text); }

private:
    hx::EventSource<> saveStart_;
    hx::EventSource<> saveEnd_;
    hx::EventSource<> restoreStart_;
    hx::EventSource<> restoreEnd_;
    hx::EventSource<const char*> message_;
};

}  // namespace cp
