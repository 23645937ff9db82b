#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace kova::impl {

// The key=value pieces of a connection specification such as "tcpserver,port=7100,allowRemote". Reading a key
// marks it used, so that keys nobody asked for can be reported. Errors are KovaErrorExceptionString with
// E_syntax_error. One thread.
class KovaParamMap {
public:
    // The value of a key written without "=".
    static constexpr const char* kImplicitValue = "1";

    // Adds the assignments of text, split at separator. White space around keys and values is dropped, empty
    // pieces are skipped, and a later assignment of a key replaces an earlier one.
    void parseAssignments(std::string_view text, char separator);

    // Whether the key was given; marks it used.
    bool has(const std::string& key);
    // The value as an unsigned number with base prefix and binary suffix, or the default.
    uint64_t getUint(const std::string& key, uint64_t defaultValue);
    bool getBool(const std::string& key, bool defaultValue);

    // prefix + "Unused parameter(s): " + the unused keys in key order, or "" when every key was asked for.
    std::string getUnusedParametersMessage(std::string_view prefix) const;

private:
    const std::string* find(const std::string& key);

    std::map<std::string, std::string> assignments_;
    std::set<std::string> unused_;
};

}  // namespace kova::impl
