#pragma once

#include <cstddef>

namespace nubix::test {

// While it lives, every operator new of at least bytes throws std::bad_alloc, on every thread of this program.
class AllocationLimit {
public:
    explicit AllocationLimit(std::size_t bytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace nubix::test
