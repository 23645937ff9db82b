#include "os/System.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace os {
namespace {

constexpr DWORD kLargestPath = 1 << 20;

// Closes a handle when it goes out of scope.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// True when the process's own token grants read access to a file with this security descriptor.
bool tokenMayRead(PSECURITY_DESCRIPTOR descriptor) {
    HANDLE processToken = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &processToken) == 0) {
        return false;
    }
    const OwnedHandle ownedProcessToken(processToken);
    // AccessCheck wants an impersonation token.
    HANDLE checkToken = nullptr;
    if (DuplicateToken(processToken, SecurityImpersonation, &checkToken) == 0) {
        return false;
    }
    const OwnedHandle ownedCheckToken(checkToken);
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD wanted = GENERIC_READ;
    MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privilegesLength = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    if (AccessCheck(descriptor, checkToken, wanted, &mapping, &privileges, &privilegesLength, &granted, &allowed) ==
        0) {
        return false;
    }
    return allowed != 0;
}

}  // namespace

std::optional<std::string> hostName() {
    // The computer's DNS host name is what gethostname gives, without needing the socket library started.
    std::vector<char> buffer(256);
    for (;;) {
        DWORD length = static_cast<DWORD>(buffer.size());
        if (GetComputerNameExA(ComputerNameDnsHostname, buffer.data(), &length) != 0) {
            return std::string(buffer.data(), length);
        }
        // When the buffer is too small, length holds the size needed, terminator included.
        if (GetLastError() != ERROR_MORE_DATA || length <= buffer.size() || length > kLargestPath) {
            return std::nullopt;
        }
        buffer.resize(length);
    }
}

std::optional<std::string> workingDirectory() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            return std::string(buffer.data(), length);
        }
        // Too small: length is the size needed, terminator included.
        if (length > kLargestPath) {
            return std::nullopt;
        }
        buffer.resize(length);
    }
}

std::string localTimeText(std::time_t time) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    if (localtime_s(&local, &time) != 0 || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 ||
        local.tm_mon > 11) {
        return "??? ??? ?? ??:??:?? ????\n";
    }
    // The layout of ctime, written here so that no locale and no year can make it overflow a buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %lld\n", kDays[local.tm_wday], kMonths[local.tm_mon],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(local.tm_year) + 1900);
    return text;
}

bool opensForReading(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    // The file's access list decides, checked against the process's token without opening the file.
    constexpr SECURITY_INFORMATION kParts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetFileSecurityA(path.c_str(), kParts, nullptr, 0, &needed);
    if (needed == 0 || needed > kLargestPath) {
        return false;
    }
    std::vector<unsigned char> descriptor(needed);
    if (GetFileSecurityA(path.c_str(), kParts, descriptor.data(), needed, &needed) == 0) {
        return false;
    }
    return tokenMayRead(descriptor.data());
}

}  // namespace os
