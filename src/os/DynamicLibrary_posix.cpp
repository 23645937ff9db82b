#include "os/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace os {

const char kPathSeparator = '/';
const char* const kPathSeparators = "/";
const char* const kLibrarySuffix = ".so";

namespace {

// The text of the last failed library call of this thread; dlerror's own buffer is cleared when read. A plain
// array, so that it outlives the thread's destructors: exit-time code still loads libraries.
thread_local char lastError[512];

void setLastError(const char* text) {
    std::snprintf(lastError, sizeof lastError, "%s", text);
}

// dlerror keeps its text per thread in the C libraries this builds against, so the check's POSIX warning does not
// apply.
void recordLibraryError() {
    const char* text = ::dlerror();  // NOLINT(concurrency-mt-unsafe)
    setLastError(text != nullptr ? text : "");
}

// The link map entry of the object that defines address, or null.
const link_map* objectOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return nullptr;
    }
    return map;
}

void anchor() {}

const link_map* programMapOf() {
    link_map* programMap = nullptr;
    if (void* program = ::dlopen(nullptr, RTLD_NOW)) {
        ::dlinfo(program, RTLD_DI_LINKMAP, &programMap);
        ::dlclose(program);
    }
    return programMap;
}

}  // namespace

LibraryHandle openLibrary(const char* path) {
    if (path == nullptr || *path == '\0') {
        setLastError("empty library name");
        return nullptr;
    }
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        recordLibraryError();
    }
    return handle;
}

bool closeLibrary(LibraryHandle handle) {
    if (handle == nullptr) {
        return false;
    }
    if (::dlclose(handle) != 0) {
        recordLibraryError();
        return false;
    }
    return true;
}

void* librarySymbol(LibraryHandle handle, const char* name) {
    if (handle == nullptr || name == nullptr) {
        return nullptr;
    }
    ::dlerror();  // NOLINT(concurrency-mt-unsafe): see recordLibraryError
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        recordLibraryError();
    }
    return symbol;
}

void* programSymbol(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    // The executable is the first object of the global scope; this module may have been loaded locally, so it is
    // searched through a handle of its own. Either search also sees dependencies, which are refused.
    void* program = ::dlopen(nullptr, RTLD_NOW);
    if (program != nullptr) {
        link_map* programMap = nullptr;
        ::dlinfo(program, RTLD_DI_LINKMAP, &programMap);
        void* symbol = ::dlsym(program, name);
        ::dlclose(program);
        if (symbol != nullptr && objectOf(symbol) == programMap) {
            return symbol;
        }
    }
    Dl_info self{};
    const link_map* selfMap = objectOf(reinterpret_cast<const void*>(&anchor));
    if (selfMap == nullptr || selfMap == programMapOf() ||
        ::dladdr(reinterpret_cast<const void*>(&anchor), &self) == 0) {
        return nullptr;  // this code lives in the executable, which was searched already
    }
    void* module = ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) {
        return nullptr;
    }
    void* symbol = ::dlsym(module, name);
    ::dlclose(module);
    if (symbol != nullptr && objectOf(symbol) == selfMap) {
        return symbol;
    }
    setLastError((std::string("symbol not found: ") + name).c_str());
    return nullptr;
}

bool pinModuleContaining(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    // A second reference with RTLD_NODELETE marks the object as never to be unloaded; the reference itself is
    // dropped again, as the mark stays.
    void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle == nullptr) {
        recordLibraryError();
        return false;
    }
    ::dlclose(handle);
    return true;
}

int moduleFileName(LibraryHandle handle, std::string& path) {
    if (handle != nullptr) {
        link_map* map = nullptr;
        if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
            recordLibraryError();
            return EINVAL;
        }
        if (*map->l_name != '\0') {
            path = map->l_name;
            return 0;
        }
        // The executable's entry has an empty name; fall through to procfs.
    }
    // The buffer grows by 256 until the name fits with room to spare: a result that fills it may be cut off.
    std::vector<char> buffer(256);
    while (true) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            return 0;
        }
        buffer.resize(buffer.size() + 256);
    }
}

int modulePathContaining(const void* address, std::string& path) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return ENOENT;
    }
    const link_map* map = objectOf(address);
    if (map != nullptr && map == programMapOf()) {
        return moduleFileName(nullptr, path);  // dladdr gives the executable's name as it was started
    }
    path = info.dli_fname;
    return 0;
}

std::string lastLibraryError() {
    return lastError;
}

std::string systemMessage(int code) {
    if (::strerrorname_np(code) == nullptr) {
        return {};
    }
    char buffer[256] = {};
    return ::strerror_r(code, buffer, sizeof buffer);
}

}  // namespace os
