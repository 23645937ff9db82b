#include "os/NamedObject.h"

#include <windows.h>
// aclapi.h needs the types of windows.h first.
#include <aclapi.h>

#include <memory>
#include <vector>

#include "os/Process.h"

namespace os::detail {
namespace {

struct LocalDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

// The SIDs that objects created by this process's token name as their owner: the user, and the token's default
// owner (a group, for an elevated administrator).
std::vector<std::vector<unsigned char>> ownSids() {
    std::vector<std::vector<unsigned char>> sids;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return sids;
    }
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD needed = 0;
        GetTokenInformation(token, kind, nullptr, 0, &needed);
        std::vector<unsigned char> information(needed);
        if (needed == 0 || GetTokenInformation(token, kind, information.data(), needed, &needed) == 0) {
            continue;
        }
        const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner;
        const auto* bytes = static_cast<const unsigned char*>(sid);
        sids.emplace_back(bytes, bytes + GetLengthSid(sid));
    }
    CloseHandle(token);
    return sids;
}

}  // namespace

std::string userObjectName(const std::string& name, const char* suffix) {
    // A backslash would name a namespace; the name is one object of the session's own.
    std::string objectName;
    for (const char c : name + loginName() + suffix) {
        objectName.push_back(c == '\\' ? '_' : c);
    }
    return objectName;
}

bool isOwnedByThisUser(void* handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, LocalDeleter> ownedDescriptor(descriptor);
    if (owner == nullptr) {
        // The system keeps no owner for the object (Wine keeps none), so there is no other user to tell apart.
        return true;
    }
    for (std::vector<unsigned char>& sid : ownSids()) {
        if (EqualSid(owner, sid.data()) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace os::detail
