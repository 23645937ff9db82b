#pragma once

// How the model-side debug targets identify themselves in traces.
namespace dov {

inline constexpr const char* kTargetId = "dov_vepu_target";
inline constexpr const char* kTargetFile = "Framework/Runtime/dov_vepu_target";

}  // namespace dov
