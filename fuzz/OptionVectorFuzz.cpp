// Any argument vector: parsing ends, and the words afterwards are a permutation of those before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/util/GetOpt.h"

namespace {

const JqGetOpt_option kTable[] = {
    {"foo", 0, nullptr, 'f', nullptr}, {"foobar", 1, nullptr, 300, nullptr}, {"out", 1, nullptr, 'o', nullptr},
    {"x", 0, nullptr, 'x', nullptr},   {"", 0, nullptr, 'e', nullptr},       {nullptr, 0, nullptr, 0, nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Words are separated by NUL bytes.
    std::vector<std::string> words(1, "prog");
    words.emplace_back();
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    std::vector<char*> before = argv;
    argv.push_back(nullptr);
    auto argc = static_cast<int>(words.size());
    for (size_t calls = 0;; ++calls) {
        int result = JqGetOpt_getopt_long(argc, argv.data(), calls % 2 ? "xo:" : nullptr, kTable, nullptr);
        if (result == -1 || result == '?') {
            break;
        }
        // Each option takes at least one character of the input.
        if (calls > size + words.size()) {
            std::abort();
        }
    }
    std::vector<char*> after(argv.begin(), argv.end() - 1);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    if (before != after) {
        std::abort();
    }
    return 0;
}
