#pragma once

#include <cstdint>
#include <optional>

#include "interfaces/plugin/InstPrefetchInterface.h"

// A next-line instruction prefetcher for one cache. After each fetch it expects the next fetch at the following
// instruction (or at the target of a taken branch) and prefetches that line and the configured number of lines
// after it when it is missing. Lines that execution passed over between two fetches are prefetched on the way.
class InstPrefetchHandler final : public InstPrefetchHandlerInterface {
public:
    // A gap between the expected and the actual fetch larger than this many lines is a jump, not a run of
    // sequential fetches, and is not walked.
    static constexpr uint64_t kMaxWalkLines = 65536;

    // cache is borrowed for the handler's life; lineSize is not 0.
    InstPrefetchHandler(InstCacheInterface& cache, uint32_t lines, uint32_t attributes, uint32_t lineSize);

    void release() override;
    void notifyFetch(uint64_t currentAddress, uint32_t currentCode, uint64_t targetAddress, uint32_t targetCode,
                     bool taken, bool secondFlag, uint32_t word) override;

private:
    ~InstPrefetchHandler() override = default;

    // Prefetches the line at start and, unless present, the lines that follow it; the address after the run's last
    // line, or nothing when that lies beyond the top of the address space.
    std::optional<uint64_t> prefetchRun(uint64_t start);
    // Prefetches what is missing from the lines between from and to, both included.
    void walk(uint64_t from, uint64_t to);

    InstCacheInterface& cache_;
    uint32_t lines_;
    uint32_t attributes_;
    uint32_t lineSize_;
    uint64_t lastAddress_ = 0;  // the aligned address of the last fetch
    uint64_t nextAddress_ = 0;  // where the last fetch said the next one would be
};
