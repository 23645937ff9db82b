#include "support/process/ProcessSingleton.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include "os/DynamicLibrary.h"
#include "support/process/DynamicLibrary.h"
#include "support/process/ObjectRegistry.h"
#include "support/process/OsWrappers.h"
#include "support/util/Environment.h"
#include "support/util/NeverDestroyed.h"
#include "support/util/StringUtils.h"

namespace ProcessSingleton {

using detail::ObjectTable;
using detail::TableEntry;

namespace {

using GetRegistry = void* (*)();

constexpr const char* kUseLibraryVariable = "KORRIN_USE_SINGLETON_REGISTRY";
constexpr const char* kLibraryVariable = "KORRIN_SINGLETON_REGISTRY";
constexpr const char* kEntryPoint = "zyn_getSingletonRegistry";

// The module's registry mutex, and what it guards: the cached table and the failed-load flag. Never destroyed:
// exit-time code may still acquire.
std::mutex& moduleMutex() {
    static hx::NeverDestroyed<std::mutex> mutex;
    return mutex.get();
}
ObjectTable* cachedTable = nullptr;
bool libraryLoadFailed = false;

[[noreturn]] void fatalTable(const char* reason) {
    std::fprintf(stderr, "FATAL ERROR: KORRIN - ObjectRegistry \"%s\"\n", reason);
    std::fflush(stderr);
    std::abort();
}

std::mutex& tableMutex(ObjectTable& table) {
    return *std::launder(reinterpret_cast<std::mutex*>(table.mutexStorage));
}

ObjectTable* newTable() {
    auto* table = static_cast<ObjectTable*>(hx::osAllocPages(sizeof(ObjectTable), 2));
    if (table == nullptr) {
        fatalTable("out of memory");
    }
    std::memset(table, 0, sizeof *table);
    new (table->mutexStorage) std::mutex;
    return table;
}

// The table of this process, found in or entered into the segment. Called with the module mutex held.
ObjectTable* findOrCreateTable() {
    detail::OpenSegment open(detail::segmentName());
    const long index = open.purgeAndFind();
    if (index >= 0) {
        return reinterpret_cast<ObjectTable*>(open.segment().entries[index].table);
    }
    ObjectTable* table = newTable();
    open.add(reinterpret_cast<uint64_t>(table));
    return table;
}

// Finds name, adding a reference, or creates the object. Called with the table's mutex held.
void* lookupOrCreate(ObjectTable& table, const char* name, size_t size, PointerBase& pointer, void*& object,
                     void (*construct)(PointerBase&)) {
    for (uint64_t i = 0; i < table.count; ++i) {
        TableEntry& entry = table.entries[i];
        // Names are kept cut to 23 characters, and compared as kept, so that a longer name finds its entry again.
        if (std::strncmp(entry.name, name, detail::kNameLength - 1) == 0) {
            if (entry.type != size) {
                fatalTable("type mismatch");
            }
            ++entry.references;
            object = reinterpret_cast<void*>(entry.object);
            return object;
        }
    }
    if (table.count >= detail::kTableEntries) {
        fatalTable("registry full");
    }
    object = hx::osAllocPages(size, 2);
    if (object == nullptr) {
        fatalTable("out of memory");
    }
    construct(pointer);
    TableEntry& entry = table.entries[table.count];
    std::memset(entry.name, 0, sizeof entry.name);
    std::strncpy(entry.name, name, detail::kNameLength - 1);
    entry.type = size;
    entry.references = 1;
    entry.object = reinterpret_cast<uint64_t>(object);
    ++table.count;
    return object;
}

// Drops the reference of object; returns true when this was the last one, after destroying and freeing it. Called
// with the table's mutex held.
bool releaseIn(ObjectTable& table, void* object, PointerBase& pointer, void (*destroy)(PointerBase&)) {
    for (uint64_t i = 0; i < table.count; ++i) {
        TableEntry& entry = table.entries[i];
        if (entry.object != reinterpret_cast<uint64_t>(object)) {
            continue;
        }
        if (entry.references-- != 1) {
            return false;
        }
        entry = table.entries[table.count - 1];
        table.entries[table.count - 1] = TableEntry{};
        --table.count;
        destroy(pointer);
        hx::osFreePages(object);
        return true;
    }
    return false;
}

}  // namespace

SingletonRegistryLibrary::SingletonRegistryLibrary() {
    if (libraryLoadFailed) {
        return;
    }
    std::string fileName = std::string("zyn_singleton_registry") + os::kLibrarySuffix;
    hx::getEnVarIfSet(kLibraryVariable, fileName, false);
    std::ostringstream errors;
    hx::DynamicLibraryHandle handle = hx::loadDynamicLibrary(nullptr, fileName, errors, true);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", errors.str().c_str());
        std::fputs("The zyn_singleton_registry dynamic library was not found.\n"
                   "For improved robustness, either copy the library in the executable folder\n"
                   "or set the env. variable KORRIN_SINGLETON_REGISTRY to the full library path.\n"
                   "WARNING: Continuing without the shared object registry library.\n",
                   stderr);
        libraryLoadFailed = true;
        return;
    }
    entry_ = hx::getDynamicLibrarySymbol(handle, kEntryPoint);
    if (entry_ == nullptr) {
        std::fprintf(stderr, "%s\n", hx::getLastErrorText().c_str());
        std::fputs("Symbols are missing from the zyn_singleton_registry library\n"
                   "Are you using the most updated library? Did you set the correct library path?\n"
                   "If yes, please contact Corvel support.\n"
                   "WARNING: Continuing without the shared object registry library.\n",
                   stderr);
        libraryLoadFailed = true;
    }
}

namespace {

ObjectTable& tableOf(const SingletonRegistryLibrary& library) {
    return *static_cast<ObjectTable*>(reinterpret_cast<GetRegistry>(library.entryPoint())());
}

}  // namespace

PointerBase::PointerBase() {
    std::string use;
    if (hx::getEnVarIfSet(kUseLibraryVariable, use, false) && !hx::stringToBool(use)) {
        return;
    }
    std::lock_guard<std::mutex> guard(moduleMutex());
    library_.emplace();
    if (!library_->found()) {
        library_.reset();
    }
}

void PointerBase::acquire(const char* name, size_t size) {
    auto construct = [](PointerBase& pointer) { pointer.construct(); };
    if (library_) {
        ObjectTable& table = tableOf(*library_);
        std::lock_guard<std::mutex> tableGuard(tableMutex(table));
        lookupOrCreate(table, name, size, *this, object_, construct);
        return;
    }
    std::lock_guard<std::mutex> moduleGuard(moduleMutex());
    while (true) {
        if (cachedTable == nullptr) {
            cachedTable = findOrCreateTable();
        }
        std::lock_guard<std::mutex> tableGuard(tableMutex(*cachedTable));
        if (cachedTable->dead != 0) {
            cachedTable = nullptr;  // emptied and detached by another module: look again
            continue;
        }
        lookupOrCreate(*cachedTable, name, size, *this, object_, construct);
        return;
    }
}

void PointerBase::release(const char* /*name*/, size_t /*size*/) {
    if (object_ == nullptr) {
        return;
    }
    auto destroy = [](PointerBase& pointer) { pointer.destroy(); };
    if (library_) {
        ObjectTable& table = tableOf(*library_);
        std::lock_guard<std::mutex> tableGuard(tableMutex(table));
        releaseIn(table, object_, *this, destroy);
        object_ = nullptr;
        return;
    }
    std::lock_guard<std::mutex> moduleGuard(moduleMutex());
    if (cachedTable != nullptr) {
        std::lock_guard<std::mutex> tableGuard(tableMutex(*cachedTable));
        if (cachedTable->dead == 0 && releaseIn(*cachedTable, object_, *this, destroy) && cachedTable->count == 0) {
            detail::OpenSegment(detail::segmentName()).detach();
            cachedTable->dead = 1;
        }
    }
    object_ = nullptr;
}

}  // namespace ProcessSingleton
