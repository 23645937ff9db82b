#include "kova/codec/ParameterValue.h"

#include <bit>

#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/NumberText.h"

namespace kova::r0main {
namespace {

// Multiplies by factor and adds addend, growing the limbs on a final carry.
void multiplyAdd(std::vector<uint32_t>& limbs, uint32_t factor, uint32_t addend) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
        const uint64_t product = static_cast<uint64_t>(limb) * factor + carry;
        limb = static_cast<uint32_t>(product);
        carry = product >> 32;
    }
    if (carry != 0) {
        limbs.push_back(static_cast<uint32_t>(carry));
    }
    carry = addend;
    for (uint32_t& limb : limbs) {
        if (carry == 0) {
            break;
        }
        const uint64_t sum = static_cast<uint64_t>(limb) + carry;
        limb = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
    if (carry != 0) {
        limbs.push_back(static_cast<uint32_t>(carry));
    }
}

int digitValue(char c) {
    const char lower = asciiToLower(c);
    if (isAsciiDigit(lower)) {
        return lower - '0';
    }
    if (lower >= 'a' && lower <= 'z') {
        return lower - 'a' + 10;
    }
    return 99;
}

}  // namespace

void shiftLimbsLeft(std::vector<uint32_t>& limbs, unsigned bits) {
    limbs.insert(limbs.begin(), bits / 32, 0u);
    const unsigned shift = bits % 32;
    if (shift == 0) {
        return;
    }
    uint32_t carry = 0;
    for (size_t i = bits / 32; i < limbs.size(); ++i) {
        const uint32_t limb = limbs[i];
        limbs[i] = (limb << shift) | carry;
        carry = limb >> (32 - shift);
    }
    if (carry != 0) {
        limbs.push_back(carry);
    }
}

int32_t parseWideInteger(std::string_view text, std::vector<uint64_t>& words, bool unsignedOnly) {
    size_t pos = 0;
    while (pos < text.size() && isAsciiSpace(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        if (negative && unsignedOnly) {
            return E_invalid_numeric_value;
        }
        ++pos;
    }
    uint32_t base = 10;
    if (pos + 1 < text.size() && text[pos] == '0' && asciiToLower(text[pos + 1]) == 'x') {
        base = 16;
        pos += 2;
    } else if (pos + 1 < text.size() && text[pos] == '0' && asciiToLower(text[pos + 1]) == 'b') {
        base = 2;
        pos += 2;
    } else if (pos < text.size() && text[pos] == '0') {
        base = 8;
    }
    std::vector<uint32_t> limbs{0};
    size_t digits = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = digitValue(text[pos]);
        if (digit >= static_cast<int>(base)) {
            break;
        }
        multiplyAdd(limbs, base, static_cast<uint32_t>(digit));
        ++digits;
    }
    if (base == 10 && digits != 0 && pos < text.size()) {
        static constexpr std::pair<char, unsigned> kSuffixes[] = {
            {'k', 10}, {'m', 20}, {'g', 30}, {'t', 40}, {'p', 50}};
        for (auto [letter, shift] : kSuffixes) {
            if (asciiToLower(text[pos]) == letter) {
                shiftLimbsLeft(limbs, shift);
                ++pos;
                break;
            }
        }
    }
    while (pos < text.size() && isAsciiSpace(text[pos])) {
        ++pos;
    }
    if (pos != text.size()) {
        return E_invalid_numeric_value;
    }
    bool isZero = true;
    for (uint32_t limb : limbs) {
        isZero = isZero && limb == 0;
    }
    if (negative && !isZero) {
        if ((limbs.back() & 0x80000000u) != 0) {
            limbs.push_back(0);
        }
        for (uint32_t& limb : limbs) {
            limb = ~limb;
        }
        multiplyAdd(limbs, 1, 1);
    }
    std::vector<uint64_t> out((limbs.size() + 1) / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint64_t high = 2 * i + 1 < limbs.size() ? limbs[2 * i + 1] : 0;
        out[i] = limbs[2 * i] | (high << 32);
    }
    if (negative && !isZero && limbs.size() % 2 == 1 && (limbs.back() & 0x80000000u) != 0) {
        out.back() |= 0xFFFFFFFF00000000;
    }
    words = std::move(out);
    return E_ok;
}

int32_t parameterValueFromString(std::pair<std::string, KovaValue>& entry, std::string_view text,
                                 const ResourceInfo& resource) {
    entry.first = resource.name;
    for (const EnumElementInfo& element : resource.enums) {
        if (element.symbol == text) {
            if (element.value.type == String) {
                entry.second = element.value;
            } else {
                entry.second = KovaValue(element.value.toU64Array());
            }
            return E_ok;
        }
    }
    if (resource.type == "string") {
        entry.second = KovaValue(std::string(text));
        return E_ok;
    }
    if (resource.type == "numericFp") {
        const ScannedDouble real = scanDouble(text);
        // A number out of the double range would silently become an infinity or zero.
        if (real.consumed != text.size() || real.rangeError) {
            return E_invalid_numeric_value;
        }
        entry.second = KovaValue(std::vector<uint64_t>{std::bit_cast<uint64_t>(real.value)});
        return E_ok;
    }
    std::vector<uint64_t> words;
    const int32_t result = parseWideInteger(text, words, resource.type != "numericSigned");
    if (result != E_ok) {
        return result;
    }
    entry.second = KovaValue(std::move(words));
    return E_ok;
}

}  // namespace kova::r0main
