#pragma once

#include <cstdint>
#include <string>

// Printable names of DWARF codes (versions 2 to 4) for messages and dumps. A code without a fixed name gets a
// formatted text, returned by value.
std::string DWARFTagName(std::uint32_t code);
std::string DWARFAttributeName(std::uint32_t code);
std::string DWARFFormName(std::uint32_t code);
std::string DWARFOpName(std::uint32_t code);
std::string DWARFEncodingName(std::uint32_t code);
std::string DWARFLanguageName(std::uint32_t code);
std::string DWARFInlineName(std::uint32_t code);
std::string DWARFVirtualityName(std::uint32_t code);
