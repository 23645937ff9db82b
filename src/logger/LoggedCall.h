#pragma once

#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "logger/CallLogState.h"

namespace VEPU2Logger {

// The one sequence of every logged call, callback and disassembler call: under the lock, open the call's element
// and write the provisional tail; forward without the lock; under the lock again, keep what the result teaches,
// continue the element, write the values when the call is selected, close it and write the final tail.
//
// switchFlag is the call's switch (null: none, so no values); disassembler, when not null, is named in the
// element. keep(result) runs under the lock whatever the switches say; write(writer, result) only when selected.
// For a forward that returns nothing, keep() and write(writer) take no result. When the forward throws, the element
// is closed without values and the exception goes on.
template <class Forward, class Keep, class Write>
decltype(auto) runLoggedCall(CallLogState& state, std::string_view name, const bool* switchFlag,
                             const void* disassembler, Forward&& forward, Keep&& keep, Write&& write) {
    uint32_t number = 0;
    bool logging = false;
    {
        std::lock_guard lock(state.mutex);
        if (!state.finished) {
            logging = true;
            if (disassembler == nullptr) {
                number = state.writer.beginCall(name);
            } else {
                state.writer.interruptCall(name);
                state.writer.nextCallNumber();
                state.writer.openCallElementWithThread(name, disassembler);
                number = state.writer.getCallNumber();
            }
            state.writer.writeTail(false, name);
        }
    }
    // Closes the element; values are written only after a forward that returned.
    auto finish = [&](auto&& writeValues) {
        std::lock_guard lock(state.mutex);
        if (!logging || state.finished) {
            return;
        }
        const std::string_view element = state.writer.continueCall(number, name);
        if (switchFlag != nullptr && *switchFlag && state.isInCallWindow(number)) {
            writeValues();
        }
        state.writer.writeTag(element, false, true);
        state.writer.writeTail(true, "");
    };
    struct CloseOnThrow {
        decltype(finish)& close;
        bool armed = true;
        ~CloseOnThrow() {
            if (armed) {
                close([] {});
            }
        }
    } guard{finish};

    if constexpr (std::is_void_v<decltype(forward())>) {
        forward();
        guard.armed = false;
        std::lock_guard lock(state.mutex);
        keep();
        finish([&] { write(state.writer); });
    } else {
        auto result = forward();
        guard.armed = false;
        std::lock_guard lock(state.mutex);
        keep(result);
        finish([&] { write(state.writer, result); });
        return result;
    }
}

// For calls that keep nothing from their result.
struct KeepNothing {
    template <class... Args>
    void operator()(Args&&...) const {}
};

}  // namespace VEPU2Logger
