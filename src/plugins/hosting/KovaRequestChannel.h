#pragma once

#include <cstdint>

namespace kova::r0main {
class KovaInstance;
class KovaRequest;
}  // namespace kova::r0main

namespace hx {

// Sends request from instance and waits for its answer; the Kova error code, 0 on success. Throws nothing for an
// error answer.
int32_t sendKovaRequest(kova::r0main::KovaInstance& instance, kova::r0main::KovaRequest& request);

}  // namespace hx
