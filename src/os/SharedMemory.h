#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/SystemFailure.h"

// Memory that every process of the user can map by name. The object lives on after the last process lets go, so a
// later process finds what an earlier one wrote.
namespace os {

struct SharedMapping {
    void* view = nullptr;
    size_t size = 0;      // the mapped size: the requested size rounded up to whole pages
    uint64_t handle = 0;  // never 0 while the mapping is open
};

// Maps the object called name followed by the user's login name, creating it zero-filled when it does not exist and
// growing it to size. Read-write, private to the user: an object of that name owned by another user is refused.
// Returns false with failure filled in.
bool mapNamedSegment(const std::string& name, size_t size, SharedMapping& mapping, SystemFailure& failure);

// Unmaps the view and closes the handle. False with failure filled in.
bool unmapNamedSegment(SharedMapping& mapping, SystemFailure& failure);

}  // namespace os
