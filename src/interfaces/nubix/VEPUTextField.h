#pragma once

#include <cstddef>
#include <string_view>

// The text fields of debug-interface records are fixed character arrays. They are meant to hold a terminated
// text, but records filled by models or read from the wire need not be terminated. Code of this library reads and
// writes them only through these two helpers, never with the C string functions.

namespace nubix {

// Copies text into the field of size bytes: at most size - 1 characters, the rest of the field zeroed, so the field
// always ends with a zero byte. A null text gives an empty field; a null field or size 0 writes nothing.
void copyToField(char* field, size_t size, std::string_view text);
void copyToField(char* field, size_t size, const char* text);

// The text held in the field of size bytes: up to its first zero byte, or the whole field when there is none. The
// view never reaches past the field and is valid while the field is. A null field gives an empty view.
std::string_view fieldText(const char* field, size_t size);

template <size_t N>
void copyToField(char (&field)[N], std::string_view text) {
    copyToField(field, N, text);
}

template <size_t N>
void copyToField(char (&field)[N], const char* text) {
    copyToField(field, N, text);
}

template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return fieldText(field, N);
}

}  // namespace nubix
