#include "os/ThreadName.h"

#include <pthread.h>
#include <windows.h>

namespace os {
namespace {

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Thread descriptions are a late addition to the system, so the calls are looked up once, when first needed.
struct DescriptionCalls {
    SetDescription set = nullptr;
    GetDescription get = nullptr;
};

template <class Call>
Call lookUp(HMODULE kernel, const char* name) {
    return kernel != nullptr ? reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)))
                             : nullptr;
}

const DescriptionCalls& descriptionCalls() {
    static const DescriptionCalls calls = [] {
        const HMODULE kernel = GetModuleHandleA("Kernel32.dll");
        return DescriptionCalls{lookUp<SetDescription>(kernel, "SetThreadDescription"),
                                lookUp<GetDescription>(kernel, "GetThreadDescription")};
    }();
    return calls;
}

}  // namespace

void setThreadName(std::thread* thread, const char* name) {
    const SetDescription set = descriptionCalls().set;
    if (name == nullptr || set == nullptr) {
        return;
    }
    // Each byte is widened to one character, as the name is taken to be ASCII.
    std::wstring wide;
    for (const char* c = name; *c != '\0' && wide.size() < kThreadNameLength; ++c) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    // std::thread runs on the POSIX thread layer, whose handle maps to the system's.
    const HANDLE target = thread != nullptr ? pthread_gethandle(thread->native_handle()) : GetCurrentThread();
    if (target != nullptr) {
        set(target, wide.c_str());
    }
}

std::string currentThreadName() {
    const GetDescription get = descriptionCalls().get;
    PWSTR wide = nullptr;
    if (get == nullptr || FAILED(get(GetCurrentThread(), &wide)) || wide == nullptr) {
        return {};
    }
    std::string name;
    for (const wchar_t* c = wide; *c != L'\0'; ++c) {
        name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    }
    LocalFree(wide);
    return name;
}

}  // namespace os
