#pragma once

#include <iosfwd>
#include <string>

// Loading libraries at run time. No function throws: failures are null handles, false or error codes.
namespace hx {

using DynamicLibraryHandle = void*;

// Unloads the library; false for a null handle or when the platform refuses.
bool freeDynamicLibrary(DynamicLibraryHandle handle);

// Loads the library called fileName, or returns null; an empty name is refused. A bare name (no directory) is looked
// for beside the executable, then on the system's search path, then in the current directory.
DynamicLibraryHandle openDynamicLibrary(const std::string& fileName);

// The address of the named symbol in that library, or null.
void* getDynamicLibrarySymbol(DynamicLibraryHandle handle, const char* symbolName);

// The address of a symbol exported by the executable or by the module that holds this code, or null. Symbols of
// other modules (the C library's, say) are never returned.
void* getProgramSymbol(const char* symbolName);

// The system's message for an error code, or "Failed to translate error" when it has none.
std::string getErrorText(int errorCode);

// The message of the calling thread's last failed library or system call. Read it before the next such call.
std::string getLastErrorText();

// The full file name of a loaded library (a null handle names the executable). Returns 0, 8 when memory runs out,
// or the system's error code; path is written only on success.
int getModuleFileName(DynamicLibraryHandle handle, std::string& path);

// The directory part of a path, with its trailing separator; empty for a bare file name.
std::string getDirectoryOfPath(const std::string& path);

// The executable's directory with its trailing separator. Returns 0 or an error code; directory is written only on
// success.
int getExecutableDirectory(std::string& directory);

// Looks for libraryName beside the module that contains address (unless skipModuleDirectory is set or address is
// null), then beside the executable, then on the system's search path (never the current directory). When all fail,
// writes one line per attempt to errors, each with that attempt's error text (an empty line for one not made), and
// returns null.
DynamicLibraryHandle loadDynamicLibrary(const void* address, const std::string& libraryName, std::ostream& errors,
                                        bool skipModuleDirectory);

}  // namespace hx
