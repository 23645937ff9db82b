#pragma once

#include "interfaces/Export.h"

namespace dov {

// Marks the version of this interface (11.27): a host built against it refers to the library's constructor of this
// name, so a library of another version does not load in its place.
struct DOV_API dov_api_version_11_27 {
    dov_api_version_11_27() noexcept;
    dov_api_version_11_27(const dov_api_version_11_27& other) noexcept;
    dov_api_version_11_27& operator=(const dov_api_version_11_27& other) noexcept;
};

namespace {
// One per unit that includes the interface: its construction makes the unit depend on the version's constructor.
[[maybe_unused]] const dov_api_version_11_27 api_version_marker;
}  // namespace

}  // namespace dov
