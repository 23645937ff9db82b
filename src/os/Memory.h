#pragma once

#include <cstddef>

namespace os {

// Page protections for allocatePages.
enum class PageAccess { None, Read, ReadWrite, Execute, ExecuteRead, ExecuteReadWrite };

// The size of a memory page.
size_t pageSize();

// Reserves and commits zeroed pages for at least size bytes, or returns null. The pages may be freed by any module
// of the process: the size travels with the allocation.
void* allocatePages(size_t size, PageAccess access);

// Frees pages from allocatePages. False for null or when the platform refuses.
bool freePages(void* address);

// Copies size bytes from address into buffer, failing instead of faulting when the source is not readable. Meant
// for small records whose address comes from outside the module (at most a page).
bool checkedRead(const void* address, void* buffer, size_t size);

}  // namespace os
