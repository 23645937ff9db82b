#pragma once

#include <exception>
#include <type_traits>

namespace dov::runtime {

// Reports an exception that reached the library's edge as an error under "internal error", naming the exported
// function; on standard error when no host is connected yet.
void reportEscapedException(const char* function, const char* what) noexcept;

// Runs the body of an exported function so that no exception leaves it: one that would is reported and the function
// returns its type's empty value (nothing, false, 0, null or an empty container).
template <class Body>
auto guardExported(const char* function, Body&& body) noexcept -> decltype(body()) {
    using Result = decltype(body());
    try {
        return body();
    } catch (const std::exception& error) {
        reportEscapedException(function, error.what());
    } catch (...) {
        reportEscapedException(function, "an exception of unknown type");
    }
    if constexpr (!std::is_void_v<Result>) {
        return Result{};
    }
}

}  // namespace dov::runtime
