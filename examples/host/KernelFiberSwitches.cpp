// AddressSanitizer builds only: corrects how the packaged SystemC kernel announces its switches back to sc_main.
//
// The kernel tells the sanitizer of each switch between its coroutines, with the stack it switches to. When the
// stack is sc_main's own, it announces a stack of size 0 at address 0: sc_main's coroutine has no stack of the
// kernel's making. From then on the sanitizer knows no stack for the main thread, and when an exception is thrown
// there (a refused debugger request, say) it cannot clear the poison of the frames that the unwinding skips. The
// next calls that reuse those addresses are then reported as stack buffer underflows, and the sanitizer's own
// sigaltstack call as an overflow, although nothing of the program is out of bounds; a real overflow there is
// reported without the frame it hit.
//
// A program that runs the kernel defines the two announcements itself, so that the kernel's calls reach these
// first. They hand every switch on to the sanitizer unchanged, except that a switch to "no stack" becomes a switch
// back to the stack that the thread was started on, which the sanitizer names at the thread's first switch.
//
// A coroutine that ends hands over without any announcement, so until the next switch the sanitizer still takes
// the ended coroutine's stack for the current one. The example's kernel threads end only when the firmware has
// exited and the platform winds down.
#if defined(__SANITIZE_ADDRESS__)

#include <cstddef>

#include <dlfcn.h>

namespace {

using StartSwitch = void (*)(void**, const void*, size_t);
using FinishSwitch = void (*)(void*, const void**, size_t*);

// The sanitizer's own entry points, found behind this program's definitions.
template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The stack of the thread itself, as the sanitizer knew it before the thread's first switch.
struct ThreadStack {
    const void* bottom = nullptr;
    size_t size = 0;
};
thread_local ThreadStack threadStack;

}  // namespace

extern "C" {

void __sanitizer_start_switch_fiber(void** fakeStackSave, const void* bottom, size_t size) {
    static const StartSwitch start = next<StartSwitch>("__sanitizer_start_switch_fiber");
    if (bottom == nullptr && size == 0) {
        bottom = threadStack.bottom;
        size = threadStack.size;
    }
    if (start != nullptr) {
        start(fakeStackSave, bottom, size);
    }
}

void __sanitizer_finish_switch_fiber(void* fakeStackSave, const void** bottomOld, size_t* sizeOld) {
    static const FinishSwitch finish = next<FinishSwitch>("__sanitizer_finish_switch_fiber");
    const void* bottom = nullptr;
    size_t size = 0;
    if (finish != nullptr) {
        finish(fakeStackSave, &bottom, &size);
    }
    // The first switch of a thread leaves the stack it was started on.
    if (threadStack.size == 0) {
        threadStack = {bottom, size};
    }
    if (bottomOld != nullptr) {
        *bottomOld = bottom;
    }
    if (sizeOld != nullptr) {
        *sizeOld = size;
    }
}

}  // extern "C"

#endif
