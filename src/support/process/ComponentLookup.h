#pragma once

#include <cstdint>
#include <string>

namespace nubix {
class RQInterface;
}

namespace hx {

// Finds the component called componentName through the component registry that registry answers, and asks it for
// the interface ifName at minRevision or newer. Null on any failure, with the reason in errorText when that is not
// null: "componentRegistryInterface pointer may not be NULL", "componentName pointer may not be NULL", "ifName
// pointer may not be NULL", "ComponentRegistry interface not found", "component not found in component registry" or
// "interface not found".
nubix::RQInterface* obtainComponentInterface(nubix::RQInterface* registry, const char* componentName,
                                             const char* ifName, uint32_t minRevision, uint32_t* revisionFound,
                                             std::string* errorText);

// The filter that decides which parameters are listed. None is ever installed, and callers treat its absence as a
// filter that lets everything pass.
class ParameterFilter;
const ParameterFilter* getParameterFilter();

}  // namespace hx
