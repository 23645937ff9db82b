#pragma once

#include <string>

// Loading shared libraries and finding where code lives. Handles are opaque; null means none.
namespace os {

using LibraryHandle = void*;

// The separator between directories of a path that this platform writes, every character that it reads as one
// (Windows takes '/' as well as '\\'), and the suffix of a shared library's file name.
extern const char kPathSeparator;
extern const char* const kPathSeparators;
extern const char* const kLibrarySuffix;

// Loads the library at path with every symbol bound now and none made global. path is passed to the platform as it
// stands, so a bare name is searched on the platform's library path. Null on failure (see lastLibraryError).
// An empty path is refused without reaching the platform.
LibraryHandle openLibrary(const char* path);

// Drops one reference to the library; false for a null handle or when the platform refuses.
bool closeLibrary(LibraryHandle handle);

// The address of an exported symbol of that library (or of a library it depends on), or null.
void* librarySymbol(LibraryHandle handle, const char* name);

// The address of an exported symbol that lives in the executable or, failing that, in the module that holds this
// code, even when that module was loaded locally. Symbols of any other module are refused.
void* programSymbol(const char* name);

// Keeps the module that contains address loaded until the process ends. False when no module holds it.
bool pinModuleContaining(const void* address);

// The full path of a loaded library (a null handle names the executable). Returns 0, or an error code; path is
// written only on success.
int moduleFileName(LibraryHandle handle, std::string& path);

// The full path of the module that contains address. Returns 0 or an error code; path is written only on success.
int modulePathContaining(const void* address, std::string& path);

// The platform's text for the calling thread's last failed library call, or empty when it gave none.
std::string lastLibraryError();

// The platform's own message for an error code; empty when it knows no message for it.
std::string systemMessage(int code);

}  // namespace os
