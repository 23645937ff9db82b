#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/util/Params.h"

namespace nubix {
struct VEPUParameterValue_t;
}

namespace hx {

// One entry of a plug-in list, as written: "|name=value|...instance=path", "|...|path" or "path". Texts are taken as
// they stand: nothing is trimmed or unescaped.
struct PluginSpecification {
    Params groups;
    std::string instanceName;
    std::string path;
};

// Splits one entry. A group without its closing '|' prints "Error: Mismatched '|' in env_vars[i] at '%s'\n" on
// standard error with the rest of the entry, which is then read on.
PluginSpecification parsePluginSpecification(std::string_view entry);

// Splits a variable's value at every ';'; an empty value gives no entry, a trailing ';' an empty one.
std::vector<std::string_view> splitPluginList(std::string_view value);

// What follows the first "<instance>." in a full parameter name, else what follows its last '.', else "".
std::string shortParameterName(const std::string& instanceName, const std::string& fullName);

// When groups holds name, its text sets value by dataType (1 text, 2 bool, 3 integer) and the group is consumed.
void applyParameterGroupValue(const std::string& name, uint32_t dataType, Params& groups,
                              nubix::VEPUParameterValue_t& value);

// An unsigned number with automatic base ("0x" hexadecimal, leading "0" octal), read up to the first character
// that does not fit; 0 without digits.
uint64_t parseAutoBase(const std::string& text);

}  // namespace hx
