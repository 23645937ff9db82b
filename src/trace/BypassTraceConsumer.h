#pragma once

#include <cstdint>

namespace hx {

class EventSourceBase;

// Receives the events of framework trace sources field by field, when the bypass is on (CV_TRACE_BYPASS). A source
// announces itself once; the consumer answers through EventSourceBase::setBypassConsumer with a handle that names
// the source in every later call. Calls come from the emitting thread, the simulation thread.
//
// Each integer overload takes a distinct fundamental type, so that a value reaches the same slot on every platform.
class BypassTraceConsumer {
public:
    virtual ~BypassTraceConsumer() = default;
    virtual void fieldValue(void* handle, uint32_t index, const void* value) = 0;
    // A zero-terminated text.
    virtual void fieldValue(void* handle, uint32_t index, const char* value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, const uint8_t* bytes, uint64_t length) = 0;
    virtual void fieldValue(void* handle, uint32_t index, unsigned long long value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, long long value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, unsigned int value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, int value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, unsigned long value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, long value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, unsigned short value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, short value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, unsigned char value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, signed char value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, char value) = 0;
    virtual void fieldValue(void* handle, uint32_t index, bool value) = 0;
    // Wide characters, written as integers.
    virtual void fieldValue(void* handle, uint32_t index, wchar_t value) = 0;
    // The last value of the event was given.
    virtual void endEvent(void* handle) = 0;
    // A source that has not been announced yet reports its first event.
    virtual void announceSource(EventSourceBase* source) = 0;
    // The source leaves the consumer; handle is the one the consumer gave it, and is not used again.
    virtual void detachSource(EventSourceBase* source, void* handle) = 0;
};

}  // namespace hx
