// Random registrations and emissions on one source, also from inside callbacks: every callback must see the
// values of the event being dispatched to it, at every nesting depth, and nothing may touch memory it does not own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "trace/EventSource.h"

namespace {

constexpr int kListeners = 4;
constexpr int kMaxDepth = 4;

struct Run {
    Run(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}

    const uint8_t* data;
    size_t size;
    size_t at = 0;
    hx::EventSource<uint32_t, uint16_t> source{"fuzz", ""};
    // Filled with one class before the first step and never shrunk, because someClass divides by
    // its size. The same class may be in it more than once, and a ClearRegistrations leaves the
    // pointers here in use.
    std::vector<TQX::v1::EventClass*> classes;
    // The first value of each event being emitted, innermost last.
    std::vector<uint32_t> emitting;
    int depth = 0;

    bool more() const { return at < size; }
    // Past the end it gives 0 instead of failing, so a step that runs out of input halfway still
    // finishes with defined values.
    uint8_t next() { return at < size ? data[at++] : 0; }
    TQX::v1::EventClass* someClass() { return classes[next() % classes.size()]; }
};

struct Listener {
    Run* run;
    int id;
};
Listener g_listeners[kListeners];

void step(Run& run);

// Checks one delivery. The record has to start with the two-byte id of the class it came with, and
// its "a" has to equal the innermost value in emitting. Any mismatch aborts, which the fuzzer
// reports as a crash.
void onEvent(void* user, TQX::v1::EventClass* eventClass, const uint8_t* record) {
    auto& listener = *static_cast<Listener*>(user);
    Run& run = *listener.run;
    uint16_t id = 0;
    std::memcpy(&id, record, sizeof id);
    if (id != eventClass->ClassId() || run.emitting.empty()) {
        std::abort();
    }
    // A class made from a mask without "a" gives a negative position, and then only the id is
    // checked.
    const int32_t position = eventClass->ClassFieldPosition("a");
    if (position >= 0) {
        uint32_t value = 0;
        std::memcpy(&value, record + eventClass->ClassFieldOffset(static_cast<uint32_t>(position)), sizeof value);
        if (value != run.emitting.back()) {
            std::abort();
        }
    }
    // The depth limit and the input are tested before next(), so a callback at the limit uses up
    // no byte. An odd byte runs a whole step from inside the dispatch, which may add or remove
    // callbacks, clear registrations or emit again.
    if (run.depth < kMaxDepth && run.more() && (run.next() & 1) != 0) {
        ++run.depth;
        step(run);
        --run.depth;
    }
}

void step(Run& run) {
    const uint8_t op = run.next();
    Listener* listener = &g_listeners[run.next() % kListeners];
    switch (op % 6) {
    case 0:
        run.someClass()->AddCallback(&onEvent, listener);
        break;
    case 1:
        run.someClass()->RemoveCallback(&onEvent, listener);
        break;
    case 2:
        if (run.source.FieldCount() < 40) {
            run.source.addField("x", "", op % 3 == 0 ? 5 : 0, static_cast<uint16_t>(run.next() % 9), run.next());
        }
        break;
    case 3:
        run.classes.push_back(run.source.EventClassForMask(run.next() | (uint32_t{run.next()} << 8)));
        break;
    case 4:
        run.source.ClearRegistrations();
        break;
    default: {
        // Bit 16 is always set, so the value is never 0 and does not fit "b": low bits 0x1234 give
        // 0x11234 for "a" and 0x1234 for "b".
        const uint32_t value = run.next() | (uint32_t{run.next()} << 8) | 0x10000u;
        // Pushed before the emission because the callbacks compare with back(), and popped after
        // it so that the outer event's remaining callbacks find their own value again.
        run.emitting.push_back(value);
        run.source.emit(value, static_cast<uint16_t>(value));
        run.emitting.pop_back();
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run run(data, size);
    for (int k = 0; k < kListeners; ++k) {
        // The listeners are global but the run is local, so they are pointed at the new run before
        // any callback can be registered.
        g_listeners[k] = {&run, k};
    }
    run.source.addField("a", "", 0, 4);
    run.source.addField("b", "", 0, 2);
    run.classes.push_back(run.source.EventClassForMask(3));
    // Ends for every input, since each step takes at least its operation byte.
    while (run.more()) {
        step(run);
    }
    return 0;
}
