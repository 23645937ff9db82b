#include "support/process/DynamicLibrary.h"

#include <new>
#include <ostream>

#include "os/DynamicLibrary.h"
#include "os/ErrorText.h"

namespace hx {
namespace {

constexpr int kNotEnoughMemory = 8;

bool isBareName(const std::string& name) {
    return name.find_first_of(os::kPathSeparators) == std::string::npos;
}

// Loads path; on failure stores the attempt's error text.
DynamicLibraryHandle attempt(const std::string& path, std::string& error) {
    DynamicLibraryHandle handle = os::openLibrary(path.c_str());
    if (handle == nullptr) {
        error = getLastErrorText();
    }
    return handle;
}

}  // namespace

bool freeDynamicLibrary(DynamicLibraryHandle handle) {
    return os::closeLibrary(handle);
}

DynamicLibraryHandle openDynamicLibrary(const std::string& fileName) {
    if (fileName.empty()) {
        return nullptr;
    }
    if (!isBareName(fileName)) {
        return os::openLibrary(fileName.c_str());
    }
    std::string directory;
    if (getExecutableDirectory(directory) == 0) {
        if (DynamicLibraryHandle handle = os::openLibrary((directory + fileName).c_str())) {
            return handle;
        }
    }
    if (DynamicLibraryHandle handle = os::openLibrary(fileName.c_str())) {
        return handle;
    }
    return os::openLibrary((std::string(".") + os::kPathSeparator + fileName).c_str());
}

void* getDynamicLibrarySymbol(DynamicLibraryHandle handle, const char* symbolName) {
    return os::librarySymbol(handle, symbolName);
}

void* getProgramSymbol(const char* symbolName) {
    return os::programSymbol(symbolName);
}

std::string getErrorText(int errorCode) {
    std::string text = os::systemMessage(errorCode);
    return text.empty() ? "Failed to translate error" : text;
}

std::string getLastErrorText() {
    std::string text = os::lastLibraryError();
    return text.empty() ? getErrorText(os::lastErrorCode()) : text;
}

int getModuleFileName(DynamicLibraryHandle handle, std::string& path) {
    try {
        std::string found;
        const int error = os::moduleFileName(handle, found);
        if (error == 0) {
            path = std::move(found);
        }
        return error;
    } catch (const std::bad_alloc&) {
        return kNotEnoughMemory;
    }
}

std::string getDirectoryOfPath(const std::string& path) {
    const size_t separator = path.find_last_of(os::kPathSeparators);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

int getExecutableDirectory(std::string& directory) {
    std::string path;
    const int error = getModuleFileName(nullptr, path);
    if (error == 0) {
        directory = getDirectoryOfPath(path);
    }
    return error;
}

DynamicLibraryHandle loadDynamicLibrary(const void* address, const std::string& libraryName, std::ostream& errors,
                                        bool skipModuleDirectory) {
    if (libraryName.empty()) {
        errors << "empty library name\n\n\n";
        return nullptr;
    }
    std::string attemptErrors[3];
    if (!skipModuleDirectory && address != nullptr) {
        std::string modulePath;
        const int error = os::modulePathContaining(address, modulePath);
        if (error == 0) {
            if (DynamicLibraryHandle handle = attempt(getDirectoryOfPath(modulePath) + libraryName, attemptErrors[0])) {
                return handle;
            }
        } else {
            attemptErrors[0] = getErrorText(error);
        }
    }
    std::string directory;
    const int error = getExecutableDirectory(directory);
    if (error == 0) {
        if (DynamicLibraryHandle handle = attempt(directory + libraryName, attemptErrors[1])) {
            return handle;
        }
    } else {
        attemptErrors[1] = getErrorText(error);
    }
    if (DynamicLibraryHandle handle = attempt(libraryName, attemptErrors[2])) {
        return handle;
    }
    for (const std::string& text : attemptErrors) {
        errors << text << '\n';
    }
    return nullptr;
}

}  // namespace hx
