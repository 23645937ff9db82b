#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nubix {
class VEPU;
}

// Loading applications and raw data into the targets of a subsystem through their debug interfaces. Runs on the
// simulation thread. Every failure is a warning and ends the load; what was written before it stays.
namespace dov::runtime {

// What a load needs of the library around it.
struct LoadHooks {
    // Checked between instances and between chunks; true ends the load without a message.
    std::function<bool()> stopRequested;
    // Lets the subsystems' networks idle between instances and chunks.
    std::function<void()> idle;
    // A warning: the message id and the complete text.
    std::function<void(const char* id, const std::string& text)> warn;
    // A trace text; called only when tracing is on.
    std::function<void(const std::string& text)> trace;
};

// The memory-space id and address of a data location "[SPACE:]ADDRESS" on a target with spaceCount memory spaces.
// A space is named by its name or its id. Empty, and a warning, when the address is empty or not a number in full,
// or the space is none of the target's. qualifiedInstance names the instance in the warnings ("subsystem.instance").
struct DataLocation {
    uint32_t spaceId = 0;
    uint64_t address = 0;
};
std::optional<DataLocation> resolveDataLocation(nubix::VEPU& target, uint32_t spaceCount, const std::string& file,
                                                const std::string& location, const std::string& qualifiedInstance,
                                                const LoadHooks& hooks);

// Size of the buffer through which data files stream.
inline constexpr size_t kDataChunkSize = 512;

// Copies the file byte for byte into the target's memory at the location, in chunks of kDataChunkSize. True when
// the copy began (the file was opened), also when it ended early.
bool loadDataIntoTarget(nubix::VEPU& target, const std::string& file, const std::string& location,
                        const std::string& qualifiedInstance, const LoadHooks& hooks);

// One instance that a pattern named; vepu is null when the instance has no debug interface.
struct LoadTarget {
    std::string qualifiedName;  // "subsystem.instance"
    nubix::VEPU* vepu = nullptr;
};

// Loads the application through the first target and gives every further target (the other cores of a symmetric
// multi-processor) the first one's start PC. qualifiedPattern names the request in the warnings.
void loadApplicationIntoTargets(const std::vector<LoadTarget>& targets, const std::string& file,
                                const std::string& qualifiedPattern, const LoadHooks& hooks);

}  // namespace dov::runtime
