#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The attribute part of a CPI statement: "Name=value" pairs separated by blanks (tab or space), a value optionally
// continued by ",value" items, and tokens that may be quoted to hold blanks, '=' or ','. Attributes may come in any
// order; the first acceptable occurrence of a name counts. Quoted values keep their quotes.
namespace CPIPerClass {

// Whether c is one of the two characters that the CPI format treats as white space.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Converts like strtoul with base 0, but always to 32 bits: a magnitude above 0xFFFFFFFF gives 0xFFFFFFFF and a
// leading '-' negates modulo 2^32. Text without digits gives 0.
uint32_t parseUnsigned32(std::string_view text);

// Converts the longest decimal floating-point prefix, after an optional '+', independently of the locale; text
// without one, infinities, NaNs and values out of range give 0.
double parseCpiNumber(std::string_view text);

class AttributeText {
public:
    explicit AttributeText(std::string_view text) : text_(text) {}

    struct Count {
        int count = 0;                // the number of attribute names, or -1 on a syntax error
        const char* error = nullptr;  // the message for -1
    };
    // Counts attribute names; a name without '=' and a '=' without a value are still counted.
    Count CountAttributes() const;

    struct Unsigned {
        uint32_t value = 0;
        size_t end = 0;  // where the value's text ends, the start of the next search
    };
    std::optional<std::string> GetStringAttribute(std::string_view name) const;
    std::optional<double> GetNumberAttribute(std::string_view name) const;
    // A result of 0 counts only when written as a zero ("0", "-0", "0x0", ...); other non-numbers are absent.
    std::optional<Unsigned> GetUnsignedAttribute(std::string_view name, size_t start = 0) const;

    struct List {
        std::optional<std::vector<std::string>> items;
        bool illFormed = false;  // the list ended after a ',' or inside a quoted item
    };
    List GetStringListAttribute(std::string_view name) const;

private:
    std::optional<size_t> FindAttribute(std::string_view name, size_t start) const;
    std::optional<size_t> GetValueEnd(size_t position) const;
    std::optional<std::pair<size_t, size_t>> valueSpan(std::string_view name, size_t start) const;
    size_t skipBlanks(size_t position) const;

    std::string_view text_;
};

}  // namespace CPIPerClass
