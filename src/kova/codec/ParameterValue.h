#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/codec/KovaValue.h"

namespace kova::r0main {

struct ResourceInfo;

// Turns parameter text into the value that the parameter's description calls for: an enum symbol its value, a
// "string" parameter the text, a "numericFp" parameter a double (one word of its bits), and any other an integer
// of any width as a U64Array, least significant word first, in two's complement. The entry's name becomes the
// resource's name. 0 (E_ok), or 0xEF13 (E_invalid_numeric_value) with the value unchanged.
int32_t parameterValueFromString(std::pair<std::string, KovaValue>& entry, std::string_view text,
                                 const ResourceInfo& resource);

// An integer of any width with an optional sign (refused when unsignedOnly), base prefixes 0x, 0b and a leading 0
// (octal), and in base 10 a binary size suffix k, m, g, t or p in either case. Blanks around it are allowed; an
// empty text or a bare prefix reads as 0. 0 and the words, or 0xEF13.
int32_t parseWideInteger(std::string_view text, std::vector<uint64_t>& words, bool unsignedOnly);

// Shifts a big integer of 32-bit limbs, least significant first, left by bits.
void shiftLimbsLeft(std::vector<uint32_t>& limbs, unsigned bits);

}  // namespace kova::r0main
