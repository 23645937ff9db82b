/*
 * Bounded copying into character fields and reading back; the pointer overload only measures its
 * text, then leaves clamping and zero filling to the string_view overload.
 */
#include "interfaces/nubix/VEPUTextField.h"

#include <cstring>

namespace nubix {

void copyToField(char* field, size_t size, std::string_view text) {
    if (field == nullptr || size == 0) {
        return;
    }
    // With size 8, a text of 10 characters keeps 7; size is at least 1 here, so size - 1 cannot
    // wrap.
    const size_t length = text.size() < size - 1 ? text.size() : size - 1;
    // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
    if (length > 0) {
        std::memcpy(field, text.data(), length);
    }
    std::memset(field + length, 0, size - length);
}

void copyToField(char* field, size_t size, const char* text) {
    if (field == nullptr || size == 0) {
        return;
    }
    if (text == nullptr) {
        std::memset(field, 0, size);
        return;
    }
    // The source is terminated, but may be far longer than the field: look no further than what can be kept.
    const void* end = std::memchr(text, '\0', size - 1);
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : size - 1;
    copyToField(field, size, std::string_view(text, length));
}

std::string_view fieldText(const char* field, size_t size) {
    if (field == nullptr) {
        return {};
    }
    const void* end = std::memchr(field, '\0', size);
    // Four bytes "abcd" without a zero give length 4.
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : size;
    return {field, length};
}

}  // namespace nubix
