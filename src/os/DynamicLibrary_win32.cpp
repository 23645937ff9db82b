#include "os/DynamicLibrary.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace os {

const char kPathSeparator = '\\';
const char* const kPathSeparators = "\\/";
const char* const kLibrarySuffix = ".dll";

namespace {

// The text of the last failed library call of this thread. A plain array, so that it outlives the thread's
// destructors: exit-time code still loads libraries.
thread_local char lastError[512];

void setLastError(const char* text) {
    std::snprintf(lastError, sizeof lastError, "%s", text);
}

// Keeps the system's text for the error of the call that just failed, and leaves the error code in place for
// lastErrorCode.
void recordLibraryError() {
    const DWORD code = GetLastError();
    setLastError(systemMessage(static_cast<int>(code)).c_str());
    SetLastError(code);
}

// The module that holds this code.
HMODULE thisModule() {
    static const HMODULE module = [] {
        HMODULE found = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&thisModule), &found);
        return found;
    }();
    return module;
}

void* exportOf(HMODULE module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

}  // namespace

LibraryHandle openLibrary(const char* path) {
    if (path == nullptr || *path == '\0') {
        setLastError("empty library name");
        return nullptr;
    }
    // A library that lacks a dependency must fail here, not stop the process in a message box.
    DWORD previousMode = 0;
    const bool modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        recordLibraryError();
    }
    if (modeSet) {
        const DWORD code = GetLastError();
        SetThreadErrorMode(previousMode, nullptr);
        SetLastError(code);
    }
    return module;
}

bool closeLibrary(LibraryHandle handle) {
    if (handle == nullptr) {
        return false;
    }
    if (FreeLibrary(static_cast<HMODULE>(handle)) == 0) {
        recordLibraryError();
        return false;
    }
    return true;
}

void* librarySymbol(LibraryHandle handle, const char* name) {
    if (handle == nullptr || name == nullptr) {
        return nullptr;
    }
    void* symbol = exportOf(static_cast<HMODULE>(handle), name);
    if (symbol == nullptr) {
        recordLibraryError();
    }
    return symbol;
}

void* programSymbol(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    // An export is looked up in one module only, so nothing of another module can be found by either search.
    const HMODULE program = GetModuleHandleA(nullptr);
    if (void* symbol = program != nullptr ? exportOf(program, name) : nullptr) {
        return symbol;
    }
    const HMODULE self = thisModule();
    if (self == nullptr || self == program) {
        return nullptr;  // this code lives in the executable, which was searched already
    }
    void* symbol = exportOf(self, name);
    if (symbol == nullptr) {
        recordLibraryError();
    }
    return symbol;
}

bool pinModuleContaining(const void* address) {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           static_cast<LPCSTR>(address), &module) == 0) {
        recordLibraryError();
        return false;
    }
    return true;
}

int moduleFileName(LibraryHandle handle, std::string& path) {
    // The buffer grows by 256 until the name fits with room to spare: a result that fills it may be cut off.
    std::vector<char> buffer(256);
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(static_cast<HMODULE>(handle), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            const DWORD error = GetLastError();
            return error != 0 ? static_cast<int>(error) : ERROR_INVALID_HANDLE;
        }
        if (length < buffer.size()) {
            path.assign(buffer.data(), length);
            return 0;
        }
        buffer.resize(buffer.size() + 256);
    }
}

int modulePathContaining(const void* address, std::string& path) {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module) == 0) {
        return static_cast<int>(GetLastError());
    }
    return moduleFileName(module, path);
}

std::string lastLibraryError() {
    return lastError;
}

std::string systemMessage(int code) {
    // The system's text as it stands, trailing line end included, in the user's default language.
    constexpr DWORD kUserDefaultLanguage = 0x400;
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
        static_cast<DWORD>(code), kUserDefaultLanguage, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return {};
    }
    std::string message(text, length);
    LocalFree(text);
    return message;
}

}  // namespace os
