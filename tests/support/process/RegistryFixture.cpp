// A stand-in for the external singleton-registry library: one table for the whole process.
#include <mutex>
#include <new>

#include "interfaces/Export.h"
#include "support/process/ObjectRegistry.h"

namespace {

ProcessSingleton::detail::ObjectTable* makeTable() {
    auto* table = new ProcessSingleton::detail::ObjectTable{};
    new (table->mutexStorage) std::mutex;
    return table;
}

}  // namespace

extern "C" DOV_API void* zyn_getSingletonRegistry() {
    static ProcessSingleton::detail::ObjectTable* table = makeTable();
    return table;
}
